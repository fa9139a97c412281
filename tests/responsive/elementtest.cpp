// The element model: the type lookup, the Dummy element for unknown types,
// copies that share their settings, expansion, and the order in which the
// kinds of a modifier rewrite an element.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blockmodifier.h"
#include "responsive/dummy.h"
#include "responsive/generator.h"
#include "responsive/imagemodifier.h"
#include "responsive/linkmodifier.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::BlockModifier;
using Quillmere::Responsive::Context;
using Quillmere::Responsive::Dummy;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Factory;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::Link;
using Quillmere::Responsive::LinkModifier;
using Quillmere::Responsive::Modifier;
using Quillmere::Responsive::Resources;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::json;

namespace {

// An element that remembers which modifier steps made it: each step that
// finds a modifier of its kind answers a copy with a letter added.
class Traced : public Element {
public:
    Traced(std::shared_ptr<Context const> const& context, Value const& json, char const* type = "traced")
        : Element(context, json), _type(type)
    {
    }
    Traced(Traced const& other, Karvolin::Data const* data, std::string trail)
        : Element(other, data), _type(other._type), _trail(std::move(trail))
    {
    }

    char const* type() const override { return _type; }
    std::shared_ptr<Generator const> prepare(Resources*, unsigned) const override { return nullptr; }
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override
    {
        return std::make_shared<Traced>(*this, data, _trail);
    }
    std::shared_ptr<Element const> modifyImage(ImageModifier&) const override
    {
        return std::make_shared<Traced>(*this, data(), _trail + "i");
    }
    std::shared_ptr<Element const> modifyLink(LinkModifier&) const override
    {
        return std::make_shared<Traced>(*this, data(), _trail + "l");
    }

    std::string const& trail() const { return _trail; }

private:
    char const* _type;
    std::string _trail;
};

template <char const* Name>
std::shared_ptr<Element const> named(std::shared_ptr<Context const> const& context, Value const& json)
{
    return std::make_shared<Traced>(context, json, Name);
}

char const textName[] = "text";
char const htmlName[] = "html";
char const fiveName[] = "five";

// A table of the document format's shape, made of test elements.
Element::Factories const table = {
    {"text", named<textName>},
    {"html", named<htmlName>},
    {"5", named<fiveName>},
    {"traced", Factory<Traced>},
};

struct Images : ImageModifier {
    void replaceImage(Image&) override {}
};
struct Links : LinkModifier {
    void replaceLink(Link&) override {}
};
struct Both : ImageModifier, LinkModifier {
    void replaceImage(Image&) override {}
    void replaceLink(Link&) override {}
};
// Replaces every element by the JSON it was given.
struct Blocks : BlockModifier {
    explicit Blocks(Value replacement) : replacement(std::move(replacement)) {}
    Value replaceBlock(Value const& json) override
    {
        seen = json;
        return replacement;
    }
    Value replacement;
    Value seen;
};
struct BlocksAndLinks : BlockModifier, LinkModifier {
    Value replaceBlock(Value const&) override { return json(R"({"type":"replacement"})"); }
    void replaceLink(Link&) override {}
};

} // namespace

TEST(Element, TypeLookup)
{
    struct Case {
        uint64_t version;
        char const* item;
        char const* type;
    };
    Case const cases[] = {
        {28, R"({"type":"text"})", "text"},
        {15, R"({"type":"text"})", "text"},
        // Before version 15 a text block was HTML.
        {14, R"({"type":"text"})", "html"},
        {14, R"({"type":"html"})", "html"},
        {28, R"({"type":"Text"})", "dummy"},
        {28, R"({"type":" text"})", "dummy"},
        {28, R"({"type":"text "})", "dummy"},
        // A number is looked up by its text.
        {28, R"({"type":5})", "five"},
        {28, R"({"type":5.0})", "dummy"},
        {28, R"({"type":null})", "dummy"},
        {28, R"({})", "dummy"},
        {28, R"("text")", "dummy"},
        {28, R"({"type":"unknown"})", "dummy"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(std::to_string(test.version) + " " + test.item);
        auto const element = Element::create(table, document(test.version), json(test.item));
        ASSERT_NE(element, nullptr);
        EXPECT_STREQ(element->type(), test.type);
    }
    // The document format's own table knows no name of the test table.
    EXPECT_STREQ(Element::create(document(), json(R"({"type":"traced"})"))->type(), "dummy");
    EXPECT_EQ(&Element::factories(), &Element::factories());
}

TEST(Element, DummyWritesNothing)
{
    Value const item = json(R"({"type":"gallery","images":[1,2],"visibility":{"device":"mobile"}})");
    auto const context = document();
    auto const element = Element::create(context, item);
    EXPECT_STREQ(element->type(), "dummy");
    EXPECT_EQ(element->prepare(nullptr, 0), nullptr);
    // Its JSON is the item itself, not a copy.
    EXPECT_EQ(element->json().pointer(), item.pointer());
    EXPECT_EQ(element->images(), 0u);
    EXPECT_TRUE(element->compile(false));
    EXPECT_EQ(&element->context(), context.get());
    EXPECT_EQ(element->visibility().device(), Quillmere::Responsive::Visibility::Mobile);

    Karvolin::Data data;
    auto const copy = element->personalize(&data);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, element);
    EXPECT_STREQ(copy->type(), "dummy");
    EXPECT_EQ(copy->data(), &data);
    EXPECT_EQ(element->data(), nullptr);
    EXPECT_EQ(copy->sharedSettings(), element->sharedSettings());
    EXPECT_EQ(copy->json().pointer(), item.pointer());
}

TEST(Element, ExpandAnswersAtOnceWithItself)
{
    auto const element = Element::create(document(), json(R"({"type":"x"})"));
    int calls = 0;
    element->expand(nullptr, [&](std::shared_ptr<Element const>&& result) {
        ++calls;
        EXPECT_EQ(result, element);
    });
    EXPECT_EQ(calls, 1);
}

TEST(Element, ModifierKinds)
{
    Modifier plain;
    Images images;
    Links links;
    Both both;
    Blocks blocks{Value()};
    struct Case {
        char const* label;
        Modifier& modifier;
        bool block, image, link;
        char const* trail; // null: nothing changed
    };
    Case const cases[] = {
        {"plain", plain, false, false, false, nullptr},
        {"images", images, false, true, false, "i"},
        {"links", links, false, false, true, "l"},
        // The link step works on what the image step made.
        {"images and links", both, false, true, true, "il"},
        {"blocks", blocks, true, false, false, nullptr},
    };
    auto const element = std::make_shared<Traced>(document(), json(R"({"type":"traced"})"));
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(test.modifier.isBlockModifier(), test.block);
        EXPECT_EQ(test.modifier.isImageModifier(), test.image);
        EXPECT_EQ(test.modifier.isLinkModifier(), test.link);
        if (test.block) continue;
        auto const result = element->modify(test.modifier);
        if (test.trail == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(dynamic_cast<Traced const&>(*result).trail(), test.trail);
            EXPECT_EQ(result->sharedSettings(), element->sharedSettings());
        }
    }
    EXPECT_EQ(element->trail(), "");
}

TEST(Element, BlockModifierReplacesTheElement)
{
    Value const item = json(R"({"type":"traced","content":"a"})");
    auto const element = std::make_shared<Traced>(column(280), item);

    // The modifier sees the element's JSON; the replacement is read in the
    // element's context.
    Blocks blocks(json(R"({"type":"other","content":"b"})"));
    auto const replaced = element->modify(blocks);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(blocks.seen.pointer(), item.pointer());
    EXPECT_STREQ(replaced->type(), "dummy");
    EXPECT_STREQ(replaced->json().get("content").c_str(), "b");
    EXPECT_EQ(&replaced->context(), &element->context());

    // In a recipient's copy the replacement serves the same recipient.
    Karvolin::Data data;
    auto const personal = element->personalize(&data);
    auto const personalReplacement = personal->modify(blocks);
    ASSERT_NE(personalReplacement, nullptr);
    EXPECT_EQ(personalReplacement->data(), &data);

    // The link step works on the replacement, whose links (a Dummy has
    // none) are unchanged: the replacement stands.
    BlocksAndLinks mixed;
    auto const result = element->modify(mixed);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->json().get("type").c_str(), "replacement");
}

// Elements that are no blocks (rows of columns, containers) answer for
// their own visibility and conditions too: content limited to some
// recipients or to one output never reaches the others through a group.
TEST(Element, OwnVisibilityAppliesToEveryKind)
{
    Karvolin::Data member, guest;
    member.assign("plan", Karvolin::VariantValue("gold"));
    guest.assign("plan", Karvolin::VariantValue("free"));
    auto const group = std::make_shared<Traced>(
        document(), json(R"({"type":"traced","visibility":{"client":"webonly",
            "conditions":{"statements":[{"field":"{$plan}","value":"gold"}]}}})"));
    struct Case {
        Karvolin::Data const* data;
        unsigned flags;
        bool enabled;
    };
    Case const cases[] = {
        {&member, 64, true}, {&member, 0, false}, {&guest, 64, false}, {&guest, 0, false}, {nullptr, 64, false},
    };
    for (Case const& test : cases) {
        auto const copy = test.data == nullptr ? std::shared_ptr<Element const>(group) : group->personalize(test.data);
        EXPECT_EQ(copy->enabled(test.flags), test.enabled) << (test.data == &member ? "member " : "other ") << test.flags;
    }
}

// The document format's own table: each name builds its block class, and
// the types the blocks answer are the ones documents have always counted.
TEST(Element, DocumentTypeTable)
{
    struct Case {
        char const* name;
        char const* type;
    };
    Case const cases[] = {
        {"text", "text"},     {"separator", "seperator"}, {"button", "button"},   {"spacer", "spacer"},
        {"link", "link"},     {"unsubscribe", "link"},    {"webversion", "link"}, {"heading", "button"},
        {"seperator", "dummy"}, {"Heading", "dummy"},
    };
    for (Case const& test : cases) {
        auto const element = Element::create(document(), json(std::string(R"({"type":")") + test.name + "\"}"));
        EXPECT_STREQ(element->type(), test.type) << test.name;
        // Every block of the table writes something.
        EXPECT_EQ(element->prepare(nullptr, 0) != nullptr, std::string(test.type) != "dummy") << test.name;
        // Copies keep their class.
        EXPECT_STREQ(element->personalize(nullptr)->type(), test.type) << test.name;
    }
}
