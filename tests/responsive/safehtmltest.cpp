// Third-party HTML made fit for a message: what is removed and what stays,
// with each of the two parsers, scripted addresses, and the promise that
// the cleaned text reads back without anything to remove.

#include "responsive/safehtml.h"
#include "support.h"

#include "support/repeated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Responsive::SafeHtml;
using Quillmere::Responsive::Version;

namespace {

Version const editor(28);  // the source-preserving editor reads block HTML
Version const libxml2(23); // libxml2 reads it

} // namespace

TEST(SafeHtml, SourcePreservingEditor)
{
    struct Case {
        char const* label;
        std::string html;
        std::string clean;
    };
    std::vector<Case> const cases = {
        {"nothing to remove", "<p>plain <b>text</b> &amp; a &lt; b</p>", "<p>plain <b>text</b> &amp; a &lt; b</p>"},
        {"script", "<p>a</p><script>x()</script><p>b</p>", "<p>a</p><p>b</p>"},
        {"event attribute", R"~(<p onclick="x()" class="c">a</p>)~", R"~(<p class="c">a</p>)~"},
        {"event attribute in capitals", R"~(<img src="a.png" ONERROR="x()">)~", R"~(<img src="a.png">)~"},
        {"scripted link", R"~(<a href="javascript:x()">a</a>)~", "<a>a</a>"},
        {"scripted link in disguise", R"~(<a href=" JaVa&#x09;Script:x()">a</a>)~", "<a>a</a>"},
        {"plain link", R"~(<a href="http://ok.example/?a=1&amp;b=2">a</a>)~",
         R"~(<a href="http://ok.example/?a=1&amp;b=2">a</a>)~"},
        {"comments, conditional ones too", "x<!-- c --><!--[if mso]><script>y()</script><![endif]-->z", "xz"},
        {"frames", R"~(<iframe src="http://e.example/"></iframe>t)~", "t"},
        {"forms with their content", R"~(<form action="/x"><p>in</p><input name="a"><button>b</button></form>after)~",
         "after"},
        {"plugins", R"~(<object data="x"><param name="a"></object><embed src="y"><applet code="z"></applet>.)~", "."},
        {"style element and links to stylesheets", R"~(<style>p{display:none}</style><link rel="stylesheet" href="s">p)~",
         "p"},
        {"scripted style", R"~(<div style="width:expression(alert(1))">d</div>)~", "<div>d</div>"},
        {"plain style", R"~(<div style="color:red">d</div>)~", R"~(<div style="color:red">d</div>)~"},
        {"script inside svg", "<svg><script>x()</script></svg>", "<svg></svg>"},
        {"base and meta", R"~(<base href="http://e.example/"><meta http-equiv="refresh" content="0">m)~", "m"},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(SafeHtml::clean(editor, test.html), test.clean) << test.label;
        // What comes out reads back clean: a second round finds nothing.
        std::string const once = SafeHtml::clean(editor, test.html);
        EXPECT_EQ(SafeHtml::clean(editor, once), once) << test.label;
    }
}

TEST(SafeHtml, Libxml2)
{
    struct Case {
        char const* label;
        std::string html;
        std::vector<std::string> kept;
        std::vector<std::string> gone;
    };
    std::vector<Case> const cases = {
        {"script", "<p>a</p><script>x()</script><p>b</p>", {"<p>a</p>", "<p>b</p>"}, {"script", "x()"}},
        {"attributes", R"~(<p onclick="x()" class="c"><a href=" JaVa&#x09;Script:x()" title="t">a</a></p>)~",
         {"class=\"c\"", "title=\"t\"", ">a</a>"}, {"onclick", "href", "x()"}},
        {"comments", "x<!--[if mso]><script>y()</script><![endif]-->z", {"xz"}, {"<!--", "y()"}},
        // libxml2 reads what follows an embed element as its content.
        {"elements", R"~(<i>i</i><iframe src="e"></iframe><form><input></form><object></object><embed src="y">)~",
         {"<i>i</i>"}, {"iframe", "form", "input", "object", "embed"}},
        {"processing instruction", "a<?php x(); ?>b", {"a", "b"}, {"php", "x()"}},
    };
    for (Case const& test : cases) {
        std::string const once = SafeHtml::clean(libxml2, test.html);
        for (std::string const& kept : test.kept) EXPECT_NE(once.find(kept), std::string::npos) << test.label << ": " << once;
        for (std::string const& gone : test.gone) EXPECT_EQ(once.find(gone), std::string::npos) << test.label << ": " << once;
        EXPECT_EQ(SafeHtml::clean(libxml2, once), once) << test.label;
    }
    // HTML with nothing to remove keeps its very bytes.
    std::string const plain = "<p>plain <b>text</b></p>";
    EXPECT_EQ(SafeHtml::clean(libxml2, plain), plain);
}

TEST(SafeHtml, HtmlThatKeepsChanging)
{
    // Mis-nested formatting elements make the parser copy them; whatever it
    // makes, the result reads back clean, as markup or as text.
    for (Version const& version : {editor, libxml2}) {
        for (std::string const html : {R"~(<b onclick="x()"><p>a</b>b</p>)~", R"~(<a href="javascript:x()"><div>a</a>b</div>)~",
                                       R"~(<table><tr><td>a</td><script>x()</script></tr></table>)~"}) {
            std::string const once = SafeHtml::clean(version, html);
            EXPECT_EQ(SafeHtml::clean(version, once), once) << html << " -> " << once;
            EXPECT_EQ(once.find("x()\""), std::string::npos) << html << " -> " << once;
        }
    }
    // The editor's parser makes up a form and its fields for "isindex",
    // which no cleaning removes: the text comes back as text.
    EXPECT_EQ(SafeHtml::clean(editor, "<isindex>"), "&lt;isindex&gt;");
}

TEST(SafeHtml, MarkupTooDeepIsGivenBackAsText)
{
    // Deeper than any block may nest its HTML, markup is not read at all
    // (a tree of it would cost far more than its text): it comes back as
    // text.
    std::string const tooDeep = TestSupport::repeated("<div>", 1001) + "<script>x()</script>";
    std::string const farTooDeep = TestSupport::repeated("<div><script>x()</script>", 100000);
    std::string const bounded = TestSupport::repeated("<div>", 999) + R"~(<b onclick="x()">b</b>)~";
    for (Version const& version : {editor, libxml2}) {
        EXPECT_EQ(SafeHtml::clean(version, tooDeep), SafeHtml::escape(tooDeep));
        EXPECT_EQ(SafeHtml::clean(version, farTooDeep), SafeHtml::escape(farTooDeep));
        // At the bound it is read and cleaned.
        std::string const cleaned = SafeHtml::clean(version, bounded);
        EXPECT_EQ(cleaned.find("onclick"), std::string::npos) << version.value();
        EXPECT_EQ(SafeHtml::clean(version, cleaned), cleaned) << version.value();
    }
}

// Markup the editor's parser would abort on is not read; nor is what is
// left once the comments are cut out of text that was fit to read:
// "<<!---->th>" is text until the comment goes.
TEST(SafeHtml, MarkupThatBreaksTheParserIsGivenBackAsText)
{
    std::string const breaking = "<table><svg><select><foreignObject><select><th>x";
    std::string const breakingOnceCleaned =
        "<table><svg><<!---->select><foreignObject><<!---->select><<!---->th>x";
    for (Version const& version : {editor, libxml2}) {
        EXPECT_EQ(SafeHtml::clean(version, breaking), SafeHtml::escape(breaking)) << version.value();
    }
    // libxml2 writes the text it cleaned anew ("&lt;th&gt;"); the editor
    // keeps the source as it stands.
    EXPECT_EQ(SafeHtml::clean(editor, breakingOnceCleaned), SafeHtml::escape(breakingOnceCleaned));
}

TEST(SafeHtml, ScriptedAddresses)
{
    struct Case {
        char const* address;
        bool scripted;
    };
    Case const cases[] = {
        {"javascript:x()", true},  {" javascript:x()", true}, {"JAVASCRIPT:x()", true},   {"java\nscript:x()", true},
        {"jav ascript:x()", true}, {"\x01javascript:", true}, {"vbscript:msgbox", true},  {"VBScript:x", true},
        {"javascript", false},     {"http://a.example/javascript:x", false},            {"data:text/plain,x", false},
        {"", false},               {nullptr, false},
    };
    for (Case const& test : cases)
        EXPECT_EQ(SafeHtml::scripted(test.address), test.scripted) << (test.address ? test.address : "(null)");
    EXPECT_EQ(SafeHtml::escape("<a & \"b\">'"), "&lt;a &amp; &quot;b&quot;&gt;'");
}
