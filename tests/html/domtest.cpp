#include "html/attribute.h"
#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/htmlcontext.h"
#include "html/text.h"
#include "support.h"

#include "xml/functions.h"
#include "xml/library.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <set>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Html::Dom;
using HtmlTest::FreeTracker;
using HtmlTest::parse;

namespace {

// libxml2's default document type of a new HTML document.
std::string const defaultDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" \"http://www.w3.org/TR/REC-html40/loose.dtd\">\n";

std::string const xhtmlStrict = "-//W3C//DTD XHTML 1.0 Strict//EN";

// The names of the element children of `node`, in order.
std::vector<std::string> childNames(xmlNode const* node)
{
    std::vector<std::string> names;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        names.push_back(child->name != nullptr ? reinterpret_cast<char const*>(child->name) : "");
    }
    return names;
}

std::string name(Node const& node)
{
    return reinterpret_cast<char const*>(node.node()->name);
}

// The first element called `tag` under `node`, depth first.
Node find(Node const& node, std::string const& tag)
{
    Node found;
    node.traverse([&](Node& current) {
        if (found.node() != nullptr) return false;
        if (current.node()->type == XML_ELEMENT_NODE && name(current) == tag) found = current;
        return true;
    });
    return found;
}

} // namespace

TEST(HtmlDocument, ParsesAndWritesBack)
{
    struct Case {
        char const* label;
        std::string text;
        bool full;
        std::string html;     // html(false)
        std::string content;  // content()
    };
    std::vector<Case> const cases = {
        {"empty input", "", false, defaultDoctype + "\n", ""},
        {"fragment", "<p>a</p>", false, "<p>a</p>\n", "<p>a</p>"},
        {"whole document", "<p>a</p>", true, "<html><body><p>a</p></body></html>\n",
         "<html><body><p>a</p></body></html>"},
        {"implied head", "<title>t</title><p>x", true,
         "<html><head><title>t</title></head><body><p>x</p></body></html>\n",
         "<html><head><title>t</title></head><body><p>x</p></body></html>"},
        {"repaired nesting", "<div><b>x</div>", false, "<div><b>x</b></div>\n", "<div><b>x</b></div>"},
        {"stray closing tag", "</span><p>x</p>", false, "<p>x</p>\n", "<p>x</p>"},
        {"characters outside ASCII", "<p>caf\xc3\xa9 \xf0\x9f\x98\x80</p>", false,
         "<p>caf&eacute; &#128512;</p>\n", "<p>caf\xc3\xa9 \xf0\x9f\x98\x80</p>"},
        // The leading conditional comment and the trailing comment are part of
        // the fragment and must survive writing it back.
        // Several top-level elements stay side by side, and empty elements
        // and style sheets are written as HTML.
        {"several top-level elements", "<table><tr><td></td></tr></table><p>x</p><div>a</div><div>b</div>", false,
         "<table><tr><td></td></tr></table><p>x</p><div>a</div><div>b</div>\n",
         "<table><tr><td></td></tr></table><p>x</p><div>a</div><div>b</div>"},
        {"empty elements and a style sheet", "<style>td > p {}</style><a name=top></a><img src=x alt=\"\"><br>", false,
         "<style>td > p {}</style><a name=\"top\"></a><img src=\"x\" alt=\"\"><br>\n",
         "<style>td > p {}</style><a name=\"top\"></a><img src=\"x\" alt=\"\"><br>"},
        {"fragment starting with an empty comment", "<!---->x", false, "<!----><p>x</p>\n", "<!----><p>x</p>"},
        {"byte order mark", "\xEF\xBB\xBF<p>\xc3\xa9</p>", false, "<p>&eacute;</p>\n", "<p>\xc3\xa9</p>"},
        {"comments around a fragment",
         "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]--><p>y</p><!-- end -->", false,
         "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]--><p>y</p><!-- end -->\n",
         "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]--><p>y</p><!-- end -->"},
    };
    for (auto const& c : cases) {
        Document document = parse(c.text, c.full);
        EXPECT_EQ(document.html(false), c.html) << c.label;
        EXPECT_EQ(document.content(), c.content) << c.label;
        EXPECT_EQ(document.empty(), c.content.empty()) << c.label;
        EXPECT_FALSE(document.borrowed()) << c.label;
    }
}

TEST(HtmlDocument, NullDataGivesAnEmptyDocument)
{
    Document document(nullptr, 0, "utf-8", true);
    ASSERT_NE(document.doc(), nullptr);
    EXPECT_TRUE(document.empty());
    EXPECT_EQ(document.html(false), defaultDoctype + "\n");
}

TEST(HtmlDocument, TextBeyondWhatLibxml2AddressesIsRefusedUnread)
{
    char const small[] = "<p>x</p>";
    // The size alone decides; the bytes behind it are never read.
    size_t const huge = size_t(1) << 31;
    try {
        Document document(small, huge, "utf-8", false);
        FAIL() << "parsed";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "HTML context could not be constructed");
    }
}

TEST(HtmlDocument, UnknownEncodingNameStillParses)
{
    Document document = Document("<p>x</p>", 8, "no-such-charset", false);
    EXPECT_EQ(document.content(), "<p>x</p>");
}

TEST(HtmlDocument, BuiltNodeByNode)
{
    Document document(nullptr, xhtmlStrict.c_str());
    Element html(document, "html");
    EXPECT_EQ(html.node()->parent, nullptr);
    document.append(html);
    html.attribute("xmlns", "http://www.w3.org/1999/xhtml");
    Element head(html, "head");
    Element body(html, "body");
    body.append("p", "hi & bye");
    Text(body, "a");
    Text merged(body, "b");
    Element link = body.append("a", "x");
    link.attribute("href", nullptr);
    body.append("br");

    EXPECT_EQ(document.html(false),
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body><p>hi &amp; bye</p>ab"
              "<a href>x</a><br></body></html>\n");
    // Two texts appended in a row became one node, which the second handle
    // now refers to.
    EXPECT_EQ(childNames(body.node()), (std::vector<std::string>{"p", "text", "a", "br"}));
    EXPECT_EQ(merged.node(), body.node()->children->next);
    EXPECT_EQ(document.content(),
              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body><p>hi &amp; bye</p>ab"
              "<a href>x</a><br></body></html>");
}

TEST(HtmlDocument, TopLevelTextAndCommentsAreWrittenByContent)
{
    Document document(nullptr, 0, nullptr, false);
    Comment(document, "[if mso]><b>x</b><![endif]");
    // On the document node as a parent (an Element made on the Document
    // itself would be detached).
    Element(Node(document.node()), "p");
    Text(document, "tail & more");
    EXPECT_EQ(document.content(), "<!--[if mso]><b>x</b><![endif]--><p></p>tail &amp; more");
    EXPECT_FALSE(document.empty());
}

TEST(HtmlDocument, MovingPassesOwnershipOn)
{
    FreeTracker tracker;
    Document first = parse("<p>a</p>");
    xmlDoc* tree = first.doc();
    {
        Document second(std::move(first));
        EXPECT_EQ(first.doc(), nullptr);
        EXPECT_EQ(second.doc(), tree);
        Document view = second.document();
        EXPECT_TRUE(view.borrowed());
        EXPECT_EQ(view.doc(), tree);
    }
    EXPECT_TRUE(tracker.freed(tree));
    EXPECT_EQ(first.html(false), "");
    EXPECT_TRUE(first.empty());
}

TEST(HtmlDocument, ParsingOpensNoConnectionForADocumentType)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string const dtd = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";

    std::string const text = "<!DOCTYPE html PUBLIC \"-//X//DTD Y//EN\" \"" + dtd + "\"><p>&eacute;&custom;</p>";
    Document document = parse(text, true);
    // The unknown reference stays text; nothing was fetched to define it.
    EXPECT_NE(document.content().find("<p>\xc3\xa9&amp;custom;</p>"), std::string::npos) << document.content();
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the parser connected to " << dtd;
    close(listener);
}

TEST(HtmlNode, AttributesAreReadCopiedAndSet)
{
    Document document = parse("<a href=\"x?a=1&amp;b=2\" title=\"\">l</a>");
    Node link = find(document, "a");
    Attribute href = link.attribute("href");
    EXPECT_TRUE(href.existed());
    EXPECT_STREQ(href.value(), "x?a=1&b=2");
    // The handle keeps its copy when the attribute changes behind it.
    link.attribute("href", "other");
    EXPECT_STREQ(href.value(), "x?a=1&b=2");
    href = "third";
    EXPECT_STREQ(href.value(), "third");
    EXPECT_STREQ(link.attribute("title").value(), "");

    Attribute missing = link.attribute("rel");
    EXPECT_FALSE(missing.existed());
    EXPECT_EQ(missing.value(), nullptr);

    // A null value keeps the attribute, without a value.
    link.attribute("title", nullptr);
    EXPECT_STREQ(link.attribute("title").value(), "");
    EXPECT_EQ(document.html(false), "<a href=\"third\" title>l</a>\n");

    // A handle without a node reads nothing and sets nothing.
    Attribute nothing = Node().attribute("x");
    EXPECT_EQ(nothing.value(), nullptr);
    nothing = "y";
    EXPECT_EQ(nothing.value(), nullptr);
}

TEST(HtmlNode, AddClass)
{
    struct Case {
        char const* before;  // null: no class attribute
        char const* name;
        char const* after;
    };
    Case const cases[] = {
        {"foo bar", "Foo", "foo bar"},  // compared without case
        {"foo bar", "bar", "foo bar"},
        {"", "x", "x"},
        {nullptr, "x", "x"},
        {"a", "x", "a x"},
        {"a\tx", "x", "a\tx x"},  // only the blank separates
        {"a  b", "c", "a  b c"},
        {"a", "", "a"},
    };
    for (auto const& c : cases) {
        Document document = parse("<p>x</p>");
        Node paragraph = find(document, "p");
        if (c.before != nullptr) paragraph.attribute("class", c.before);
        paragraph.addClass(c.name);
        EXPECT_STREQ(paragraph.attribute("class").value(), c.after)
            << (c.before ? c.before : "(none)") << " + " << c.name;
    }
}

TEST(HtmlNode, ConversionsCheckTheKindOfNode)
{
    Document document = parse("<p>text<!-- note --></p>");
    Node paragraph = find(document, "p");
    Node text(paragraph.node()->children);
    Node comment(paragraph.node()->children->next);

    EXPECT_EQ(static_cast<Element>(paragraph).node(), paragraph.node());
    EXPECT_EQ(static_cast<Text>(text).node(), text.node());
    EXPECT_EQ(static_cast<Comment>(comment).node(), comment.node());
    EXPECT_EQ(Comment(comment).text(), " note ");

    EXPECT_THROW(static_cast<Element>(text), std::bad_cast);
    EXPECT_THROW(static_cast<Text>(paragraph), std::bad_cast);
    EXPECT_THROW(static_cast<Comment>(text), std::bad_cast);
    EXPECT_THROW(static_cast<Element>(Node()), std::bad_cast);
    EXPECT_THROW(Text{Node()}, std::bad_cast);
}

TEST(HtmlNode, TraverseWalksDepthFirstAndSkipsOnFalse)
{
    Document document = parse("<div><p><b>1</b></p><table><tr><td>2</td></tr></table><i>3</i></div>");
    std::vector<std::string> seen;
    document.traverse([&seen](Node& node) {
        if (node.node()->type != XML_ELEMENT_NODE) return true;
        seen.push_back(name(node));
        return name(node) != "table";  // the table's rows are not visited
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"div", "p", "b", "table", "i"}));

    // A sibling the callback attaches after the current node is visited too.
    seen.clear();
    bool added = false;
    find(document, "div").traverse([&](Node& node) {
        if (node.node()->type == XML_ELEMENT_NODE) seen.push_back(name(node));
        if (!added && name(node) == "i") {
            added = true;
            Element(find(document, "div"), "u");
        }
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"p", "table", "i", "u"}));

    EXPECT_THROW(document.traverse({}), std::bad_function_call);
    EXPECT_NO_THROW(Node().traverse({}));
    EXPECT_THROW(document.traverse([](Node&) -> bool { throw std::runtime_error("stop"); }), std::runtime_error);
}

TEST(HtmlOwnership, DetachedElementIsFreedWithItsHandle)
{
    Document document = parse("<div></div>");
    FreeTracker tracker;
    xmlNode* node = nullptr;
    xmlNode* child = nullptr;
    {
        Element detached(document, "table");
        node = detached.node();
        child = detached.append("tr").node();
        EXPECT_EQ(node->parent, nullptr);
    }
    EXPECT_TRUE(tracker.freed(node));
    EXPECT_TRUE(tracker.freed(child));
}

TEST(HtmlOwnership, HandleOnAttachedElementLeavesTheTree)
{
    Document document = parse("<div><p>x</p></div>");
    FreeTracker tracker;
    xmlNode* paragraph = nullptr;
    {
        Element handle = static_cast<Element>(find(document, "p"));
        Element copy = handle;
        paragraph = handle.node();
    }
    EXPECT_FALSE(tracker.freed(paragraph));
    EXPECT_EQ(document.content(), "<div><p>x</p></div>");
}

TEST(HtmlOwnership, MovedAndAssignedHandlesFreeExactlyOnce)
{
    Document document = parse("<div></div>");
    FreeTracker tracker;
    Element first(document, "span");
    xmlNode* span = first.node();
    Element second(std::move(first));
    EXPECT_EQ(first.node(), nullptr);
    EXPECT_FALSE(tracker.freed(span));

    // Assigning another element frees the detached node the handle held.
    Element div = static_cast<Element>(find(document, "div"));
    second = div;
    EXPECT_TRUE(tracker.freed(span));
    EXPECT_EQ(second.node(), div.node());

    // A detached node handed over by move is attached later and survives.
    Element third(document, "em");
    xmlNode* em = third.node();
    Element kept = std::move(third);
    div.append(kept);
    EXPECT_EQ(document.content(), "<div><em></em></div>");
    EXPECT_FALSE(tracker.freed(em));
}

TEST(HtmlOwnership, AppendingAMergingTextMovesTheHandle)
{
    Document document = parse("<p>a</p>");
    Node paragraph = find(document, "p");
    Text detached(Node(), "b");
    xmlNode* before = detached.node();
    EXPECT_EQ(before->parent, nullptr);
    paragraph.append(detached);
    // libxml2 freed the added node; the handle now holds the merged one and
    // must not free it (the sanitizers would see either mistake).
    EXPECT_NE(detached.node(), before);
    EXPECT_EQ(detached.node(), paragraph.node()->children);
    EXPECT_EQ(document.content(), "<p>ab</p>");
}

TEST(HtmlOwnership, AppendingAnAttachedNodeIsRefused)
{
    Document document = parse("<div><p>x</p></div><span></span>");
    Node paragraph = find(document, "p");
    EXPECT_THROW(find(document, "span").append(paragraph), std::runtime_error);
    EXPECT_EQ(document.content(), "<div><p>x</p></div><span></span>");
}

namespace {

// Every attribute value of a document parsed from `text` as UTF-8.
std::set<std::string> attributeValues(std::string const& text)
{
    std::set<std::string> values;
    Document const document(text.data(), text.size(), "utf-8", true);
    document.traverse([&values](Node& node) {
        if (node.node()->type != XML_ELEMENT_NODE) return true;
        for (xmlAttr* attribute = node.node()->properties; attribute != nullptr; attribute = attribute->next) {
            xmlChar* value = Quillmere::XML::getContent(reinterpret_cast<xmlNode*>(attribute));
            if (value == nullptr) continue;
            values.insert(reinterpret_cast<char const*>(value));
            Quillmere::XML::free(value);
        }
        return true;
    });
    return values;
}

} // namespace

TEST(HtmlDocument, MayHoldValueDeniesOnlyValuesNoParseCanGive)
{
    // The answer for each text and value; whatever it is, a value that the
    // parse does give must never be denied.
    struct Case {
        char const* text;
        char const* value;
        bool may;
    };
    Case const cases[] = {
        // The usual message: pictures named by "cid:", references that
        // stand for characters beyond ASCII, links, conditional comments.
        {"<p>caf&eacute;&nbsp;&#8217;&#x1F600;</p><img src=\"cid:a@b\"><a href=\"http://l.example/?a=1&b=2\">l</a>"
         "<!--[if mso]><v:fill src=\"http://x.test/bg.png\"/><![endif]-->",
         "http://x.test/p.png", false},
        {"<img src=\"http://x.test/p.png\">", "http://x.test/p.png", true},
        // The value only in a comment still says maybe: the text tells, not
        // the markup.
        {"<!-- http://x.test/p.png -->", "http://x.test/p.png", true},
        // Numeric references to ASCII characters, in every form.
        {"<img src=\"p&#46;png\">", "p.png", true},
        {"<img src=\"p&#x2e;png\">", "p.png", true},
        {"<img src=\"p&#X2E;png\">", "p.png", true},
        {"<img src=\"&#112;.png\">", "p.png", true},
        {"<img src=\"p&#0046;png\">", "p.png", true},
        // References the parser refuses or reads without their ";".
        {"<img src=\"p&#46png\">", "p.png", true},
        {"<img src=\"p.png&#0;x\">", "p.png", true},
        {"<img src=\"&#112&#0;.png\">", "p.png", true},
        {"<img src=\"p&#99999999;\">", "x.png", true},
        {"<img src=\"p&#xD800;\">", "x.png", true},
        {"<img src=\"p&#;\">", "x.png", true},
        {"<img src=\"p&#", "x.png", true},
        // Named references give ASCII characters only of these five.
        {"<img src=\"a&amp;b\">", "a&b", true},
        {"<img src=\"a&quot;b\">", "a\"b", true},
        {"<img src=\"a&lt;b&gt;\">", "a<b>", true},
        {"<img src=\"a&amp;b\" alt=\"&eacute;\">", "a.png", false},
        {"<img src=\"a&b\">", "a&b", true},
        // Text that is not UTF-8 or holds control bytes.
        {"<img src=\"p\xFF.png\">", "p.png", true},
        {"<img src=\"p\x01.png\">", "p.png", true},
        {"<img src=\"p\x7F.png\">", "p.png", true},
        {"<img src=\"p\r\n.png\">", "p.png", false},
        // Values that are not printable ASCII, and none.
        {"<img src=\"caf\xC3\xA9.png\">", "caf\xC3\xA9.png", true},
        {"<img src=\"caf&eacute;.png\">", "caf\xC3\xA9.png", true},
        {"<img src=\"\">", "", true},
        {"<img src=\"a\tb\">", "a\tb", true},
        {"", "p.png", false},
    };
    for (Case const& c : cases) {
        std::string const text = c.text;
        SCOPED_TRACE(text + " / " + c.value);
        EXPECT_EQ(Document::mayHoldValue(text.data(), text.size(), c.value), c.may);
        if (attributeValues(text).count(c.value) != 0) {
            EXPECT_TRUE(Document::mayHoldValue(text.data(), text.size(), c.value));
        }
    }

    // Every ASCII character by every numeric form, and every named
    // reference libxml2 might know for one (HTML 4 and 5 names): whatever
    // the parse makes of it, that value is never denied.
    std::vector<std::string> references;
    for (int c = 0x20; c < 0x7F; ++c) {
        references.push_back("&#" + std::to_string(c) + ";");
        char hex[16];
        std::snprintf(hex, sizeof hex, "&#x%X;", static_cast<unsigned>(c));
        references.push_back(hex);
    }
    for (char const* name : {"quot", "amp", "apos", "lt", "gt", "QUOT", "AMP", "LT", "GT", "Tab", "NewLine",
                             "excl", "num", "dollar", "percnt", "lpar", "rpar", "ast", "plus", "comma", "period",
                             "sol", "colon", "semi", "equals", "quest", "commat", "lsqb", "bsol", "rsqb", "Hat",
                             "lowbar", "grave", "lcub", "verbar", "vert", "rcub", "nbsp", "hyphen", "dash"}) {
        references.push_back(std::string("&") + name + ";");
        references.push_back(std::string("&") + name);
    }
    for (std::string const& reference : references) {
        std::string const text = "<p>x</p><img src=\"p" + reference + "q\">";
        for (std::string const& value : attributeValues(text)) {
            bool printable = !value.empty();
            for (unsigned char c : value) printable = printable && c >= 0x20 && c < 0x7F;
            if (!printable) continue;
            EXPECT_TRUE(Document::mayHoldValue(text.data(), text.size(), value.c_str())) << text << " / " << value;
        }
    }
}

// libxml2 takes any byte into the quoted identifiers of a document type,
// and its HTML writer stops at one that is no UTF-8: the page came out
// empty. It is written as U+FFFD, as in texts and attribute values.
TEST(HtmlDocument, DocumentTypeThatIsNotUtf8IsWritten)
{
    std::string const text = std::string("<!DOCTYPEl PUBLIC\"\"\"") + "\xB3\xB3" + "\">l";
    ASSERT_EQ(text.size(), 25u);
    Document document = parse(text, true);
    xmlDtd const* type = document.doc()->intSubset;
    ASSERT_NE(type, nullptr);
    std::string const html = document.html(false);
    EXPECT_NE(html, "");
    EXPECT_NE(html.find("<p>l</p>"), std::string::npos) << html;
    // Written with U+FFFD for the byte; the tree keeps it.
    EXPECT_NE(html.find("\"\xEF\xBF\xBD\""), std::string::npos) << html;
    ASSERT_NE(type->SystemID, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(type->SystemID)), "\xB3");
    EXPECT_NE(document.content().find("<p>l</p>"), std::string::npos);
}
