// The heading block: levels, alignment, the link around the heading, the
// type it answers, the label it offers to link modifiers, and its JSON.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/generator.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Link;
using Quillmere::Responsive::LinkModifier;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;

namespace {

// Passes no resources and no flags: a heading loads nothing, so a null pointer is enough here.
std::string cell(std::string const& item, uint64_t version = 28)
{
    auto const element = block(item, version);
    return content(*element->prepare(nullptr, 0));
}

// Records what it is offered and moves the link to another address.
struct Recorder : LinkModifier {
    // Keeps the label before it changes the address, so one call shows both what was offered and
    // that the change arrives in the copy.
    void replaceLink(Link& link) override
    {
        // A std::string must not be made from a null pointer. The substitute text also keeps a
        // missing label apart from an empty one.
        label = link.label() != nullptr ? link.label() : "(null)";
        link.url("http://moved.example/");
    }
    // Stays empty until a link is offered, which is how the test below can tell that a modifier
    // was never called.
    std::string label;
};

} // namespace

// Each row is compared with the complete cell, so an attribute or style too many fails as well.
TEST(HeadingBlock, Markup)
{
    struct Case {
        char const* label;
        char const* item;
        char const* cell;
    };
    // The size becomes a level from 1 to 6: 9 is lowered to 6, -4 is raised to 1, and 2.7 loses
    // its fraction and gives h2. Text that holds a number counts as that number, while null or no
    // size gives 1. The font goes on the heading and the link's css on the link, so a link and its
    // heading can have different colours. A link with an empty address is left out even if it has
    // a title.
    Case const cases[] = {
        {"no size", R"({"type":"heading","content":"Title"})", "<td><h1>Title</h1></td>"},
        {"size 9", R"({"type":"heading","content":"T","size":9})", "<td><h6>T</h6></td>"},
        {"size as text", R"({"type":"heading","content":"T","size":"3"})", "<td><h3>T</h3></td>"},
        {"fraction", R"({"type":"heading","content":"T","size":2.7})", "<td><h2>T</h2></td>"},
        // There is no h0: a level below 1 is 1.
        {"size 0", R"({"type":"heading","content":"T","size":0})", "<td><h1>T</h1></td>"},
        {"negative size", R"({"type":"heading","content":"T","size":-4})", "<td><h1>T</h1></td>"},
        {"size null", R"({"type":"heading","content":"T","size":null})", "<td><h1>T</h1></td>"},
        {"align", R"({"type":"heading","content":"T","align":"center"})",
         R"(<td align="center" style="text-align:center;"><h1>T</h1></td>)"},
        {"markup is text", R"({"type":"heading","content":"<i>x</i>"})", "<td><h1>&lt;i&gt;x&lt;/i&gt;</h1></td>"},
        {"link and font",
         R"({"type":"heading","content":"T","size":2,"font":{"color":"#00f"},
             "link":{"url":"http://a.example/","title":"x","css":{"color":"red"},"attributes":{"target":"_blank"}}})",
         R"(<td><a target="_blank" href="http://a.example/" title="x" style="color:red;"><h2 style="color:#00f;">T</h2></a></td>)"},
        {"link without address", R"({"type":"heading","content":"T","link":{"url":"","title":"x"}})",
         "<td><h1>T</h1></td>"},
    };
    for (Case const& test : cases) EXPECT_EQ(cell(test.item), test.cell) << test.label;

    // Old documents get the old font defaults on the heading.
    EXPECT_EQ(cell(R"({"type":"heading","content":"T"})", 17),
              R"(<td><h1 style="color:#000000;font-family:Arial, Helvetica, sans-serif;line-height:1em;">T</h1></td>)");

    // Headings count as buttons.
    auto const element = block(R"({"type":"heading","content":"T"})");
    // The item says "heading", but code that asks the element for its type gets "button", and so
    // does the data-type attribute of the row.
    EXPECT_STREQ(element->type(), "button");
    EXPECT_NE(ResponsiveTest::outerrow(*element->prepare(nullptr, 32)).find("data-type=\"button\""), std::string::npos);
}

TEST(HeadingBlock, Personalised)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    // A zero to divide by: "{1 / $zero}" is a valid template that fails only when it is rendered.
    data.assign("zero", Karvolin::VariantValue(0L));

    auto const personal =
        block(R"({"type":"heading","content":"Hi {$name}","link":{"url":"http://a.example/{$name}"}})")
            ->personalize(&data);
    // Content and address are both rendered. The item gives no title, yet the link is written with
    // an empty one.
    EXPECT_EQ(content(*personal->prepare(nullptr, 0)),
              R"(<td><a href="http://a.example/Ann" title=""><h1>Hi Ann</h1></a></td>)");

    // The rendered content is the link's label; the copy holds the new link.
    Recorder recorder;
    // The recorder is filled during this call, so its label can be checked only afterwards.
    auto const moved = personal->modify(recorder);
    EXPECT_EQ(recorder.label, "Hi Ann");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(content(*moved->prepare(nullptr, 0)),
              R"(<td><a href="http://moved.example/" title=""><h1>Hi Ann</h1></a></td>)");
    // No address: nothing offered, nothing changed.
    Recorder idle;
    // A null pointer means that nothing changed and the caller keeps the block it has.
    EXPECT_EQ(block(R"({"type":"heading","content":"T"})")->modify(idle), nullptr);
    EXPECT_EQ(idle.label, "");

    // A content that fails: an error unless prepared with flag 8.
    auto const strict = block(R"({"type":"heading","content":"{1 / $zero}"})")->personalize(&data);
    EXPECT_THROW(strict->json(), std::runtime_error);
    EXPECT_THROW(content(*strict->prepare(nullptr, 0)), std::runtime_error);
    auto const lenient = block(R"({"type":"heading","content":"{1 / $zero}"})")->personalize(&data);
    // With flag 8 the failed template is replaced by its own source text, braces included, and the
    // rest of the cell is written as usual.
    EXPECT_EQ(content(*lenient->prepare(nullptr, 8)), "<td><h1>{1 / $zero}</h1></td>");

    // An {if} without a condition does not compile. Given true, compile() reports this by
    // returning false; given false, it throws. The templates of the link are covered as well, both
    // its address and its title.
    EXPECT_FALSE(block(R"({"type":"heading","content":"{if}"})")->compile(true));
    EXPECT_FALSE(block(R"({"type":"heading","link":{"url":"{if}"}})")->compile(true));
    EXPECT_THROW(block(R"({"type":"heading","link":{"title":"{if}"}})")->compile(false), std::runtime_error);
}

TEST(HeadingBlock, Json)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    struct Case {
        char const* item;
        char const* written;
    };
    // The JSON holds the values in use rather than those given. A missing size is written as 1 and
    // 9 as 6, and the content is rendered for the recipient. An empty align or font is kept, not
    // dropped.
    Case const cases[] = {
        {R"({"type":"heading","content":"Hi {$name}","align":"left","font":{"size":"20px"},"link":{"url":"http://a.example/"}})",
         R"({"type":"heading","content":"Hi Ann","align":"left","font":{"size":"20px"},"link":{"url":"http://a.example/"},"size":1})"},
        {R"({"type":"heading","content":"","size":9,"align":"","font":{}})",
         R"({"type":"heading","content":"","size":6,"align":"","font":{}})"},
    };
    for (Case const& test : cases) {
        // Rows without a variable are personalised too, so all of them take the same path.
        Value const written = block(test.item)->personalize(&data)->json();
        EXPECT_TRUE(written.equals(json(test.written))) << written.json();
    }
}
