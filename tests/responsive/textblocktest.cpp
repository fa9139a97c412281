// The text block: lines written as text with line breaks between them, the
// text loaded from an address when the content renders empty, and the JSON
// it writes back.

#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/textblock.h"
#include "responsive/generator.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;
using ResponsiveTest::markup;
using ResponsiveTest::TestResources;

namespace {

// The variables that the personalising tests share. "name" fills in a text, "empty" exists but
// renders to nothing, so a block holding only {$empty} counts as having no content, and "zero"
// lets {1 / $zero} compile and then fail while it is rendered.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("empty", Karvolin::VariantValue(""));
    data.assign("zero", Karvolin::VariantValue(0L));
    return data;
}

// Prepares without resources and with no flags, so a block that needs a load, or whose template
// fails, throws here instead of giving a cell. The version is a parameter because the font
// defaults depend on it.
std::string text(std::string const& item, uint64_t version = 28)
{
    auto const element = block(item, version);
    return content(*element->prepare(nullptr, 0));
}

// The kinds of the cell's children, in order: "#text" or the element name.
std::string children(std::string const& item)
{
    auto const element = block(item);
    auto const generator = element->prepare(nullptr, 0);
    std::string kinds;
    (void)markup([&](Quillmere::Html::Dom::Element& parent) {
        // The nodes are written into a cell made here, so its children are just what generate()
        // added. The markup itself is thrown away: an empty text node leaves no trace in it, and
        // the node list is the one place where it can be counted.
        Quillmere::Html::Dom::Element cell(parent, "td");
        generator->generate(cell);
        for (xmlNode* child = cell.node()->children; child != nullptr; child = child->next) {
            if (!kinds.empty()) kinds += ",";
            // The type is tested first because libxml2 names its text nodes "text", which would
            // read like an element of that name. Element names are unsigned characters there,
            // hence the cast.
            kinds += child->type == XML_TEXT_NODE ? "#text" : reinterpret_cast<char const*>(child->name);
        }
    });
    return kinds;
}

} // namespace

// A line feed ends a line, and breaks stand only between lines. "one\n" is therefore one line and
// no break, while "a\n\nb" is three lines, the middle one empty, and two breaks.
TEST(TextBlock, LinesAndBreaks)
{
    struct Case {
        char const* label;
        char const* item;
        char const* cell;
    };
    // In the raw strings \n stays two characters, and the JSON parser makes the line feed. The
    // carriage return case doubles its backslashes in an ordinary literal to the same effect,
    // while its expected cell holds a real carriage return.
    Case const cases[] = {
        {"three lines", R"({"type":"text","content":"one\ntwo\nthree"})", "<td>one<br>two<br>three</td>"},
        {"final line feed adds nothing", R"({"type":"text","content":"one\n"})", "<td>one</td>"},
        {"two line feeds in a row", R"({"type":"text","content":"a\n\nb"})", "<td>a<br><br>b</td>"},
        {"carriage returns stay", "{\"type\":\"text\",\"content\":\"a\\r\\nb\"}", "<td>a\r<br>b</td>"},
        {"markup is text", R"({"type":"text","content":"<b>x</b> & y"})", "<td>&lt;b&gt;x&lt;/b&gt; &amp; y</td>"},
        {"source without content", R"({"type":"text","source":"from source"})", "<td>from source</td>"},
        // A "content" member wins even when it holds no text.
        {"content null beside a source", R"({"type":"text","content":null,"source":"s"})", "<td></td>"},
        {"content that is no string", R"({"type":"text","content":5})", "<td></td>"},
        {"font", R"({"type":"text","content":"x","font":{"size":"14px","color":"#333"}})",
         "<td style=\"color:#333;font-size:14px;\">x</td>"},
    };
    for (Case const& test : cases) EXPECT_EQ(text(test.item), test.cell) << test.label;

    // Old documents get the old font defaults.
    EXPECT_EQ(
        text(R"({"type":"text","content":"x","font":{"size":14}})", 17),
        "<td style=\"color:#000000;font-family:Arial, Helvetica, sans-serif;font-size:14;line-height:1em;\">x</td>");

    // The nodes themselves: every line is a text node, empty ones included.
    EXPECT_EQ(children(R"({"type":"text","content":"a\n\nb"})"), "#text,br,#text,br,#text");
    // The second line feed only closes the empty second line, so two lines remain with one break
    // between them.
    EXPECT_EQ(children(R"({"type":"text","content":"a\n\n"})"), "#text,br,#text");
    // Even a block without any text writes one empty text node.
    EXPECT_EQ(children(R"({"type":"text"})"), "#text");
}

TEST(TextBlock, WholeRow)
{
    // The margin lands on the outer cell, where the sides not given become 0px. The single padding
    // number goes to all four sides of the inner cell, whose width attribute stays at 570.
    auto const element = block(R"({"type":"text","content":"Hi","margin":{"left":10},"padding":5})");
    EXPECT_STREQ(element->type(), "text");
    std::string const row = ResponsiveTest::outerrow(*element->prepare(nullptr, 32));
    EXPECT_EQ(
        row,
        "<table class=\"row\" data-type=\"text\"><tr><td width=\"100%\" style=\"padding-bottom:0px;padding-left:10px;"
        "padding-right:0px;padding-top:0px;\"><table><tr><td class=\"wrapper last\"><table class=\"twelve columns\" "
        "width=\"570\" style=\"width:570px;\"><tr><td width=\"570\" style=\"padding-bottom:5px;padding-left:5px;"
        "padding-right:5px;padding-top:5px;\">Hi</td><!--[if !mso]><!-- --><td class=\"expander\"></td>"
        "<!--<![endif]--></tr></table></td></tr></table></td></tr></table>");
}

TEST(TextBlock, Personalised)
{
    Karvolin::Data const data = recipient();
    // The block gets the address of the data, which is declared first and so outlives it.
    auto const element = block(R"({"type":"text","content":"Hello {$name}\nBye"})")->personalize(&data);
    EXPECT_EQ(content(*element->prepare(nullptr, 0)), "<td>Hello Ann<br>Bye</td>");

    // A template that fails: an error without flag 8, its source with it.
    auto const failing = block(R"({"type":"text","content":"{1 / $zero}"})")->personalize(&data);
    // personalize() has already succeeded outside the try: the template is rendered, and fails,
    // only in prepare(). The catch is written out because the message is compared too.
    try {
        failing->prepare(nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Personalization: RunTimeError: Division by zero");
    }
    // The same element is prepared again, so the earlier failure must leave nothing behind in it.
    EXPECT_EQ(content(*failing->prepare(nullptr, 8)), "<td>{1 / $zero}</td>");

    // compile(): the content first, the address only when the content compiled.
    EXPECT_TRUE(block(R"({"type":"text","content":"{$name}","url":"http://x/{$name}"})")->compile(false));
    // With true a failure is returned as false, with false it is thrown. The content "ok" compiles
    // here, so the result can only come from the address.
    EXPECT_FALSE(block(R"({"type":"text","content":"ok","url":"{if}"})")->compile(true));
    EXPECT_THROW(block(R"({"type":"text","content":"{if}"})")->compile(false), std::runtime_error);
}

TEST(TextBlock, LoadedFromTheAddress)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* label;
        char const* item;
        // The addresses asked for, in order; an empty list means that nothing may be loaded.
        std::vector<std::string> requested;
        char const* cell;
        std::vector<std::string> problems;
    };
    std::vector<Case> const cases = {
        {"content empty for this recipient",
         R"({"type":"text","content":"{$empty}","url":"http://t.example/{$name}.txt"})",
         {"http://t.example/Ann.txt"},
         "<td>line 1<br>line 2</td>",
         {}},
        // The address is loaded in its canonical form; the problem names it
        // as rendered.
        {"address that does not load",
         R"({"type":"text","url":"http://t.example/no such {$name}"})",
         {"http://t.example/no%20such%20Ann"},
         "<td></td>",
         {"HTML: Unable to retrieve content http://t.example/no such Ann"}},
        {"content given: no load",
         R"({"type":"text","content":"inline","url":"http://t.example/Ann.txt"})",
         {},
         "<td>inline</td>",
         {}},
        // What is not a web address is loaded as written.
        {"address that is no URL",
         R"({"type":"text","url":"file:{$name}"})",
         {"file:Ann"},
         "<td></td>",
         {"HTML: Unable to retrieve content file:Ann"}},
        // The text ends at its first NUL byte.
        {"loaded bytes with a NUL",
         R"({"type":"text","url":"http://t.example/nul"})",
         {"http://t.example/nul"},
         "<td>before</td>",
         {}},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        // New resources for each case, so that requests and problems start out empty.
        TestResources resources;
        resources.serve("http://t.example/Ann.txt", "line 1\nline 2\n");
        // The length is given because a plain literal would be cut at the NUL: 6 + 1 + 5 = 12
        // bytes.
        resources.serve("http://t.example/nul", std::string("before\0after", 12));
        auto const element = block(test.item)->personalize(&data);
        // With resources at hand a failed load does not throw. It is reported as a problem, and
        // the cell stays empty.
        auto const generator = element->prepare(&resources, 0);
        EXPECT_EQ(resources.requested, test.requested);
        EXPECT_EQ(resources.problems, test.problems);
        EXPECT_EQ(content(*generator), test.cell);
    }
}

TEST(TextBlock, LateLoadReplacesTheText)
{
    TestResources resources;
    resources.deferred = true;
    resources.serve("http://t.example/late", "arrived");
    auto const element = block(R"({"type":"text","url":"http://t.example/late"})");
    // The answer is held back, so prepare() returns while the text is still outstanding.
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(content(*generator), "<td></td>");
    resources.answer();
    // The same generator is written a second time: it takes the text as it is at that moment, not
    // as it was after prepare().
    EXPECT_EQ(content(*generator), "<td>arrived</td>");

    // Without resources the address cannot be loaded: the block fails at once.
    try {
        block(R"({"type":"text","url":"http://t.example/late"})")->prepare(nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "HTML: Unable to retrieve content http://t.example/late");
    }
}

TEST(TextBlock, Json)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* item;
        char const* written;
    };
    // A rendered address that is not empty takes precedence, and then the content keeps its
    // template. Otherwise a rendered text that is not empty is written as "content", even when it
    // came from "source", which itself stays unrendered.
    Case const cases[] = {
        // A rendered address is written; the content stays as read.
        {R"({"type":"text","content":"Hi {$name}","source":"s","url":"http://x.example/{$name}"})",
         R"({"type":"text","content":"Hi {$name}","source":"s","url":"http://x.example/Ann"})"},
        {R"({"type":"text","content":"Hi {$name}","source":"s","url":""})",
         R"({"type":"text","content":"Hi Ann","source":"s","url":""})"},
        // Nothing rendered: the members stay as they were.
        {R"({"type":"text","content":"{$empty}"})", R"({"type":"text","content":"{$empty}"})"},
        {R"({"type":"text","source":"From {$name}"})",
         R"({"type":"text","source":"From {$name}","content":"From Ann"})"},
    };
    for (Case const& test : cases) {
        // The block read is kept apart from its personalised copy, so that its settings can be
        // compared with the item afterwards.
        auto const read = block(test.item);
        Value const written = read->personalize(&data)->json();
        EXPECT_TRUE(written.equals(json(test.written))) << test.item << " gave " << written.json();
        // The element's own JSON is never changed.
        EXPECT_TRUE(read->settings().json().equals(json(test.item))) << test.item;
    }
}
