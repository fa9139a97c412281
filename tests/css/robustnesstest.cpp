// Hostile style sheets: texts derived from valid sheets by truncating,
// flipping bits, splicing, inserting the grammar's own tokens and nesting,
// scanned and parsed from buffers of their exact size, written back, and
// inlined into HTML fragments whose own style attributes are mutated too.
// Parsing never fails; only an exception of the scanner itself
// (std::runtime_error) may leave. What a sheet writes reads back as the
// same sheet.

#include "support.h"
#include "support/mutator.h"

#include "css/declarations.h"
#include "css/element.h"
#include "css/scanner.h"
#include "css/tokens.h"
#include "html/element.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CssTest::Sheet;
using Glimmerant::Testing::Mutator;
namespace Dom = Quillmere::Html::Dom;

// Valid sheets to start from: those of the other CSS tests and the kind of
// sheet an e-mail carries.
std::vector<std::string> const sheets = {
    "a, b.c > d {x:y}",
    "DIV#Main.Foo[Title=Hello]{Color:Red}",
    "[href='a\\'b'][alt][lang|=en][rel ~= \"x\"]{}",
    "a:Hover:nth-child(2n+1):FIRST-CHILD::before{}",
    "@import 'x.css' screen; @media screen{a{b:c}} p{q:r} @font-face{font-family:x}",
    "a{b:c} @import 'x.css'; p{q:r}",
    "@charset \"utf-8\"; p{color:red}",
    "a{b:c} d.e{f:g !important}",
    "p{color:red !important;color:blue} td.x{padding:0} td{padding:5px}",
    "#i{c:1} .a.b.c{c:2} p{c:3} p.a, #i{c:1} p.a{c:2}",
    "p{padding-left:2px} p{padding:3px} p{z-index:1;color:red;padding-left:0;padding:0}",
    "*{color:red} b{x:y} @media screen{p{x:y}}",
    "p{font-family:Arial, sans-serif;background:url(a.png)}",
    ".show-for-small * {s:1} div > b{s:1} a + b{s:1} div.x > span b{s:1}",
    ".sm\\:hidden{s:1} [title=\"\\263A\"]{s:1} td p{s:1} b:first-child{s:1} b:last-of-type{s:1} b:only-child{s:1}",
    "A.Big  >  B:First-Child , TD{ Color : Red ; margin:0 !important }",
    "[title='a\\a b']{} [title=caf\xe9]{} [title='caf\xc3\xa9']{} [title='\\9  x']{}",
    ".\\31 23{} #\\31 23{} a ~ b, c{x:y}",
    "<!-- body{margin:0;padding:0} --> /* comment */ table{border-collapse:collapse}",
    "@media only screen and (max-width:600px){.col{width:100%!important}} u + .body a{color:inherit}",
    "p{background:url( 'a.png' ) no-repeat; font:12px/1.5 \"Helvetica Neue\", Arial; width:calc(100% - 2em)}",
    // Shorthands that share longhands with others, some written as sides.
    "p{border-color:rgb(1, 2, 3) 'a b' blue} p{border-bottom:1px solid;border-left-color:red} "
    "p{border-width:var(--w) 1px;border-top:0} p{font:bold 1em/2 x;line-height:3} p{padding:1px;padding-left:2px}",
};

std::vector<std::string> const tokens = {
    "{", "}", ";", ":", ",", ">", "+", "~", "*", ".", "#", "[", "]", "=", "~=", "|=", "(", ")", "'", "\"", "\\",
    "\\0", "\\ffffff", "\\110000", "\\d800", "/*", "*/", "<!--", "-->", "@media ", "@import ", "@page", "@charset ",
    "@font-face", "@", "!important", "! important", "url(", "url('", "u+", "u+1f-", "1e3", "-", "--", "\n", "\r\n",
    "\f", std::string("\0", 1), "\x80", "\x9f", "\xa0", "\xff", ":not(", ":nth-child(", "::", "|", "&", "%", "12px",
    "-moz-", "\\:", "\\\n", "expression(",
};

std::vector<Mutator::Nest> const nests = {
    {"{", "}"}, {"@media screen{", "}"}, {"(", ")"}, {"[", "]"}, {"a{", "}"}, {":not(", ")"}, {"url(", ")"},
    {"'", "'"}, {"/*", "*/"},
};

// HTML fragments to inline into, with the selectors' favourite shapes.
std::vector<std::string> const fragments = {
    "<div class=\"show-for-small\"><p><b>x</b></p></div><i>y</i>",
    "<table><tr><td class=\"x\" style=\"padding:1px\">1</td></tr></table>",
    "<p id=\"i\" class=\"a b c\" style=\"color:green!important;margin:0\">x</p><p class=\"a\">y</p>",
    "<div class=\"x\"><span><i><span><b>1</b></span></i></span></div><a rel=\"a bc\" lang=\"en-US\">2</a>",
    "<p><a>1</a><b>2</b><a>3</a> <b>4</b></p><img alt=\"\"><img alt=\"x\" title=\"\xe2\x98\xba\">",
    "<html><head><style>td.x{padding:0}</style></head><body class=\"b\"><table id=\"backgroundTable\"></table></body></html>",
};

// Parses `text` from a heap block of exactly its size into `sheet`.
void parse(Sheet& sheet, std::string const& text)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    sheet.append(bytes.get(), text.size());
}

// Parses, writes back, reads the written text again and inlines the sheet
// into a fragment. (The written text of a malformed sheet need not read
// back the same: a value cut off inside a string or an address is written
// as it stands.)
void exercise(std::string const& css, std::string const& html)
{
    SCOPED_TRACE(::testing::PrintToString(css));
    Sheet sheet;
    parse(sheet, css);
    Sheet again;
    parse(again, sheet.toString());
    (void)again.toString();

    auto document = CssTest::fragment(html);
    sheet.inlinize(document);
    (void)document.content();
    // A rule matched node by node, as the element collector does it.
    if (document.doc()->children != nullptr) {
        Quillmere::CSS::Element<Dom::Node> element(Dom::Node(document.doc()->children));
        for (auto const& rule : sheet.rules()) element.add(rule);
    }
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(sheets, seed, {.tokens = tokens, .nests = nests});
    Mutator markup(fragments, seed + 100, {.tokens = tokens, .nests = nests});
    for (size_t i = 0; i < count; ++i) {
        std::string const css = mutator.next();
        // Every fourth fragment is mutated too (its style attributes among
        // the bytes).
        std::string const html = i % 4 == 0 ? markup.next() : fragments[i % fragments.size()];
        exercise(css, html);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CssRobustness, MutatedSheets1) { run(1, 2000); }
TEST(CssRobustness, MutatedSheets2) { run(2, 2000); }
TEST(CssRobustness, MutatedSheets3) { run(3, 2000); }

TEST(CssRobustness, EveryPrefixOfEverySheet)
{
    for (std::string const& css : sheets) {
        for (size_t size = 0; size <= css.size(); ++size) exercise(css.substr(0, size), fragments[size % fragments.size()]);
    }
}

TEST(CssRobustness, RandomBytesThroughTheScanner)
{
    // Every byte value, NUL and 0x80 to 0x9F (negative codes) included:
    // the scanner always ends, and every token lies inside the text.
    std::mt19937 random(17);
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 64, '\0');
        static char const alphabet[] = "{}:;,.#[]=~|()'\"\\/*@!-+<>u0123456789aefimpxz \n";
        for (char& c : text) {
            c = random() % 3 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
        }
        auto bytes = std::make_unique<char[]>(text.size());
        std::memcpy(bytes.get(), text.data(), text.size());
        Quillmere::CSS::Scanner scanner(nullptr);
        scanner.load(bytes.get(), text.size());
        size_t total = 0;
        for (int token = scanner.next(); token != Quillmere::CSS::Token::End; token = scanner.next()) {
            ASSERT_EQ(std::strlen(scanner.text()) <= scanner.length(), true);
            total += scanner.length();
            ASSERT_LE(total, text.size()) << ::testing::PrintToString(text);
        }
        exercise(text, fragments[i % fragments.size()]);
    }
}

TEST(CssRobustness, HostileStyleAttributes)
{
    // An element's own style is parsed as a declaration list and merged.
    Mutator mutator({"color:red", "padding:1px !important;margin:0", "  Color : Red ;a:b", "color:'open",
                     "font-family:\"Helvetica Neue\", Arial;background:url(a.png)", "a:b:c;;;d",
                     "border-color:red (a b) \"c d\" blue;border-style:solid dotted;border-left:0"},
                    5, {.tokens = tokens, .nests = nests});
    Sheet sheet;
    sheet.append(std::string("p{color:blue;padding:2px !important} .a{margin:1px;border-bottom:1px solid}"));
    for (int i = 0; i < 3000; ++i) {
        std::string const style = mutator.next();
        Quillmere::CSS::Declarations declarations(style);
        (void)declarations.toString();
        auto document = CssTest::fragment("<p class=\"a\">x</p>");
        Dom::Node(document.doc()->children).attribute("style", style.substr(0, style.find('\0')).c_str());
        sheet.inlinize(document);
        (void)document.content();
    }
}

TEST(CssRobustness, HostileStyleAttributesSharedInOneDocument)
{
    // Elements of one document that carry the same style text share its
    // reading: each must still come out as it does alone in a document.
    Mutator mutator({"color:red", "padding:1px !important;margin:0", "  Color : Red ;a:b", "color:'open",
                     "border-color:red blue;border-style:solid dotted;border-left:0", "a:b:c;;;d"},
                    7, {.tokens = tokens, .nests = nests});
    Sheet sheet;
    sheet.append(std::string("p{color:blue;padding:2px !important} .a{margin:1px;border-bottom:1px solid} "
                             ".b{border-color:green !important;a:z}"));
    char const* const classes[] = {"a", "b", "a b", "c"};
    std::vector<std::string> pool;
    for (int i = 0; i < 40; ++i) {
        std::string const style = mutator.next();
        pool.push_back(style.substr(0, style.find('\0')));
    }
    for (int round = 0; round < 10; ++round) {
        std::string html;
        for (int i = 0; i < 60; ++i) html += "<p>x</p>";
        auto shared = CssTest::fragment(html);
        std::vector<std::pair<char const*, std::string const*>> picks;
        xmlNode* node = shared.doc()->children;
        for (int i = 0; i < 60; ++i, node = node->next) {
            picks.emplace_back(classes[(i + round) % 4], &pool[(i * 7 + round * 13) % pool.size()]);
            Dom::Node(node).attribute("class", picks.back().first);
            Dom::Node(node).attribute("style", picks.back().second->c_str());
        }
        sheet.inlinize(shared);
        node = shared.doc()->children;
        for (auto const& [name, style] : picks) {
            auto alone = CssTest::fragment("<p>x</p>");
            Dom::Node(alone.doc()->children).attribute("class", name);
            Dom::Node(alone.doc()->children).attribute("style", style->c_str());
            sheet.inlinize(alone);
            Dom::Attribute const together(node, "style");
            Dom::Attribute const single(alone.doc()->children, "style");
            ASSERT_STREQ(together.value(), single.value()) << ::testing::PrintToString(*style) << " " << name;
            node = node->next;
        }
    }
}

TEST(CssRobustness, DescendantAfterAnEscapeIsWrittenSoThatItReadsBack)
{
    // Found by writing mutated sheets and reading them back: a compound
    // ending in a hex escape was followed by a single blank for a
    // descendant, which the scanner reads as the end of the escape, so
    // ".\e9  p" (an element of class é and a p inside it) came back as the
    // one class "ép".
    struct Case {
        char const* css;
        char const* written;
    };
    Case const cases[] = {
        {".\\e9  p{x:y}", ".\\0000e9  p{x:y;}\n"},
        {"#\\e9  p{x:y}", "#\\0000e9  p{x:y;}\n"},
        {".\\31  p{x:y}", ".\\000031  p{x:y;}\n"},
        // An escaped backslash followed by six letters is no escape.
        {".a\\\\abcdef p{x:y}", ".a\\\\abcdef p{x:y;}\n"},
        {".\\e9>p{x:y}", ".\\0000e9>p{x:y;}\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.css);
        Sheet sheet;
        sheet.append(std::string(c.css));
        EXPECT_EQ(sheet.toString(), c.written);
        Sheet again;
        again.append(sheet.toString());
        EXPECT_EQ(again.toString(), c.written);
    }
    Sheet sheet;
    sheet.append(std::string(".\\e9  p{x:y}"));
    Sheet again;
    again.append(sheet.toString());
    EXPECT_EQ(CssTest::inlined(again.toString(), "<div class=\"\xc3\xa9\"><p>1</p></div>"),
              "<div class=\"\xc3\xa9\"><p style=\"x:y;\">1</p></div>");
}

TEST(CssRobustness, DeepNestingAndLongSelectors)
{
    auto repeat = [](std::string const& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    // The pieces joined one after the other.
    auto join = [](std::initializer_list<std::string> pieces) {
        std::string text;
        for (std::string const& piece : pieces) text += piece;
        return text;
    };
    size_t const deep = 20000;
    for (std::string const& css : {
             join({repeat("{", deep), "a{b:c}"}),
             join({repeat("@media screen{", deep), "a{b:c}", repeat("}", deep)}),
             join({"a", repeat(":not(", deep), "b", repeat(")", deep), "{c:d}"}),
             join({"a", repeat("(", deep), "{c:d}"}),
             join({"a{b:", repeat("(", deep), "}"}),
             join({"a{b:", repeat("url(", deep), "}"}),
             join({repeat("[", deep), "{}"}),
             join({repeat("a>", deep), "b{c:d}"}),
             join({repeat("a ", deep), "b{c:d}"}),
             join({repeat("a,", deep), "b{c:d}"}),
             join({repeat(".x", deep), "{c:d}"}),
             join({"a{", repeat("b:c;", deep), "}"}),
             repeat("/*", deep),
             repeat("'", deep),
             repeat("\\", deep),
             repeat("url(", deep),
             repeat("<!--", deep),
         }) {
        SCOPED_TRACE(css.substr(0, 30));
        exercise(css, fragments[1]);
    }
}

} // namespace
