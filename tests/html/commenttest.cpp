#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/mscomment.h"
#include "support.h"

#include <gtest/gtest.h>
#include <typeinfo>
#include <vector>

using namespace Quillmere::Html::Dom;
using HtmlTest::FreeTracker;
using HtmlTest::parse;

namespace {

// The comment nodes of `document`, in order.
std::vector<Node> comments(Document const& document)
{
    std::vector<Node> found;
    document.traverse([&found](Node& node) {
        if (node.node()->type == XML_COMMENT_NODE) found.push_back(node);
        return true;
    });
    return found;
}

std::string text(Node const& node)
{
    return Comment(node).text();
}

// The number of times `needle` occurs in `text`.
size_t occurrences(std::string const& text, std::string const& needle)
{
    size_t count = 0;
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
        MSComment comment = found[0];
        EXPECT_EQ(comment.content(), "<table><tr><td>x</td></tr></table>");
        EXPECT_EQ(comment.comment().node(), found[0].node());
        Node cell;
        comment.traverse([&cell](Node& node) {
            auto const* name = reinterpret_cast<char const*>(node.node()->name);
            if (node.node()->type == XML_ELEMENT_NODE && std::string(name) == "td") cell = node;
            return true;
        });
        static_cast<Element>(cell).append("b", "bold");
        // Nothing is written while the comment is open.
        EXPECT_EQ(text(found[0]), "[if mso]><table><tr><td>x</td></tr></table><![endif]");
    }
    // The condition, the body as the HTML writer gives it, the closing part.
    EXPECT_EQ(text(found[0]), "[if mso]><table><tr><td>x<b>bold</b></td></tr></table>\n<![endif]");
    EXPECT_EQ(document.content(),
              "<div><!--[if mso]><table><tr><td>x<b>bold</b></td></tr></table>\n<![endif]--></div>");
}

TEST(HtmlConditionalComment, WriteBackCases)
{
    struct Case {
        char const* label;
        char const* before;
        char const* after;
    };
    Case const cases[] = {
        // An empty body stays empty instead of gaining a document type line.
        {"empty body", "[if mso]><![endif]", "[if mso]><![endif]"},
        {"blank body", "[if mso]>  \n <![endif]", "[if mso]><![endif]"},
        // The body is parsed and written again: a stray closing tag is gone.
        {"stray closing tag", "[if mso]></span><p>x</p><![endif]", "[if mso]><p>x</p>\n<![endif]"},
        {"several elements", "[if mso]><p>a</p><p>b</p><![endif]", "[if mso]><p>a</p><p>b</p>\n<![endif]"},
        {"outside ASCII", "[if mso]><p>\xc3\xa9</p><![endif]", "[if mso]><p>&eacute;</p>\n<![endif]"},
        // The condition ends at its last "]>"; the closing part is kept whole.
        {"two markers", "[if (mso)|(IE)]><![endif]>x<![endif]", "[if (mso)|(IE)]><![endif]>x<![endif]"},
    };
    for (auto const& c : cases) {
        Document document(nullptr, 0, nullptr, false);
        Comment comment(Node(document.node()), c.before);
        {
            MSComment opened = static_cast<Node>(comment);
        }
        EXPECT_EQ(comment.text(), c.after) << c.label;
    }
}

TEST(HtmlConditionalComment, BodyEmptiedByAnEditIsWrittenEmpty)
{
    Document document = parse("<div><!--[if mso]><table><tr><td>x</td></tr></table><![endif]--></div>");
    Node found = comments(document)[0];
    {
        MSComment comment = found;
        xmlNode* table = comment.node()->children;
        Quillmere::XML::unlinkNode(table);
        Quillmere::XML::freeNode(table);
    }
    EXPECT_EQ(text(found), "[if mso]><![endif]");
}

TEST(HtmlConditionalComment, OtherNodesAreRefused)
{
    Document document = parse("<p>text<!-- plain --><!--[if mso]>no end--><!--<![endif]--></p>");
    auto found = comments(document);
    ASSERT_EQ(found.size(), 3u);
    for (auto const& node : found) {
        try {
            MSComment comment = node;
            FAIL() << "opened " << text(node);
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Not a conditonal comment");
        }
    }
    Node textNode(found[0].node()->prev);
    EXPECT_THROW(static_cast<MSComment>(textNode), std::bad_cast);
    EXPECT_THROW(static_cast<MSComment>(Node()), std::bad_cast);
    // A refused comment is left as it was.
    EXPECT_EQ(document.content(), "<p>text<!-- plain --><!--[if mso]>no end--><!--<![endif]--></p>");
}

TEST(HtmlConditionalComment, RefusingADetachedCommentLeavesItToItsHandle)
{
    Document document(nullptr, 0, nullptr, false);
    FreeTracker tracker;
    Comment detached(Node(), "plain");
    EXPECT_THROW(static_cast<MSComment>(static_cast<Node>(detached)), std::runtime_error);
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
            ++opened;
            comment.traverse([](Node& inner) {
                Attribute href = inner.attribute("href");
                if (href.value() != nullptr) href = (std::string(href.value()) + "?utm=mail").c_str();
                return true;
            });
        } catch (std::runtime_error const&) {
        }
    }
    EXPECT_EQ(opened, 2);
    std::string const html = document.html(false);
    EXPECT_NE(html.find("<!--[if mso]><table width=\"600\"><tr><td><a href=\"https://example.com/mso?utm=mail\">"
                        "Outlook</a></td></tr></table>\n<![endif]-->"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<!--[if gte mso 9]><p><a href=\"https://example.com/gte?utm=mail\">Newer Outlook</a></p>\n"
                        "<![endif]-->"),
              std::string::npos)
        << html;
    // Links outside the conditional comments and the other comments are untouched.
    EXPECT_NE(html.find("<a href=\"https://example.com/offer\">Offer</a>"), std::string::npos) << html;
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
        EXPECT_EQ(Comment::unsafe(c.text), c.text != c.escaped) << c.text;
    }
}

TEST(HtmlCommentText, WritingNeverEndsACommentEarly)
{
    Document document = parse("<div></div>");
    Node division(document.node()->children);
    Comment(division, "made --> here");
    Comment(division, ">abrupt");
    EXPECT_EQ(document.content(), "<div><!--made --&gt; here--><!--&gt;abrupt--></div>");

    // Text set behind the handles' back is guarded as well.
    Comment changed(division, "later");
    Quillmere::XML::setContent(changed.node(), reinterpret_cast<xmlChar const*>("x --> y"));
    std::string const html = document.html(false);
    EXPECT_EQ(occurrences(html, "-->"), 3u) << html;
    EXPECT_NE(html.find("<!--x --&gt; y-->"), std::string::npos) << html;
}

TEST(HtmlCommentText, ConditionalBodyWithACommentStaysOneComment)
{
    Document document = parse("<div></div>");
    Comment outer(Node(document.node()->children), "[if mso]><p>a</p><![endif]");
    {
        MSComment opened = static_cast<Node>(outer);
        Comment(Node(opened.node()->children), " inner ");
    }
    std::string const html = document.html(false);
    EXPECT_EQ(html, "<div><!--[if mso]><p>a<!-- inner --&gt;</p>\n<![endif]--></div>\n");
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
            opened.discard();
            EXPECT_TRUE(opened.empty()) << text;
            EXPECT_EQ(opened.html(false), "") << text;
        }
        EXPECT_EQ(comment.text(), text);
    }
}
