// Background colours, fonts, paddings, free CSS properties and attributes, the
// builder of non-empty JSON and the camelCase/hyphen lookup, as the blocks
// read them from JSON and write them onto elements.

#include "html/element.h"
#include "responsive/advancedproperties.h"
#include "responsive/background.h"
#include "responsive/camelcase.h"
#include "responsive/font.h"
#include "responsive/nonempty.h"
#include "responsive/paddings.h"
#include "responsive/traincase.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::AdvancedProperties;
using Quillmere::Responsive::Background;
using Quillmere::Responsive::CamelCase;
using Quillmere::Responsive::Font;
using Quillmere::Responsive::NonEmpty;
using Quillmere::Responsive::Paddings;
using Quillmere::Responsive::TrainCase;
using Quillmere::Responsive::Version;
using Element = Quillmere::Html::Dom::Element;
using ResponsiveTest::json;
using ResponsiveTest::markup;

// The colour is looked for in the background object first, then in backgroundColor, then in
// background-color. A null inside the background object counts as absent, so the second case goes
// on to find green. A background that is plain text is not taken as a colour.
TEST(StyleSettings, BackgroundColour)
{
    struct Case {
        char const* object;
        char const* color; // null: none
    };
    Case const cases[] = {
        {R"({"background":{"color":"red"},"backgroundColor":"blue"})", "red"},
        {R"({"background":{"color":null},"background-color":"green"})", "green"},
        {R"({"background":{},"backgroundColor":"#fff"})", "#fff"},
        {R"({"background":"red"})", nullptr},
        {R"({"background":"red","background-color":"teal"})", "teal"},
        // The camelCase member exists, so the hyphenated one is not read.
        {R"({"backgroundColor":null,"background-color":"green"})", nullptr},
        {R"({"background-color":5})", "5"},
        {R"({})", nullptr},
        {R"([1,2])", nullptr},
        {"null", nullptr},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.object);
        Background const background(json(test.object));
        // The number 5 has to come back as the text "5", so the characters are compared and not
        // the pointers.
        if (test.color == nullptr) EXPECT_EQ(background.color(), nullptr);
        else EXPECT_STREQ(background.color(), test.color);

        // Without a colour the element gets no style attribute at all, not an empty one.
        std::string const expected = test.color == nullptr
                                         ? "<p></p>"
                                         : std::string("<p style=\"background-color:") + test.color + ";\"></p>";
        EXPECT_EQ(markup([&](Element& parent) {
                      Element p(parent, "p");
                      background.css(p);
                  }),
                  expected);
    }
}

// The rules change at version 18. At 17 a font with only a size also gets the default colour,
// family and line height; at 18 the same font writes font-size:14 and nothing else. The version 0
// case shows weight and style being dropped for an old document.
TEST(StyleSettings, FontByVersion)
{
    struct Case {
        uint64_t version;
        char const* font;
        char const* style; // the "style" attribute; null: none
    };
    // Values are written as they were given, so a size of 14 gets no unit. A null or an empty text
    // writes nothing, and a null lineHeight also hides the line-height beside it.
    Case const cases[] = {
        {17, R"({"size":14})", "color:#000000;font-family:Arial, Helvetica, sans-serif;font-size:14;line-height:1em;"},
        {18, R"({"size":14})", "font-size:14;"},
        {17, "null", "color:#000000;font-family:Arial, Helvetica, sans-serif;line-height:1em;"},
        {18, "null", nullptr},
        {0, R"({"weight":"bold","style":"italic","color":"#333"})",
         "color:#333;font-family:Arial, Helvetica, sans-serif;line-height:1em;"},
        {18, R"({"family":"Georgia","color":"#333","lineHeight":"20px","weight":700,"style":"italic","size":"12px"})",
         "color:#333;font-family:Georgia;font-size:12px;font-style:italic;font-weight:700;line-height:20px;"},
        {28, R"({"line-height":"2"})", "line-height:2;"},
        {28, R"({"lineHeight":null,"line-height":"2"})", nullptr},
        {28, R"({"size":null,"color":""})", nullptr},
        // A negative version read from a document is larger than every threshold.
        {static_cast<uint64_t>(-1), R"({"weight":"bold"})", "font-weight:bold;"},
    };
    for (Case const& test : cases) {
        // The version is part of the trace because the same font text occurs under more than one
        // version.
        SCOPED_TRACE(std::to_string(test.version) + " " + test.font);
        Font const font(Version(test.version), json(test.font));
        // The expected styles list properties by name, not in the order of the JSON: family, color
        // and lineHeight come out as color, font-family and line-height.
        std::string const expected =
            test.style == nullptr ? "<p></p>" : std::string("<p style=\"") + test.style + "\"></p>";
        EXPECT_EQ(markup([&](Element& parent) {
                      Element p(parent, "p");
                      font.css(p);
                  }),
                  expected);
    }
}

TEST(StyleSettings, AdvancedProperties)
{
    // Covers the kinds of value a member can have: the numbers 5 and 20 are written without a
    // unit, the null margin and title are left out, and the object in data-x becomes JSON text,
    // put in single quotes since it contains double ones.
    AdvancedProperties const properties(json(R"({
        "css": {"color": "red", "width": 5, "margin": null, "border": "1px solid"},
        "attributes": {"align": "left", "data-x": {"a": 1}, "title": null, "height": 20}})"));
    // Attributes already there are replaced where they stand; css replaces
    // properties of the same name and keeps the others.
    EXPECT_EQ(markup([&](Element& parent) {
                  Element p(parent, "p");
                  p.attribute("align", "right");
                  p.css("color", "blue");
                  p.css("padding", "1px");
                  properties.attributes(p);
                  properties.css(p);
              }),
              "<p align=\"left\" data-x='{ \"a\": 1 }' height=\"20\" "
              "style=\"border:1px solid;color:red;padding:1px;width:5;\"></p>");

    // Members that are no objects write nothing.
    AdvancedProperties const none(json(R"({"css":"color:red","attributes":[1]})"));
    // Here there is no settings object at all, while none has members of the wrong type. Both
    // write to the same element, so output from either would show.
    AdvancedProperties const missing(Value{});
    EXPECT_EQ(markup([&](Element& parent) {
                  Element p(parent, "p");
                  none.attributes(p);
                  none.css(p);
                  missing.attributes(p);
                  missing.css(p);
              }),
              "<p></p>");
}

// Empty means an empty text, array or object, or null. Zero and false are values and are kept.
// Only the outer value counts: [0] and {"a":null} are stored because they have a member.
TEST(StyleSettings, NonEmptyLeavesEmptyValuesOut)
{
    struct Case {
        char const* value; // JSON text
        bool set;
    };
    Case const cases[] = {
        {"\"\"", false}, {"[]", false}, {"{}", false}, {"null", false}, {"0", true},
        {"false", true}, {"\"x\"", true}, {"[0]", true}, {"{\"a\":null}", true},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.value);
        NonEmpty object;
        Value const value = json(test.value);
        // The result of set tells whether the value was stored, and contains must agree with it.
        // The object stays an object even when nothing was put in.
        EXPECT_EQ(object.set("m", value), test.set);
        EXPECT_TRUE(object.isObject());
        EXPECT_EQ(object.contains("m"), test.set);
        // Shared, not copied.
        if (test.set) {
            EXPECT_EQ(object.get("m").pointer(), value.pointer());
        }
    }

    // A starting value that is no object gives way to an empty object, even though the first set
    // stores nothing. The later sets show that a second value for a name replaces the first: a
    // ends as "c".
    NonEmpty text(json("\"not an object\""));
    EXPECT_FALSE(text.set("a", std::string()));
    EXPECT_TRUE(text.isObject());
    EXPECT_EQ(text.size(), 0u);
    EXPECT_TRUE(text.set("a", std::string("b")));
    EXPECT_TRUE(text.set("a", std::string("c")));
    EXPECT_TRUE(text.equals(json(R"({"a":"c"})")));

    // Building on an existing object edits it.
    Value const base = json(R"({"keep":1})");
    // Works on the same object as base, so the member added through built shows up in base. Code
    // that still needs the old content must copy it first.
    NonEmpty built(base);
    built.set("add", std::string("x"));
    EXPECT_TRUE(base.equals(json(R"({"keep":1,"add":"x"})")));
}

// The expected side reads the numbers back through left(), right(), top() and bottom(). The test
// therefore checks how sides are written, not which numbers the JSON cases turn into.
TEST(StyleSettings, PaddingsAsCss)
{
    // Each side as its number and "px", in the order left, right, top,
    // bottom: the same style as joining the number's text and "px".
    int32_t const largest = std::numeric_limits<int32_t>::max();
    // Chosen for the length of the written number: one and two digits, a minus sign, zero, and
    // 999999999 next to 1000000000, where nine digits become ten. The largest value, 2147483647,
    // also has ten.
    Paddings const cases[] = {
        Paddings(),
        Paddings(1, 9, 10, 99),
        Paddings(-5, 0, 100, 12345),
        Paddings(largest, largest - 1, 1000000000, 999999999),
        Paddings(json(R"({"left":"7","right":3.9,"top":true,"bottom":-1})")),
        Paddings(json("4294967296")),
    };
    for (Paddings const& paddings : cases) {
        std::string const expected = markup([&](Element& parent) {
            Element p(parent, "p");
            // A property set beforehand must survive when the paddings are added.
            p.css("color", "red");
            p.css("padding-left", std::to_string(paddings.left()) + "px");
            p.css("padding-right", std::to_string(paddings.right()) + "px");
            p.css("padding-top", std::to_string(paddings.top()) + "px");
            p.css("padding-bottom", std::to_string(paddings.bottom()) + "px");
        });
        EXPECT_EQ(markup([&](Element& parent) {
                      Element p(parent, "p");
                      p.css("color", "red");
                      paddings.css(p);
                  }),
                  expected);
    }
}

// Each capital becomes a hyphen and its small letter, also at the start and in a run: ABc gives
// -a-bc. Digits pass unchanged and add no hyphen of their own, as in x1Y, which gives x1-y.
TEST(StyleSettings, CamelCaseAndHyphens)
{
    struct Case {
        char const* name;
        char const* hyphenated;
    };
    Case const cases[] = {
        {"backgroundColor", "background-color"}, {"lineHeight", "line-height"}, {"Color", "-color"},
        {"ABc", "-a-bc"},                        {"plain", "plain"},            {"", ""},
        {"x1Y", "x1-y"},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(TrainCase(test.name).str(), test.hyphenated) << test.name;
    }

    Value const object = json(R"({"replyTo":"a","reply-to":"b","text-version":"c","templateName":null,"template-name":"d"})");
    CamelCase const lookup(object);
    EXPECT_STREQ(lookup.get("replyTo").c_str(), "a");
    EXPECT_STREQ(lookup.get("textVersion").c_str(), "c");
    // Shows that the null in the next check is the member's own value, which hides the "d" under
    // template-name.
    EXPECT_TRUE(object.contains("templateName"));
    EXPECT_TRUE(lookup.get("templateName").isNull());
    EXPECT_TRUE(lookup.get("missingName").isNull());
    // An array is no object, so the lookup gives null even though an element has the name as its
    // text.
    EXPECT_TRUE(CamelCase(json("[\"replyTo\"]")).get("replyTo").isNull());

    // Both lookups answer what looking for the camelCase member first, and
    // for the hyphenated one only when it is missing, answers.
    auto const reference = [](Value const& object, char const* name) {
        // Tests for presence, not for a usable value, so a null member is returned as it is and
        // ends the search.
        if (!object.isObject()) return Value();
        if (object.contains(name)) return object.get(name);
        return object.get(TrainCase(name).c_str());
    };
    // Null, 0 and the empty text stand under lineHeight beside a filled line-height, to catch a
    // lookup that falls through on an empty value instead of a missing one.
    char const* const objects[] = {
        R"({"lineHeight":"2em","line-height":"3em"})", R"({"line-height":"3em"})",
        R"({"lineHeight":null,"line-height":"3em"})",  R"({"lineHeight":0,"line-height":"3em"})",
        R"({"lineHeight":"","line-height":"3em"})",    R"({"lineHeight":{"a":1}})",
        R"({"line-height":null})",                      R"({})",
        R"(["lineHeight"])",                            "null",
    };
    for (char const* text : objects) {
        Value const object = json(text);
        Value const expected = reference(object, "lineHeight");
        // One form works out the hyphenated name itself and the other is given it; both must match
        // the reference.
        for (Value const& found : {CamelCase(object).get("lineHeight"),
                                   CamelCase(object).get("lineHeight", "line-height")}) {
            EXPECT_EQ(found.isNull(), expected.isNull()) << text;
            if (!expected.isNull()) {
                EXPECT_TRUE(found.equals(expected)) << text;
            }
        }
    }
}
