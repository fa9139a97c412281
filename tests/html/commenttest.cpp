/*
 * Opens conditional comments as trees of their own, edits them and checks the text that goes back
 * into the comment. Constructing an MSComment from a Node parses the body, and its destructor
 * writes the result, so the handle lives in an inner block and the comment is read after it. An
 * unedited body keeps its bytes, changed attributes are put into the old text, and a body with
 * nodes added or removed is written from its tree. Further tests cover nodes that are refused,
 * discarded edits and the escaping that keeps comment text from ending its comment early.
 */
#include "html/attribute.h"
#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/mscomment.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace Quillmere::Html::Dom;
using HtmlTest::FreeTracker;
using HtmlTest::parse;

namespace {

// The comment nodes of `document`, in order.
std::vector<Node> comments(Document const& document)
{
    std::vector<Node> found;
    // The handles are collected before a test opens anything, so no comment changes its text while
    // this walk is under way.
    document.traverse([&found](Node& node) {
        if (node.node()->type == XML_COMMENT_NODE) found.push_back(node);
        return true;
    });
    return found;
}

// Reads the node's present text through a new handle at each call, so calls before and after a
// write-back can give different answers.
std::string text(Node const& node)
{
    return Comment(node).text();
}

// The number of times `needle` occurs in `text`.
size_t occurrences(std::string const& text, std::string const& needle)
{
    size_t count = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa". For "-->", which cannot overlap itself, this makes no difference.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

} // namespace

TEST(HtmlConditionalComment, BodyIsParsedEditedAndWrittenBack)
{
    Document document = parse("<div><!--[if mso]><table><tr><td>x</td></tr></table><![endif]--></div>");
    auto found = comments(document);
    ASSERT_EQ(found.size(), 1u);
    {
        // The end of this block closes the comment and triggers the write-back. The checks on the
        // new text must stay outside it.
        MSComment comment = found[0];
        EXPECT_EQ(comment.content(), "<table><tr><td>x</td></tr></table>");
        // The handle still knows the comment node it was opened from, apart from the tree of the
        // body.
        EXPECT_EQ(comment.comment().node(), found[0].node());
        Node cell;
        comment.traverse([&cell](Node& node) {
            auto const* name = reinterpret_cast<char const*>(node.node()->name);
            // The type is tested before a string is built from the name, because libxml2 leaves
            // the name null for some kinds of node.
            if (node.node()->type == XML_ELEMENT_NODE && std::string(name) == "td") cell = node;
            return true;
        });
        static_cast<Element>(cell).append("b", "bold");
        // Nothing is written while the comment is open.
        EXPECT_EQ(text(found[0]), "[if mso]><table><tr><td>x</td></tr></table><![endif]");
    }
    // An element added: the condition, the body as content() gives it (no
    // line break after it), the closing part.
    EXPECT_EQ(text(found[0]), "[if mso]><table><tr><td>x<b>bold</b></td></tr></table><![endif]");
    // The new text is in the document's own node, so it shows when the whole document is written.
    EXPECT_EQ(document.content(), "<div><!--[if mso]><table><tr><td>x<b>bold</b></td></tr></table><![endif]--></div>");
}

TEST(HtmlConditionalComment, WriteBackCases)
{
    // Opened and closed, every comment keeps its text. With an element
    // added, the body is the tree as the writer gives it.
    struct Case {
        // The label names the row in a failure. The field before is the comment's text at the
        // start, and added is the text once an empty "i" element has been put at the end of the
        // body.
        char const* label;
        char const* before;
        char const* added;
    };
    // In the blank body the white space survives plain opening and closing but is gone once the
    // body is written from its tree.
    Case const cases[] = {
        // An empty body gains no document type line.
        {"empty body", "[if mso]><![endif]", "[if mso]><i></i><![endif]"},
        {"blank body", "[if mso]>  \n <![endif]", "[if mso]><i></i><![endif]"},
        // Written from the tree, a stray closing tag is gone.
        {"stray closing tag", "[if mso]></span><p>x</p><![endif]", "[if mso]><p>x</p><i></i><![endif]"},
        {"several elements", "[if mso]><p>a</p><p>b</p><![endif]", "[if mso]><p>a</p><p>b</p><i></i><![endif]"},
        {"outside ASCII", "[if mso]><p>\xc3\xa9</p><![endif]", "[if mso]><p>\xc3\xa9</p><i></i><![endif]"},
        // The condition ends at its last "]>"; the closing part is kept whole.
        {"two markers", "[if (mso)|(IE)]><![endif]>x<![endif]", "[if (mso)|(IE)]><i></i><![endif]>x<![endif]"},
    };
    for (auto const& c : cases) {
        Document document(nullptr, 0, nullptr, false);
        // The comment hangs directly below an otherwise empty document, so no parsed page plays a
        // part in the result.
        Comment comment(Node(document.node()), c.before);
        {
            // Opening and closing is the whole step: the destructor runs with nothing edited and
            // must leave the text alone.
            MSComment opened = static_cast<Node>(comment);
        }
        EXPECT_EQ(comment.text(), c.before) << c.label;
        {
            MSComment opened = static_cast<Node>(comment);
            // The Element handle is a temporary, but the node it creates stays in the tree and is
            // found by the write-back at the end of the block.
            Element(Node(opened.node()), "i");
        }
        EXPECT_EQ(comment.text(), c.added) << c.label;
    }
}

TEST(HtmlConditionalComment, BodyEmptiedByAnEditIsWrittenEmpty)
{
    Document document = parse("<div><!--[if mso]><table><tr><td>x</td></tr></table><![endif]--></div>");
    Node found = comments(document)[0];
    {
        MSComment comment = found;
        xmlNode* table = comment.node()->children;
        // The node is unlinked before it is freed. Otherwise the tree would still point to freed
        // memory when the end of the block writes it back.
        Quillmere::XML::unlinkNode(table);
        Quillmere::XML::freeNode(table);
    }
    // An emptied tree counts as an edit. The old body must not come back, and only the condition
    // and the closing part remain.
    EXPECT_EQ(text(found), "[if mso]><![endif]");
}

TEST(HtmlConditionalComment, OtherNodesAreRefused)
{
    // Three comments that fail in different ways: one without a condition, one with a condition
    // but no closing part, and one that is just a closing part.
    Document document = parse("<p>text<!-- plain --><!--[if mso]>no end--><!--<![endif]--></p>");
    auto found = comments(document);
    ASSERT_EQ(found.size(), 3u);
    for (auto const& node : found) {
        try {
            MSComment comment = node;
            FAIL() << "opened " << text(node);
        } catch (std::runtime_error const& error) {
            // The message is compared character for character, so changing the thrown text means
            // changing this line as well.
            EXPECT_STREQ(error.what(), "Not a conditonal comment");
        }
    }
    Node textNode(found[0].node()->prev);
    // A node that is no comment, or no node at all, gives std::bad_cast, which is not a
    // std::runtime_error. A caller that catches just the latter, as FixtureRoundTrip does, skips
    // unsuitable comments but not wrong kinds of node.
    EXPECT_THROW(static_cast<MSComment>(textNode), std::bad_cast);
    EXPECT_THROW(static_cast<MSComment>(Node()), std::bad_cast);
    // A refused comment is left as it was.
    EXPECT_EQ(document.content(), "<p>text<!-- plain --><!--[if mso]>no end--><!--<![endif]--></p>");
}

TEST(HtmlConditionalComment, RefusingADetachedCommentLeavesItToItsHandle)
{
    Document document(nullptr, 0, nullptr, false);
    FreeTracker tracker;
    // Created under an empty Node, the comment has no parent, so no document would release it; it
    // depends on its handle.
    Comment detached(Node(), "plain");
    EXPECT_THROW(static_cast<MSComment>(static_cast<Node>(detached)), std::runtime_error);
    // The conversion passes through a temporary Node and a constructor that throws, and neither
    // may free the comment. This is asked before text() reads the node again.
    EXPECT_FALSE(tracker.freed(detached.node()));
    EXPECT_EQ(detached.text(), "plain");
}

TEST(HtmlConditionalComment, FixtureRoundTrip)
{
    Document document = parse(HtmlTest::fixture("conditional.html"), true);
    int opened = 0;
    for (auto const& node : comments(document)) {
        try {
            MSComment comment = node;
            // Reached only if the line above did not throw, so refused comments are not counted.
            ++opened;
            comment.traverse([](Node& inner) {
                Attribute href = inner.attribute("href");
                // The joined string is a temporary that lives to the end of this statement, long
                // enough for the assignment to read it. Nodes without the attribute answer null
                // and are passed over.
                if (href.value() != nullptr) href = (std::string(href.value()) + "?utm=mail").c_str();
                return true;
            });
        } catch (std::runtime_error const&) {
        }
    }
    // Without this count a fixture whose comments were all refused would run through the loop
    // without any error.
    EXPECT_EQ(opened, 2);
    std::string const html = document.html(false);
    EXPECT_NE(html.find("<!--[if mso]><table width=\"600\"><tr><td><a href=\"https://example.com/mso?utm=mail\">"
                        "Outlook</a></td></tr></table><![endif]-->"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<!--[if gte mso 9]><p><a href=\"https://example.com/gte?utm=mail\">Newer Outlook</a></p>"
                        "<![endif]-->"),
              std::string::npos)
        << html;
    // Links outside the conditional comments and the other comments are untouched.
    EXPECT_NE(html.find("<a href=\"https://example.com/offer\">Offer</a>"), std::string::npos) << html;
    // These two comments surround content that is not itself commented out. The first has no
    // closing part and the second no condition, so both are refused and stay as they were.
    EXPECT_NE(html.find("<!--[if !mso]><!-- -->"), std::string::npos) << html;
    EXPECT_NE(html.find("<!--<![endif]-->"), std::string::npos) << html;
    EXPECT_NE(html.find("<!-- a plain note -->"), std::string::npos) << html;
}

TEST(HtmlCommentText, EscapeKeepsTheCommentOpenUntilItsEnd)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Only ">" is ever replaced, and only where it would end the comment: after "--" or "--!", or
    // at the start, alone or behind one "-". In "a--->b-->" both are replaced and the dashes stay.
    // The ">" in "[if mso]>" ends nothing and is kept, which conditional comments rely on.
    Case const cases[] = {
        {"plain", "plain"},
        {"a - b -- c", "a - b -- c"},
        {"[if mso]><table></table><![endif]", "[if mso]><table></table><![endif]"},
        {"[if !mso]><!-- ", "[if !mso]><!-- "},
        {"a-->b", "a--&gt;b"},
        {"a--->b-->", "a---&gt;b--&gt;"},
        {"x--!>y", "x--!&gt;y"},
        {">start", "&gt;start"},
        {"->start", "-&gt;start"},
        {"-->", "--&gt;"},
        {"", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Comment::escape(c.text), c.escaped) << c.text;
        // unsafe() must answer true exactly when escape() would change the text, so a new rule in
        // one needs its match in the other.
        EXPECT_EQ(Comment::unsafe(c.text), c.text != c.escaped) << c.text;
    }
}

TEST(HtmlCommentText, WritingNeverEndsACommentEarly)
{
    Document document = parse("<div></div>");
    Node division(document.node()->children);
    // The temporary handle goes away at once, but the comment stays in the document as a child of
    // the division.
    Comment(division, "made --> here");
    Comment(division, ">abrupt");
    EXPECT_EQ(document.content(), "<div><!--made --&gt; here--><!--&gt;abrupt--></div>");

    // Text set behind the handles' back is guarded as well.
    Comment changed(division, "later");
    // This sets the node's content directly, without the Comment class, so the escaping has to
    // happen when the document is written.
    Quillmere::XML::setContent(changed.node(), reinterpret_cast<xmlChar const*>("x --> y"));
    std::string const html = document.html(false);
    // Three comments have three ends. A raw "-->" from the changed text would make it four.
    EXPECT_EQ(occurrences(html, "-->"), 3u) << html;
    EXPECT_NE(html.find("<!--x --&gt; y-->"), std::string::npos) << html;
}

TEST(HtmlCommentText, ConditionalBodyWithACommentStaysOneComment)
{
    Document document = parse("<div></div>");
    Comment outer(Node(document.node()->children), "[if mso]><p>a</p><![endif]");
    {
        MSComment opened = static_cast<Node>(outer);
        // The new comment goes inside the paragraph of the body, so its own "-->" becomes part of
        // the outer comment's text.
        Comment(Node(opened.node()->children), " inner ");
    }
    std::string const html = document.html(false);
    // The inner end is written as "--&gt;", so the outer comment runs on to its own closing part.
    // A bare "-->" there would leave the rest of the body visible in the page.
    EXPECT_EQ(html, "<div><!--[if mso]><p>a<!-- inner --&gt;</p><![endif]--></div>\n");
    EXPECT_EQ(occurrences(html, "-->"), 1u);
}

TEST(HtmlConditionalComment, DiscardKeepsTheCommentsBytes)
{
    // Bodies that a write-back would change: repaired, reformatted.
    for (char const* text : {"[if mso]></span><p>x</p><![endif]", "[if mso]><table><tr><td>x<![endif]",
                             "[if mso]><p>a</p><p>b</p><![endif]"}) {
        Document document(nullptr, 0, nullptr, false);
        Comment comment(Node(document.node()), text);
        {
            MSComment opened = static_cast<Node>(comment);
            EXPECT_FALSE(opened.empty()) << text;
            // After this the handle has no body: it reports empty, gives no HTML, and its
            // destructor leaves the comment's text alone.
            opened.discard();
            EXPECT_TRUE(opened.empty()) << text;
            EXPECT_EQ(opened.html(false), "") << text;
        }
        EXPECT_EQ(comment.text(), text);
    }
}

namespace {

// The new address of each old one that the rewriting tests change: links
// get a tracking address, pictures their Content-ID.
char const* rewritten(std::string const& address)
{
    // The old addresses are compared with attribute values as the parser gives them, with
    // references resolved. The third entry therefore has a plain "&" where the comment's text has
    // "&amp;".
    static std::pair<char const*, char const*> const table[] = {
        {"https://example.com/o", "https://t.example/c?u=o&s=1"},
        {"https://example.com/p", "https://t.example/c?u=p"},
        {"https://example.com/o?a=1&b=2", "https://t.example/c?u=o2"},
        {"https://example.com/a.png", "cid:a@example.com"},
        {"https://example.com/bg.png", "cid:bg@example.com"},
    };
    for (auto const& [from, to] : table) {
        if (address == from) return to;
    }
    // Null tells the caller to leave the attribute untouched, which differs from assigning the
    // same value again.
    return nullptr;
}

// Opens the conditional comment `text` and points every href and src of the
// table above at its new address; answers the comment's text afterwards.
std::string rewriteLinks(char const* text)
{
    Document document(nullptr, 0, nullptr, false);
    Comment comment(Node(document.node()), text);
    {
        MSComment opened = static_cast<Node>(comment);
        opened.traverse([](Node& node) {
            if (node.node()->type != XML_ELEMENT_NODE) return true;
            // Both names are tried on every element, whatever its tag, so the VML shapes and fills
            // are covered along with links and images.
            for (char const* name : {"href", "src"}) {
                Attribute attribute = node.attribute(name);
                if (attribute.value() == nullptr) continue;
                if (char const* to = rewritten(attribute.value())) attribute = to;
            }
            return true;
        });
    }
    // Read after the inner block, once the destructor has put the new addresses into the text.
    return comment.text();
}

} // namespace

TEST(HtmlConditionalComment, RewrittenCommentsDifferOnlyInTheNewValues)
{
    // Each expected text is the comment with the new addresses written in
    // place of the old ones, "&" as "&amp;", in the quotes the old one had.
    struct Case {
        char const* label;
        char const* text;
        char const* expected;
    };
    // The whole text is compared, so any reformatting fails a row: a lost blank before "/>",
    // quotes added to width=600, a name in other capitals, or an open table that gets closed. A
    // new value without quotes stays so if it needs none, as in the VML button.
    Case const cases[] = {
        {"one link", R"([if mso]><a href="https://example.com/o">Outlook</a><![endif])",
         R"([if mso]><a href="https://t.example/c?u=o&amp;s=1">Outlook</a><![endif])"},
        {"several links in several quotes",
         R"([if mso]><p><a href="https://example.com/o">O</a> | )"
         R"(<a class=nav href='https://example.com/p' target=_blank>P</a>)"
         R"( | <a href="https://example.org/">stays</a></p><![endif])",
         R"([if mso]><p><a href="https://t.example/c?u=o&amp;s=1">O</a> | )"
         R"(<a class=nav href='https://t.example/c?u=p' target=_blank>P</a>)"
         R"( | <a href="https://example.org/">stays</a></p><![endif])"},
        // A table that a later comment closes stays open; "/>" stays.
        {"nested markup left open",
         R"([if mso]><table role="presentation" width="600"><tr><td style="padding:0 10px"><div>)"
         R"(<a href="https://example.com/o"><img src="https://example.com/a.png" alt="A" width=600 /></a>)"
         "<![endif]",
         R"([if mso]><table role="presentation" width="600"><tr><td style="padding:0 10px"><div>)"
         R"(<a href="https://t.example/c?u=o&amp;s=1"><img src="cid:a@example.com" alt="A" width=600 /></a>)"
         "<![endif]"},
        // The opening half of an Outlook background: the rectangle and the
        // text box stay open for the comment after the content to close.
        {"VML background",
         "[if gte mso 9]>\n"
         R"(<v:rect xmlns:v="urn:schemas-microsoft-com:vml" fill="true" stroke="false")"
         R"( style="width:600px;height:300px;">)"
         "\n"
         R"(<v:fill type="tile" src="https://example.com/bg.png" color="#7bceeb" />)"
         "\n"
         R"(<v:textbox inset="0,0,0,0">)"
         "\n<![endif]",
         "[if gte mso 9]>\n"
         R"(<v:rect xmlns:v="urn:schemas-microsoft-com:vml" fill="true" stroke="false")"
         R"( style="width:600px;height:300px;">)"
         "\n"
         R"(<v:fill type="tile" src="cid:bg@example.com" color="#7bceeb" />)"
         "\n"
         R"(<v:textbox inset="0,0,0,0">)"
         "\n<![endif]"},
        // A button drawn in VML, its picture's address without quotes.
        {"VML button",
         R"([if mso]><v:roundrect xmlns:v="urn:schemas-microsoft-com:vml" href="https://example.com/p" arcsize="10%")"
         R"( fillcolor=#556270><v:fill type=tile src=https://example.com/bg.png />)"
         "<center>Shop</center></v:roundrect><![endif]",
         R"([if mso]><v:roundrect xmlns:v="urn:schemas-microsoft-com:vml" href="https://t.example/c?u=p" arcsize="10%")"
         R"( fillcolor=#556270><v:fill type=tile src=cid:bg@example.com />)"
         "<center>Shop</center></v:roundrect><![endif]"},
        // Text at the top of the body, references and characters outside
        // ASCII stay as written.
        {"text and references",
         "[if mso]>Caf&eacute; &amp; more&nbsp;&#160;&copy; caf\xc3\xa9 <b>bold</b> "
         R"(<a href="https://example.com/o?a=1&amp;b=2" title="&quot;Go&quot; &lt;now&gt;">go &rarr;</a>)"
         " &#x2014; end<![endif]",
         "[if mso]>Caf&eacute; &amp; more&nbsp;&#160;&copy; caf\xc3\xa9 <b>bold</b> "
         R"(<a href="https://t.example/c?u=o2" title="&quot;Go&quot; &lt;now&gt;">go &rarr;</a>)"
         " &#x2014; end<![endif]"},
        {"blanks before the closing part", "[if mso]>\n  <a href=\"https://example.com/o\">O</a>\n  <![endif]",
         "[if mso]>\n  <a href=\"https://t.example/c?u=o&amp;s=1\">O</a>\n  <![endif]"},
        // libxml2 keeps the first of two attributes of one name; a style
        // sheet holds no tags.
        {"style sheet and a name twice",
         R"([if mso]><style>td > a[href] { color: red }</style>)"
         R"(<a href="https://example.com/o" HREF="x">O</a><![endif])",
         R"([if mso]><style>td > a[href] { color: red }</style>)"
         R"(<a href="https://t.example/c?u=o&amp;s=1" HREF="x">O</a><![endif])"},
        {"names in capitals",
         R"([if mso]><A HREF="https://example.com/o" Class="x">O</A><BR/>)"
         R"(<IMG SRC='https://example.com/a.png'><![endif])",
         R"([if mso]><A HREF="https://t.example/c?u=o&amp;s=1" Class="x">O</A><BR/>)"
         R"(<IMG SRC='cid:a@example.com'><![endif])"},
    };
    for (auto const& c : cases) EXPECT_EQ(rewriteLinks(c.text), c.expected) << c.label;
}

TEST(HtmlConditionalComment, OtherAttributeEditsAreCarriedIntoTheText)
{
    // The three attributes differ on purpose: the first and last are unquoted, the middle one is
    // quoted. The edits below thus touch both ends of the tag and both ways of writing a value.
    char const* const text = R"([if mso]><a class=x href="https://example.com/o" target=_blank>O</a><![endif])";
    struct Case {
        char const* label;
        // Receives the link's own node. It is a std::function because the rows mix closures made
        // by remove with lambdas that capture nothing.
        std::function<void(xmlNode*)> edit;
        char const* expected;
    };
    auto const remove = [](char const* name) {
        return [name](xmlNode* node) {
            // The result of hasProp is passed on unchecked, so a row may name only an attribute
            // that the text above contains.
            Quillmere::XML::removeProp(Quillmere::XML::hasProp(node, reinterpret_cast<xmlChar const*>(name)));
        };
    };
    // A removed attribute takes one neighbouring blank with it, so no double blank is left. A null
    // value drops the "=" too and leaves the bare name. "x y" gains quotes because a blank would
    // end an unquoted value. Inside double quotes, '"' becomes "&quot;" while the apostrophes
    // stay.
    Case const cases[] = {
        {"last removed", remove("target"), R"([if mso]><a class=x href="https://example.com/o">O</a><![endif])"},
        {"first removed", remove("class"), R"([if mso]><a href="https://example.com/o" target=_blank>O</a><![endif])"},
        {"added after the last", [](xmlNode* node) { Node(node).attribute("rel", "noopener"); },
         R"([if mso]><a class=x href="https://example.com/o" target=_blank rel="noopener">O</a><![endif])"},
        {"value dropped", [](xmlNode* node) { Node(node).attribute("href", nullptr); },
         R"([if mso]><a class=x href target=_blank>O</a><![endif])"},
        {"value quoted where it must be", [](xmlNode* node) { Node(node).attribute("class", "x y"); },
         R"([if mso]><a class="x y" href="https://example.com/o" target=_blank>O</a><![endif])"},
        {"quote inside the value",
         [](xmlNode* node) { Node(node).attribute("href", "https://t.example/?q=\"a\"'b'"); },
         R"([if mso]><a class=x href="https://t.example/?q=&quot;a&quot;'b'" target=_blank>O</a><![endif])"},
    };
    for (auto const& c : cases) {
        Document document(nullptr, 0, nullptr, false);
        Comment comment(Node(document.node()), text);
        {
            MSComment opened = static_cast<Node>(comment);
            // The first child of the body's root is the link, as the text has nothing in front of
            // it.
            c.edit(opened.node()->children);
        }
        EXPECT_EQ(comment.text(), c.expected) << c.label;
    }
}
