// Hostile markup and addresses: HTML documents and fragments, conditional
// comments, inline styles, addresses and character references derived from
// valid ones by truncating, flipping bits, splicing, inserting the syntax's
// own pieces and nesting, read from buffers of their exact size. Parsing
// never fails (libxml2 repairs what it reads); an address either parses or
// fails with its std::runtime_error; whatever is read can be walked, edited
// and written back.

#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/entity.h"
#include "html/inlinecss.h"
#include "html/mscomment.h"
#include "html/url.h"
#include "support.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Html::Dom;
using Glimmerant::Testing::Mutator;
using Quillmere::Html::Url;

namespace {

// Markup to start from: the other HTML tests' documents and fragments, and
// the conditional comments of e-mail layouts.
std::vector<std::string> markup()
{
    std::vector<std::string> texts = {
        "<p>a</p>",
        "<title>t</title><p>x",
        "<div><b>x</div>",
        "</span><p>x</p>",
        "<p>caf\xc3\xa9 \xf0\x9f\x98\x80</p>",
        "<table><tr><td></td></tr></table><p>x</p><div>a</div><div>b</div>",
        "<style>td > p {}</style><a name=top></a><img src=x alt=\"\"><br>",
        "<!---->x",
        "\xEF\xBB\xBF<p>\xc3\xa9</p>",
        "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]--><p>y</p><!-- end -->",
        "<!DOCTYPE html PUBLIC \"-//X//DTD Y//EN\" \"x.dtd\"><p>&eacute;&custom;</p>",
        "<a href=\"x?a=1&amp;b=2\" title=\"\">l</a>",
        "<p>text<!-- note --></p>",
        "<div><p><b>1</b></p><table><tr><td>2</td></tr></table><i>3</i></div>",
        "<div><!--[if mso]><table><tr><td>x</td></tr></table><![endif]--></div>",
        "<!--[if !mso]><!-- --><p>Not for Outlook</p><!--<![endif]-->",
        "<p style=\"color:red; margin : 0 ;;padding:1px 2px\" class=\"a b\">x</p>",
        "<p>--&gt; -- ! &lt;!-- <![CDATA[x]]></p><!-- a -- b --!> c -->",
        "<script>if (a < b) document.write('<p>');</script><textarea></p></textarea>",
        "<!--[if gte mso 9]><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" style='width:600px'>"
        "<v:fill type=tile src=https://example.com/bg.png /><v:textbox inset=\"0,0,0,0\">Text &amp; <A HREF=x?a=1&b=2 "
        "class=x class=y>o</A><![endif]-->",
    };
    texts.push_back(HtmlTest::fixture("conditional.html"));
    return texts;
}

std::vector<std::string> const markupPieces = {
    "<", ">", "</", "/>", "<!--", "-->", "--!>", "<!", "<![endif]", "[if mso]>", "<![endif]-->", "<?", "?>",
    "<![CDATA[", "]]>", "&", "&amp;", "&#", "&#x", "&#xD800;", "&#1114112;", "&#0;", "&eacute", "\"", "'", "=",
    " style=\"", " style='a:b;:;c'", " class=\"", " href=", " src='", " x", "<v:fill ", "<p>", "</p>", "<table>",
    "<td>", "<html>", "<body>", "<head>",
    "<script>", "</script>", "<style>", "<title>", "<!DOCTYPE html>", "\xEF\xBB\xBF", std::string("\0", 1), "\xC3",
    "\xFF\xFE", "\r\n", "<meta charset=\"utf-16\">", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-2022-jp\">",
};

std::vector<Mutator::Nest> const markupNests = {
    {"<div>", "</div>"}, {"<table><tr><td>", "</td></tr></table>"}, {"<b>", ""}, {"<!--[if mso]>", "<![endif]-->"},
    {"<!--", "-->"},     {"<p>", ""},                               {"<a href=\"", "\">"},
};

// The document parsed from a heap block of exactly the text's size.
Document parse(std::string const& text, bool full)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return Document(bytes.get(), text.size(), "utf-8", full);
}

// Walks, edits and writes a parsed document as the document engine does:
// inline styles, classes, conditional comments opened and written back.
void exercise(Document& document)
{
    std::vector<Node> elements;
    std::vector<Node> comments;
    document.traverse([&](Node& node) {
        if (node.node()->type == XML_ELEMENT_NODE) elements.push_back(node);
        if (node.node()->type == XML_COMMENT_NODE) comments.push_back(node);
        return true;
    });
    for (size_t i = 0; i < elements.size() && i < 16; ++i) {
        Element element(elements[i]);
        if (i % 3 == 0) element.css("color", "red");
        if (i % 3 == 1) element.css("margin", "");
        if (i % 4 == 0) element.addClass("x");
    }
    for (size_t i = 0; i < comments.size() && i < 8; ++i) {
        std::string const text = Comment(comments[i]).text();
        EXPECT_FALSE(Comment::unsafe(Comment::escape(text))) << ::testing::PrintToString(text);
        try {
            MSComment conditional = comments[i];
            std::vector<Node> inside;
            conditional.traverse([&inside](Node& node) {
                if (node.node()->type == XML_ELEMENT_NODE) inside.push_back(node);
                return true;
            });
            // Attribute edits alone (carried into the comment's own text)
            // in every other comment, elements added in the rest.
            for (size_t j = 0; j < inside.size() && j < 4; ++j) {
                Element element(inside[j]);
                if (i % 2 == 1) {
                    element.append("b", "x");
                } else if (j % 3 == 0) {
                    element.attribute("href", "https://t.example/?a=1&b=\"2\"'");
                } else if (j % 3 == 1) {
                    element.attribute("src", nullptr);
                } else if (xmlAttr* first = element.node()->properties) {
                    Quillmere::XML::removeProp(first);
                }
            }
        } catch (std::runtime_error const&) {
            // Not a conditional comment.
        }
    }
    // A document that holds anything is written as something: libxml2's
    // writer used to give up on the first byte that is not UTF-8 and write
    // nothing at all.
    std::string const content = document.content();
    std::string const html = document.html(false);
    if (!content.empty()) {
        EXPECT_FALSE(html.empty()) << ::testing::PrintToString(content);
    }
    (void)document.html(true);
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(markup(), seed, {.tokens = markupPieces, .nests = markupNests});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        Document document = parse(text, i % 3 == 0);
        exercise(document);
        // What was written reads again.
        std::string const written = document.content();
        Document again = parse(written, false);
        exercise(again);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(HtmlRobustness, MutatedMarkup1) { run(1, 1500); }
TEST(HtmlRobustness, MutatedMarkup2) { run(2, 1500); }
TEST(HtmlRobustness, MutatedMarkup3) { run(3, 1500); }

TEST(HtmlRobustness, EveryPrefixOfTheDocuments)
{
    for (std::string const& text : markup()) {
        for (size_t size = 0; size <= text.size(); size += 1 + text.size() / 200) {
            Document document = parse(text.substr(0, size), size % 2 == 0);
            exercise(document);
        }
    }
}

TEST(HtmlRobustness, DeepNesting)
{
    // Walking, editing and writing a tree far deeper than the scan lets
    // through stays within the stack.
    auto repeat = [](std::string const& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    size_t const deep = 30000;
    for (std::string const& text : {
             repeat("<div>", deep) + "x" + repeat("</div>", deep),
             repeat("<table><tr><td>", deep / 3),
             repeat("<b><i>", deep / 2),
             repeat("<!--[if mso]>", deep) + repeat("<![endif]-->", deep),
             "<!--" + repeat("<!--[if mso]><p>", deep) + "-->",
         }) {
        for (bool full : {false, true}) {
            Document document = HtmlTest::parseDeep(text, full);
            exercise(document);
        }
    }
}

TEST(HtmlRobustness, TextThatIsNotUtf8IsWrittenAnyway)
{
    // Found by the mutated markup: after an "&" that begins no reference
    // libxml2 keeps the next byte as it is, even when it begins no UTF-8
    // sequence; its HTML writer then gave up and html() was empty. Such a
    // byte is now written as U+FFFD.
    struct Case {
        std::string text;
        std::string content;
        std::string html;
    };
    Case const cases[] = {
        {"<p>&\xECt;x</p><p>after</p>", "<p>&amp;\xEF\xBF\xBDt;x</p><p>after</p>",
         "<p>&amp;&#65533;t;x</p><p>after</p>\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        Document document = parse(c.text, false);
        EXPECT_EQ(document.html(false), c.html);
        EXPECT_EQ(document.content(), c.content);
    }

    // Bytes that callers put into the tree (personal data in an attribute,
    // a text, a comment): a lone continuation byte, a cut sequence, an
    // overlong form and a surrogate each become U+FFFD (in a comment, where
    // no reference is decoded, the character itself).
    Document document = parse("<p></p>", false);
    Element paragraph(Node(document.doc()->children));
    paragraph.attribute("title", "a\x80" "b");
    paragraph.append("b", "\xC3");
    paragraph.append("i", "\xC0\x80\xED\xA0\x80\xC3\xA9");
    Comment note(paragraph, "x\xFFy");
    EXPECT_EQ(document.html(false), "<p title=\"a&#65533;b\"><b>&#65533;</b><i>&#65533;&#65533;&#65533;&#65533;&#65533;"
                                    "&eacute;</i><!--x\xEF\xBF\xBDy--></p>\n");
}

TEST(HtmlRobustness, CharsetOfAMetaElementIsNotFollowed)
{
    // Found by the mutated markup: a meta element naming another charset
    // made libxml2 read the rest of the UTF-8 text again in that charset,
    // as Latin-1 (é became Ã©) or, for ISO-2022-JP, not at all from the first
    // byte that charset refuses. The caller's encoding wins.
    struct Case {
        std::string text;
        bool full;
        std::string content;
    };
    Case const cases[] = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><p>caf\xC3\xA9</p>", false,
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><p>caf\xC3\xA9</p>"},
        {"<html><head><meta charset=\"windows-1252\"></head><body><p>caf\xC3\xA9</p></body></html>", true,
         "<html><head><meta charset=\"windows-1252\"></head><body><p>caf\xC3\xA9</p></body></html>"},
        {"<meta charset=\"iso-2022-jp\"><div>\xC3\xA9</div><p>rest</p>", false,
         "<meta charset=\"iso-2022-jp\"><div>\xC3\xA9</div><p>rest</p>"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, c.full).content(), c.content);
    }
}

TEST(HtmlRobustness, CommentEscapeIsAlwaysSafe)
{
    // Whatever a comment holds, its escaped text cannot end it early.
    Mutator mutator({"-->", "--!>", "->", ">", "a -- b", "[if mso]><p>x</p><![endif]", "<!-- x -->"},
                    9, {.tokens = {"-", "--", ">", "!", "<", "<!--", " "}, .nests = {{"-", ">"}, {"<!--", "-->"}}});
    for (int i = 0; i < 5000; ++i) {
        std::string const text = mutator.next();
        std::string const escaped = Comment::escape(text);
        EXPECT_FALSE(Comment::unsafe(escaped)) << ::testing::PrintToString(text);
        EXPECT_EQ(Comment::unsafe(text), escaped != text) << ::testing::PrintToString(text);
    }
}

// Addresses to start from: those of the address tests.
std::vector<std::string> const addresses = {
    "HTTP://Joe:Se:cret@Example.COM:8080/a b/c?x=1&y=a+b#Top",
    "https://example.com/?a=1",
    "http://h/p?a&&b=2&a=b=c&=v&",
    "http://h/?q=%41&r=%e2%82%ac&s=%zz",
    "http://user@host?x=1",
    "http://us#er@h/p",
    "http://h/p/?#",
    "http://h:abc/x",
    "https://h:65535/",
    "http://h/%7Euser/a%20b c?",
    "http://u:p@h:99999999999999999999999/",
    "https://example.com/offer?utm_source=mail&utm_medium=%25&x=%2",
};

std::vector<std::string> const addressPieces = {
    ":", "//", "/", "?", "#", "&", "=", "@", "%", "%2", "%zz", "%00", "+", " ", ":0", ":65536", ":-1",
    ":99999999999999999999", "http:", "https://", std::string("\0", 1), "\xC3\xA9", "[::1]", "\\",
};

TEST(HtmlRobustness, MutatedAddresses)
{
    Mutator mutator(addresses, 4, {.tokens = addressPieces, .nests = {{"?a=", "&"}, {"%", "25"}}});
    for (int i = 0; i < 5000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        auto bytes = std::make_unique<char[]>(text.size());
        std::memcpy(bytes.get(), text.data(), text.size());
        try {
            Url url(bytes.get(), text.size());
            std::string const written = url.str();
            // The written address parses again, to itself.
            Url again(written);
            EXPECT_EQ(again.str(), written);
            // So does the resource a load asks for.
            std::string const resource = url.resource();
            EXPECT_EQ(Url(resource).resource(), resource);
            url.vars.add("name", "value %");
            url.vars.remove("a");
            (void)url.str();
        } catch (std::runtime_error const&) {
        }
    }
}

TEST(HtmlRobustness, MutatedReferences)
{
    Mutator mutator({"&eacute;&amp;&lt;&gt;", "caf&eacute; &apos;x&apos;", "&zwj;&zwnj;&thetasym;", "a & b; &c", "&#233;&#x1F600;&#0;"},
                    6,
                    {.tokens = {"&", ";", "&eacute", "&amp", "&#233;", "&Eacute;", "&", "&&", "&#", "&#x", "D800",
                                "99999999999", "10FFFF", "&frac12;"},
                     .nests = {{"&", ";"}, {"&#", ";"}}});
    for (int i = 0; i < 5000; ++i) {
        std::string const text = mutator.next();
        std::string const decoded = Entity::decode(text);
        if (text.find('&') == std::string::npos) {
            EXPECT_EQ(decoded, text);
        }
        // Every reference is at least as long as the UTF-8 of its character.
        EXPECT_LE(decoded.size(), text.size()) << text;
    }
    // Every prefix of every name of the table, with and without ";".
    for (size_t i = 0; map[i][0] != nullptr; ++i) {
        std::string const name = map[i][0];
        for (size_t size = 0; size <= name.size(); ++size) {
            (void)Entity::lookup(name.data(), size);
            std::string reference(1, '&');
            reference.append(name, 0, size);
            (void)Entity::decode(reference);
            (void)Entity::decode(reference + ";");
        }
    }
}

} // namespace
