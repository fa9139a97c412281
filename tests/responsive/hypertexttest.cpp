// The hypertext wrappers: one walk and one editing interface over the
// libxml2 tree and the source-preserving editor, conditional comments
// rewritten from the inside, and nodes copied into the message's tree.

#include "html/document.h"
#include "html/node.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/myhtmldocumentwrapper.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "support/mutator.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quillmere::Responsive::HyperText;
using Quillmere::Html::Dom::Document;
using Quillmere::Html::Dom::Node;

namespace {

// The fixture holds no state: its static helpers build a wrapper from a text, find a node in it by
// name, or copy its nodes into another tree. Many tests run the same steps on both back ends and
// compare html() afterwards. What a callback checks, it checks while the walk stands on that node.
class HyperText : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test builds a tree when the
    // library is not available.
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()); }

    static std::unique_ptr<DocumentWrapper> libxml2(std::string const& text)
    {
        return std::make_unique<DomDocumentWrapper>(Document(text.data(), text.size(), "utf-8", false));
    }

    static std::unique_ptr<DocumentWrapper> editor(std::string const& text)
    {
        return std::make_unique<MyHtmlFragmentWrapper>(text);
    }

    // Both back ends over the same text, the libxml2 one first.
    static std::vector<std::unique_ptr<DocumentWrapper>> both(std::string const& text)
    {
        // A braced list could not fill this vector: the elements of an initializer list are const,
        // and a unique_ptr has to be moved.
        std::vector<std::unique_ptr<DocumentWrapper>> wrappers;
        wrappers.push_back(libxml2(text));
        wrappers.push_back(editor(text));
        return wrappers;
    }

    // Calls `edit` on the `index`-th node named `name` (as either back end
    // names it: text nodes "text" or "-text", comments "comment" or
    // "_comment").
    static void at(DocumentWrapper& wrapper, std::string const& name, size_t index,
                   std::function<void(NodeWrapper&)> const& edit)
    {
        wrapper.traverse([&](NodeWrapper& node) {
            // The name is compared first, so index counts down on matching nodes only. With "text"
            // and 1, the first text lowers it to 0 and the second runs the edit. It then wraps to
            // the largest size_t, so later matches do nothing although the walk goes on to the
            // end.
            if (normal(node.name()) == name && index-- == 0) edit(node);
            return true;
        });
    }

    static std::string normal(char const* name)
    {
        std::string const text = name != nullptr ? name : "(null)";
        if (text == "-text") return "text";
        if (text == "_comment") return "comment";
        return text;
    }

    // What copyTo of every top-level node makes inside a div of a new tree.
    static std::string copied(DocumentWrapper& wrapper)
    {
        // 11 is the length of the markup, 5 characters for the opening tag and 6 for the closing
        // one.
        Document target("<div></div>", 11, "utf-8", false);
        Node div(target.doc()->children);
        wrapper.traverse([&div](NodeWrapper& node) {
            node.copyTo(div);
            // Returning false keeps the walk out of the node's children. copyTo has already taken
            // the whole subtree, so going deeper would copy the children a second time, directly
            // into the div.
            return false;
        });
        return target.content();
    }
};

} // namespace

TEST_F(HyperText, BothBackEndsWalkTheSameNodes)
{
    std::string const text = "<div class=a><a href=\"u\">link</a><!--c--><img src=i.png></div><p>x<b>y</b></p>";
    for (auto& wrapper : both(text)) {
        std::string walk;
        wrapper->traverse([&walk](NodeWrapper& node) {
            EXPECT_TRUE(node.valid());
            walk += normal(node.name());
            node.attributes([&walk](char const* name, char const* value) { walk += std::string(" ") + name + "=" + value; });
            walk += node.isComment() ? "! " : "; ";
            // False for the p ends the descent there, which is why neither x nor the b with its y
            // appears in the expected walk. The img after the link is still reached, since true
            // was returned for the nodes before it.
            return normal(node.name()) != "p";
        });
        EXPECT_EQ(walk, "div class=a; a href=u; text; comment! img src=i.png; p; ");
    }
}

TEST_F(HyperText, TextsAndContentOfEachBackEnd)
{
    std::string const text = "<a href=x>link <b>text</b></a><!-- note -->";
    auto wrappers = both(text);
    std::vector<std::string> seen;
    for (auto& wrapper : wrappers) {
        at(*wrapper, "a", 0, [&seen](NodeWrapper& node) { seen.push_back(node.content()); });
        at(*wrapper, "comment", 0, [&seen](NodeWrapper& node) { seen.push_back(node.content()); });
        // Index 1 is the text inside the b; index 0 would be "link ". Each back end adds three
        // entries, so the expected list holds the three of libxml2 followed by the three of the
        // editor.
        at(*wrapper, "text", 1, [&seen](NodeWrapper& node) { seen.push_back(node.content()); });
    }
    // An a element's content is its link text on libxml2, nothing on the
    // editor, which gives only text and comment nodes a text.
    EXPECT_EQ(seen, (std::vector<std::string>{"link text", " note ", "text", "", " note ", "text"}));
}

TEST_F(HyperText, EditorKeepsUntouchedBytesAndRewritesTouchedTags)
{
    std::string const text = "<TABLE WIDTH=600><tr><td class=a>&copy; 2024</td><TD CLASS='b'>x</TD></tr></TABLE>\n"
                             "<!--[if mso]><v:rect fill=t></v:rect><![endif]--><p>y";
    // The second element is wrapped in a unique_ptr of the base class so that both have one type,
    // as the deduced initializer list requires. Its elements are const, hence the const reference,
    // yet the wrapper pointed to can still be edited.
    for (auto const& wrapper : {editor(text), std::unique_ptr<DocumentWrapper>(new MyHtmlDocumentWrapper(text))}) {
        EXPECT_EQ(wrapper->html(), text);
        // The lower-case "td" finds both cells, so index 1 is the one written as TD in the source.
        at(*wrapper, "td", 1, [](NodeWrapper& node) { node.attribute("class", "c"); });
        // Only the start tag of the edited cell is written anew, in lower case and with double
        // quotes. Its end tag stays </TD>, the entity is not decoded, and the open p at the end is
        // not closed.
        EXPECT_EQ(wrapper->html(), "<TABLE WIDTH=600><tr><td class=a>&copy; 2024</td><td class=\"c\">x</TD></tr></TABLE>\n"
                                   "<!--[if mso]><v:rect fill=t></v:rect><![endif]--><p>y");
    }
}

TEST_F(HyperText, LeadingConditionalCommentIsKeptByLibxml2)
{
    std::string const text = "<!--[if mso]><table><tr><td>o</td></tr></table><![endif]--><p>y</p>";
    EXPECT_EQ(libxml2(text)->html(), text);
    // The comment and the p are both top-level nodes, so each is copied by a call of its own and
    // they must arrive in their old order.
    EXPECT_EQ(copied(*libxml2(text)), "<div>" + text + "</div>");
    EXPECT_EQ(copied(*editor(text)), "<div>" + text + "</div>");
}

TEST_F(HyperText, ConditionalCommentsAreRewrittenFromTheInside)
{
    struct Case {
        char const* comment;
        char const* expected;
    };
    // What lies between the opening and the closing mark is replaced. In the second case both "]>"
    // stay in front of the new HTML and both "<![endif]" behind it, so the replaced part is just
    // the i element.
    Case const cases[] = {
        {"[if mso]><table><tr><td>a</td></tr></table><![endif]", "[if mso]><p>new</p><![endif]"},
        {"[if gte mso 9]>]><i>a</i><![endif]<![endif]", "[if gte mso 9]>]><p>new</p><![endif]<![endif]"},
        // Without "]>" the new HTML starts the text; without "<![endif"
        // nothing follows it.
        {"<i>a</i><![endif]", "<p>new</p><![endif]"},
        {"[if mso]><i>a</i>", "[if mso]><p>new</p>"},
        {"plain", "<p>new</p>"},
    };
    for (Case const& c : cases) {
        std::string const text = std::string("<div><!--") + c.comment + "--></div>";
        for (auto& wrapper : both(text)) {
            at(*wrapper, "comment", 0, [](NodeWrapper& node) { node.replaceMSContent("<p>new</p>"); });
            EXPECT_EQ(wrapper->html(), std::string("<div><!--") + c.expected + "--></div>") << c.comment;
        }
    }
}

TEST_F(HyperText, CommentTextsThatWouldCloseEarlyAreWrittenAlikeByBoth)
{
    for (auto& wrapper : both("<p>a<!--x-->b</p>")) {
        // The text has each form that ends a comment in HTML: "->" right at the start, "-->" and
        // "--!>". Written as they are, they would cut the comment short and turn the rest into
        // page content, so each > must come out as &gt;.
        at(*wrapper, "comment", 0, [](NodeWrapper& node) { node.content("->x-->y--!>z"); });
        EXPECT_EQ(wrapper->html(), "<p>a<!---&gt;x--&gt;y--!&gt;z-->b</p>");
    }
}

TEST_F(HyperText, AttributeTextsStayReadableAndNullRemoves)
{
    std::string const text = "<img src=a.png width=10 alt=x>";
    std::vector<std::string> outputs;
    for (auto& wrapper : both(text)) {
        at(*wrapper, "img", 0, [](NodeWrapper& node) {
            // The pointer is kept across two later writes and compared only after them: a text
            // handed out earlier must survive the attribute being replaced.
            char const* src = node.attribute("src");
            // This call takes the std::string overload and the one two lines below the char const*
            // one; both have to replace the value.
            node.attribute("src", std::string("b.png"));
            char const* now = node.attribute("src");
            node.attribute("src", "c.png");
            EXPECT_STREQ(src, "a.png");
            EXPECT_STREQ(now, "b.png");
            EXPECT_STREQ(node.attribute("src"), "c.png");
            EXPECT_EQ(node.attribute("title"), nullptr);
            // The image rewriting removes through the const setter.
            NodeWrapper const& image = node;
            image.attribute("width", nullptr);
            node.removeAttribute("alt");
            // Removing an attribute that is not there must do nothing.
            node.removeAttribute("missing");
            EXPECT_EQ(node.attribute("width"), nullptr);
            EXPECT_EQ(node.attribute("alt"), nullptr);
        });
        outputs.push_back(wrapper->html());
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"<img src=\"c.png\">", "<img src=\"c.png\">"}));
}

TEST_F(HyperText, CopiesOfBothBackEndsAgree)
{
    std::string const text = "<p class=a>t &amp; u<!--c--><b>b</b></p><table><tr><td>1</td></tr></table>";
    std::string const expected = "<div><p class=\"a\">t &amp; u<!--c--><b>b</b></p>"
                                 "<table><tbody><tr><td>1</td></tr></tbody></table></div>";
    // The editor's tree has a tbody that the source never mentions, and the copy makes it a real
    // element.
    EXPECT_EQ(copied(*editor(text)), expected);
    // libxml2 implies no tbody in a fragment.
    EXPECT_EQ(copied(*libxml2(text)),
              "<div><p class=\"a\">t &amp; u<!--c--><b>b</b></p><table><tr><td>1</td></tr></table></div>");
}

TEST_F(HyperText, EditorCopiesEditsAndDropsTheCommentAttribute)
{
    auto wrapper = editor("<p _comment=x class=a>t</p>");
    at(*wrapper, "p", 0, [](NodeWrapper& node) { node.attribute("id", "1"); });
    at(*wrapper, "text", 0, [](NodeWrapper& node) { node.content("T"); });
    // The copy is made from the node's current values, not from its source text: the new id and
    // the new text are in it, and class comes out quoted.
    EXPECT_EQ(copied(*wrapper), "<div><p class=\"a\" id=\"1\">T</p></div>");
}

TEST_F(HyperText, ClonesAreIndependent)
{
    for (auto& wrapper : both("<a href=u>l</a>")) {
        at(*wrapper, "a", 0, [](NodeWrapper& node) { node.attribute("href", "v"); });
        // The clone is taken after the first edit, so it must start with "v". The second edit then
        // goes to the clone alone, and the original has to keep its "v".
        auto clone = wrapper->clone();
        EXPECT_EQ(clone->html(), wrapper->html());
        at(*clone, "a", 0, [](NodeWrapper& node) { node.attribute("href", "w"); });
        EXPECT_NE(clone->html(), wrapper->html());
        EXPECT_NE(wrapper->html().find("\"v\""), std::string::npos);
    }
    // The editor's clone is a fresh parse of the edited text: untouched.
    auto edited = editor("<A HREF=u>l</A>");
    at(*edited, "a", 0, [](NodeWrapper& node) { node.attribute("href", "v"); });
    EXPECT_EQ(edited->clone()->html(), "<a href=\"v\">l</A>");

    // A wrapper around no tree at all must still be cloned, walked and written: the walk visits
    // nothing and the text is empty.
    DomDocumentWrapper none(Document::adopt(nullptr));
    auto copy = none.clone();
    // The cast also checks that the clone is of the same class. The assertion after it ends the
    // test before a null pointer could be used.
    auto const* dom = dynamic_cast<DomDocumentWrapper const*>(copy.get());
    ASSERT_NE(dom, nullptr);
    EXPECT_EQ(dom->document().doc(), nullptr);
    size_t visited = 0;
    // The count is raised and the answer given in one expression; it is true at every call, so the
    // callback itself never cuts the walk short.
    copy->traverse([&visited](NodeWrapper&) { return ++visited > 0; });
    EXPECT_EQ(visited, 0u);
    EXPECT_EQ(copy->html(), "");
}

TEST_F(HyperText, EditsOfImpliedNodesAreIgnoredByTheEditor)
{
    std::string const text = "<table><tr><td>1</td></tr></table>";
    auto wrapper = editor(text);
    at(*wrapper, "tbody", 0, [](NodeWrapper& node) {
        EXPECT_TRUE(node.valid());
        // The tbody is implied by the parser and has no tag in the source that could be rewritten.
        // The write leaves no trace, neither in the attribute read back nor in html().
        node.attribute("class", "x");
        EXPECT_EQ(node.attribute("class"), nullptr);
    });
    EXPECT_EQ(wrapper->html(), text);
}

TEST_F(HyperText, MutatedMarkupIsWalkedEditedAndCopiedByBoth)
{
    // Hostile raw HTML through the operations the link, image and block code
    // uses: every node is read and edited, conditional comments rewritten,
    // every top-level node copied into a libxml2 tree, the result written.
    std::vector<std::string> const corpus = {
        "<div class=a><a href=\"u\">link</a><!--c--><img src=i.png></div><p>x<b>y</b></p>",
        "<!--[if mso]><table><tr><td><a href=x>o</a></td></tr></table><![endif]--><table><tr><td>1</td></tr></table>",
        "<b>x<p>y</b>z</p><svg><use xlink:href=\"#a\"/></svg><p _comment=1>t",
    };
    // The tokens include the marks that the operations below depend on: "]>" and "<![endif]" for
    // replaceMSContent, "_comment=" for copyTo, and table tags, around which a parser adds implied
    // nodes.
    Glimmerant::Testing::Mutator mutator(corpus, 7,
                                         {.tokens = {"<", ">", "</", "<!--", "-->", "<![endif]", "]>", "&", "\"",
                                                     "<a href=", "<img src=", "<td>", "<table>", "<svg>", "_comment="},
                                          .nests = {{"<div>", "</div>"}, {"<!--[if mso]>", "<![endif]-->"}}});
    for (size_t i = 0; i < 600; ++i) {
        std::string const text = mutator.next();
        // The trace adds the input to any failure message, printed with its unusual characters
        // escaped.
        SCOPED_TRACE(::testing::PrintToString(text));
        for (auto& wrapper : both(text)) {
            size_t index = 0;
            wrapper->traverse([&index](NodeWrapper& node) {
                (void)node.content();
                char const* href = node.attribute("href");
                // The new value is built as a string of its own before the setter runs, so it does
                // not depend on the old text. Every node is asked, texts and comments too, and one
                // without an href gets "y".
                node.attribute("href", href != nullptr ? std::string(href) + "?x=1" : std::string("y"));
                // Every third node visited, the third, sixth and so on, also loses its src,
                // whether or not it has one.
                if (++index % 3 == 0) node.removeAttribute("src");
                if (node.isComment()) node.replaceMSContent("<p>new</p>");
                return true;
            });
            (void)copied(*wrapper);
            (void)wrapper->clone()->html();
        }
        // Stopping at the first failing input keeps the report to one trace instead of up to 600.
        if (HasFailure()) return;
    }
}
