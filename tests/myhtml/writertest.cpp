// The source-preserving writer: untouched input comes back byte for byte;
// each edit rewrites exactly the start tag, text or comment it touched, and
// a removal skips exactly the removed node's stretch.

#include "myhtml/attribute.h"
#include "myhtml/document.h"
#include "myhtml/fragment.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace Quillmere::MyHTML;
using MyHtmlTest::nth;

namespace {

std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(MyHtmlWriter, UntouchedTextComesBackByteForByte)
{
    std::string const cases[] = {
        "",
        "plain text &nbsp; &#x41;&#65;&amp &unknown; < > &",
        "<P CLASS=x ID=\"y\" title='z'>a&amp;b</P>",
        "<a href=http://example.com/?a=1&b=2&amp;c=3 target=_blank>link</a>",
        "<!--[if mso]><table width=\"600\"><tr><td>x</td></tr></table><![endif]--><div>y</div>",
        "<!--[if !mso]><!-- --><p>Not for Outlook</p><!--<![endif]-->",
        "<table><tr><td>implied tbody</table> after",
        "<b>x<p>y</b>z</p>",
        "<a href=1>q<div>r</a>s</div>",
        "<table>foster<tr><td>1</td></tr></table>",
        "<br/><IMG SRC='a.png' ALT=\"\">\r\n<span>\xE9\xFF</span>",
        std::string("<p>nul\0byte</p>", 15),
        "<html lang=en><head><title>T</title></head><body class=b>doc</body></html>",
        "<p>unclosed <b>bold <i>italic",
        "</div></p>stray end tags<div>",
        "<svg viewBox=\"0 0 1 1\"><use xlink:href=\"#a\"/><![CDATA[c]]></svg>",
        "<style>p > a { color: red }</style><script>if (a < b && c) x();</script>",
        "<?xml version=\"1.0\"?><!DOCTYPE html><p>x</p><!>",
        "<a href=\"unterminated",
        fixture("html/conditional.html"),
    };
    for (std::string const& text : cases) {
        Fragment fragment(text);
        EXPECT_EQ(fragment.source(), text);
        Document document(text);
        EXPECT_EQ(document.source(), text);
        std::ostringstream stream;
        stream << fragment;
        EXPECT_EQ(stream.str(), text);
    }
}

TEST(MyHtmlWriter, AttributeEditsRewriteOnlyTheirStartTag)
{
    struct Case {
        char const* text;
        char const* element;
        size_t index;
        char const* name;
        char const* value;
        char const* expected;
    };
    Case const cases[] = {
        // The same value still rewrites the tag: lower case, double quotes,
        // the assigned attribute last.
        {"<A HREF='x' class=y>t</A> rest", "a", 0, "href", "x", "<a class=\"y\" href=\"x\">t</A> rest"},
        {"<table><tr><td class=a>1</td><td CLASS=b>2</td></tr></table>", "td", 1, "class", "c",
         "<table><tr><td class=a>1</td><td class=\"c\">2</td></tr></table>"},
        // Values are escaped for a double-quoted attribute.
        {"<img src=a>", "img", 0, "title", "a\"b&c\xC2\xA0<>", "<img src=\"a\" title=\"a&quot;b&amp;c&nbsp;<>\">"},
        {"<p id=1 class=a>x</p>", "p", 0, "class", nullptr, "<p id=\"1\">x</p>"},
        // Removing what is not there changes nothing.
        {"<P ID=1>x</P>", "p", 0, "class", nullptr, "<P ID=1>x</P>"},
        // Names compare without regard to case.
        {"<p ID=1>x</p>", "p", 0, "id", "2", "<p id=\"2\">x</p>"},
        // An attribute without a value is written with an empty one.
        {"<table><tr><td nowrap width=1>x</td></tr></table>", "td", 0, "width", "2",
         "<table><tr><td nowrap=\"\" width=\"2\">x</td></tr></table>"},
        // Self-closing syntax and unknown tags.
        {"a<br/>b", "br", 0, "class", "x", "a<br class=\"x\">b"},
        {"<My-Tag A=1>x</My-Tag>", "my-tag", 0, "a", "2", "<my-tag a=\"2\">x</My-Tag>"},
        // Elements the parser made have no bytes: nothing to rewrite.
        {"<table><tr><td>1</td></tr></table>", "tbody", 0, "class", "x", "<table><tr><td>1</td></tr></table>"},
        {"<b>x<p>y</b>z</p>", "b", 1, "id", "1", "<b>x<p>y</b>z</p>"},
    };
    for (Case const& c : cases) {
        Fragment fragment(c.text);
        Node node = nth(fragment, c.element, c.index);
        ASSERT_TRUE(node.valid()) << c.text;
        Attribute(node, c.name) = c.value;
        EXPECT_EQ(fragment.source(), c.expected) << c.text;
    }
}

TEST(MyHtmlWriter, TextAndCommentEditsRewriteOnlyTheirNode)
{
    struct Case {
        char const* text;
        char const* node;
        size_t index;
        char const* value;
        char const* expected;
    };
    Case const cases[] = {
        {"a<!-- old -->b<!--x-->", "_comment", 0, "new", "a<!--new-->b<!--x-->"},
        {"<!--[if mso]><p>a</p><![endif]-->", "_comment", 0, "[if mso]><p>b</p><![endif]",
         "<!--[if mso]><p>b</p><![endif]-->"},
        // A text that would end the comment early is defused.
        {"<!--x-->", "_comment", 0, "a-->b--!>c", "<!--a--&gt;b--!&gt;c-->"},
        {"<!--x-->", "_comment", 0, "->a", "<!---&gt;a-->"},
        {"<!--x-->", "_comment", 0, ">a", "<!--&gt;a-->"},
        {"<!--x--> <?bogus?>", "_comment", 1, "b", "<!--x--> <!--b-->"},
        {"<p>a &amp; b</p>", "-text", 0, "1 < 2 & 3\xC2\xA0>", "<p>1 &lt; 2 &amp; 3&nbsp;&gt;</p>"},
        {"<style>p{}</style>", "-text", 0, "a > b & c", "<style>a > b & c</style>"},
        {"<title>x</title>", "-text", 0, "a < b", "<title>a &lt; b</title>"},
        // A text node spans the whole run, character references included;
        // a "td" outside a table is no tag of the fragment but part of the run.
        {"<p>x&nbsp;y</p>z", "-text", 0, "", "<p></p>z"},
        {"<td>x&nbsp;y</td>z", "-text", 0, "", "<td>"},
    };
    for (Case const& c : cases) {
        Fragment fragment(c.text);
        Node node = nth(fragment, c.node, c.index);
        ASSERT_TRUE(node.valid()) << c.text;
        EXPECT_TRUE(node.setNodeValue(c.value));
        EXPECT_EQ(node.status(), Status::Changed);
        EXPECT_EQ(fragment.source(), c.expected) << c.text;
    }
    EXPECT_FALSE(Node().setNodeValue("x"));
}

TEST(MyHtmlWriter, SeveralEditsKeepTheBytesBetweenThem)
{
    std::string const text = "<div class=a>\n  <a HREF=1>one</a>\n  <!-- c -->\n  <a href='2' id=x>two</a>\n</div>\ntail";
    Fragment fragment(text);
    Attribute(nth(fragment, "a", 0), "href") = "u1";
    Attribute(nth(fragment, "a", 1), "href") = "u2";
    nth(fragment, "_comment").setNodeValue(" d ");
    EXPECT_EQ(fragment.source(),
              "<div class=a>\n  <a href=\"u1\">one</a>\n  <!-- d -->\n  <a id=\"x\" href=\"u2\">two</a>\n</div>\ntail");
}

TEST(MyHtmlWriter, NodesTheParserMovedAreNeverWrittenTwice)
{
    // The text "x" is moved before the table but stands after its start tag
    // in the source: once the text is written anew, the table's start tag
    // lies behind the output and its edit is dropped rather than repeated.
    Fragment fragment("<table>x<tr><td>1</td></tr></table>");
    Attribute(nth(fragment, "table"), "width") = "1";
    nth(fragment, "-text", 0).setNodeValue("y");
    EXPECT_EQ(fragment.source(), "<table>y<tr><td>1</td></tr></table>");

    Fragment only("<table>x<tr><td>1</td></tr></table>");
    Attribute(nth(only, "table"), "width") = "1";
    EXPECT_EQ(only.source(), "<table width=\"1\">x<tr><td>1</td></tr></table>");
}

TEST(MyHtmlWriter, RemovedNodesSkipTheirStretch)
{
    struct Case {
        char const* text;
        char const* node;
        size_t index;
        char const* expected;
    };
    Case const cases[] = {
        {"<div><p>a</p><p>b</p></div>c", "p", 0, "<div><p>b</p></div>c"},
        // The last node of its parent: the parent's end tag stands in for the
        // skipped one, and the output goes on at the parent's next sibling.
        {"<div><p>a</p><p>b</p></div>c", "p", 1, "<div><p>a</p></div>c"},
        {"<div><span><i>a</i></span></div><b>c</b>", "i", 0, "<div><span></span></div><b>c</b>"},
        // Nothing follows up to the top: the rest of the source goes too.
        {"x<p>y</p>", "p", 0, "x"},
        {"a<!--c-->b", "_comment", 0, "ab"},
        // Implied nodes have no stretch of their own.
        {"<table><tr><td>1</td></tr></table>", "tbody", 0, "<table><tr><td>1</td></tr></table>"},
    };
    for (Case const& c : cases) {
        Fragment fragment(c.text);
        Node node = nth(fragment, c.node, c.index);
        ASSERT_TRUE(node.valid()) << c.text;
        node.remove();
        EXPECT_FALSE(node.valid());
        EXPECT_EQ(fragment.source(), c.expected) << c.text;
    }
}

TEST(MyHtmlWriter, WholeModeSerialisesTheTree)
{
    Fragment fragment("<P class=a>x<br>y &amp; z<!--c--></P><table><td>1</table>");
    Attribute(nth(fragment, "p"), "id") = "i";
    fragment.whole(true);
    EXPECT_EQ(fragment.source(), "<html><p class=\"a\" id=\"i\">x<br>y &amp; z<!--c--></p>"
                                 "<table><tbody><tr><td>1</td></tr></tbody></table></html>");
}
