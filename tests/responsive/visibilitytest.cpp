// Who gets an element: mail or web output, device classes, and conditions
// over the recipient's data with every operator, in groups, rendered from
// templates of both syntax versions.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/condition.h"
#include "responsive/conditions.h"
#include "responsive/visibility.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using Quillmere::Responsive::Condition;
using Quillmere::Responsive::ConditionBase;
using Quillmere::Responsive::Conditions;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::Visibility;
using ResponsiveTest::json;
using ResponsiveTest::ProbeBlock;
using ResponsiveTest::TestContext;

namespace {

Version const current(28);

Visibility read(std::string const& text)
{
    return Visibility(current, json(text));
}

} // namespace

TEST(Visibility, ClientAndDevice)
{
    struct Case {
        char const* visibility;
        Visibility::Client client;
        Visibility::Device device;
    };
    Case const cases[] = {
        {"null", Visibility::EveryClient, Visibility::EveryDevice},
        {"\"mailonly\"", Visibility::EveryClient, Visibility::EveryDevice},
        // "client", "output", "render": the last valid one wins.
        {R"({"client":"webonly","output":"mailonly"})", Visibility::MailOnly, Visibility::EveryDevice},
        {R"({"client":"mailonly","render":"elsewhere"})", Visibility::MailOnly, Visibility::EveryDevice},
        {R"({"render":"webonly","client":"mailonly"})", Visibility::WebOnly, Visibility::EveryDevice},
        {R"({"client":"MailOnly"})", Visibility::EveryClient, Visibility::EveryDevice},
        {R"({"output":"webonly","render":5})", Visibility::WebOnly, Visibility::EveryDevice},
        {R"({"device":"desktop"})", Visibility::EveryClient, Visibility::Desktop},
        {R"({"device":"mobile"})", Visibility::EveryClient, Visibility::Mobile},
        {R"({"device":"Mobile"})", Visibility::EveryClient, Visibility::EveryDevice},
        {R"({"device":["mobile"]})", Visibility::EveryClient, Visibility::EveryDevice},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.visibility);
        Visibility const visibility = read(test.visibility);
        EXPECT_EQ(visibility.client(), test.client);
        EXPECT_EQ(visibility.device(), test.device);
    }
}

TEST(Visibility, DeviceClasses)
{
    TestContext const top(28, 580, false), inColumn(28, 280, true);
    struct Case {
        char const* device;
        char const* top;
        char const* nested;
    };
    Case const cases[] = {
        {"desktop", "hide-for-small", "hide-for-small"},
        {"mobile", "show-for-small", "show-for-small hide-from-gmail"},
        {"tablet", nullptr, nullptr},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.device);
        Visibility const visibility = read(std::string(R"({"device":")") + test.device + "\"}");
        char const* atTop = visibility.classname(top);
        char const* nested = visibility.classname(inColumn);
        EXPECT_EQ(atTop == nullptr ? std::string("none") : atTop, test.top == nullptr ? "none" : test.top);
        EXPECT_EQ(nested == nullptr ? std::string("none") : nested, test.nested == nullptr ? "none" : test.nested);
    }
}

TEST(Visibility, MailAndWebOutput)
{
    unsigned const mail = 0, web = 64;
    struct Case {
        char const* visibility;
        bool inMail;
        bool onWeb;
    };
    Case const cases[] = {
        {"{}", true, true},
        {R"({"client":"mailonly"})", true, false},
        {R"({"output":"webonly"})", false, true},
        // A failing condition stops either output.
        {R"({"client":"mailonly","conditions":{"statements":[{"field":"a","value":"b"}]}})", false, false},
        {R"({"conditions":{"statements":[{"field":"a","value":"a"}]}})", true, true},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.visibility);
        Visibility const visibility = read(test.visibility);
        EXPECT_EQ(visibility.enabled(mail, nullptr), test.inMail);
        EXPECT_EQ(visibility.enabled(mail | 32 | 8, nullptr), test.inMail);
        EXPECT_EQ(visibility.enabled(web, nullptr), test.onWeb);
        EXPECT_EQ(visibility.enabled(web | 4, nullptr), test.onWeb);
    }
}

TEST(Visibility, ConditionGroups)
{
    // Without data every field compares its own text: "1" == 1 holds,
    // "1" == 2 does not.
    struct Case {
        char const* conditions;
        bool matches;
    };
    Case const cases[] = {
        {"{}", true},
        {R"({"operator":"OR"})", true},
        {R"({"operator":"OR","statements":[]})", true},
        {R"({"operator":"OR","statements":[{"field":"1","value":2},{"field":"1","value":1}]})", true},
        {R"({"operator":"or","statements":[{"field":"1","value":2},{"field":"1","value":1}]})", true},
        {R"({"operator":"OR","statements":[{"field":"1","value":2},{"field":"1","value":3}]})", false},
        {R"({"operator":"XOR","statements":[{"field":"1","value":2},{"field":"1","value":1}]})", false},
        {R"({"statements":[{"field":"1","value":1},{"field":"1","value":1}]})", true},
        {R"({"operator":5,"statements":[{"field":"1","value":1},{"field":"1","value":2}]})", false},
        // Nested groups: 1 AND (2 OR 1).
        {R"({"statements":[{"field":"1","value":1},
            {"operator":"OR","statements":[{"field":"1","value":2},{"field":"1","value":1}]}]})", true},
        {R"({"operator":"OR","statements":[{"field":"1","value":2},
            {"statements":[{"field":"1","value":1},{"field":"1","value":2}]}]})", false},
        // Statements that are no array hold no tests.
        {R"({"statements":{"a":{"field":"1","value":2}}})", true},
        // Entries that are no objects become conditions with every member
        // missing: an empty field equals a missing value.
        {R"({"statements":["x",7,null]})", true},
        // An entry that is an array holding "statements" is an empty group.
        {R"({"operator":"OR","statements":[["statements"]]})", true},
        // "conditions" that is no object holds no tests.
        {"[1]", true},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.conditions);
        EXPECT_EQ(Conditions(current, json(test.conditions)).match(nullptr), test.matches);
        Visibility const visibility = read(std::string(R"({"conditions":)") + test.conditions + "}");
        EXPECT_EQ(visibility.enabled(0, nullptr), test.matches);
    }
}

// Field and value are read the same way: both as 64-bit decimal integers
// when both are numbers, else both as text.
TEST(Visibility, ConditionOperators)
{
    struct Case {
        char const* field;
        char const* op; // null: no "operator"
        char const* value; // JSON text; null: no "value"
        bool matches;
    };
    Case const cases[] = {
        {"10", ">", "9", true},
        {"10", ">", "\"9\"", true},
        {"5", "==", "5", true},
        {"5", "!=", "5", false},
        {"5", "<>", "6", true},
        {"5", ">", "5", false},
        {"5", ">=", "5", true},
        {"5", "<", "5", false},
        {"5", "<=", "5", true},
        {"4", "<", "5", true},
        {"-5", "<", "0", true},
        {"+5", "==", "5", true},
        {" 42\n", "==", "42", true},
        {"9223372036854775807", ">", "9223372036854775806", true},
        // No 32-bit cut on either side: 4294967297 is not 1.
        {"1", "==", "\"4294967297\"", false},
        {"4294967297", "==", "\"4294967297\"", true},
        {"4294967297", ">", "2147483647", true},
        // Both decimal: 010 is ten, never octal eight.
        {"010", "==", "\"010\"", true},
        {"010", "==", "10", true},
        {"010", "==", "8", false},
        // Hexadecimal is text, and text equals no number.
        {"0x10", "==", "16", false},
        {"0x10", "==", "\"0x10\"", true},
        // A text without digits is no number 0.
        {"0", "==", "\"abc\"", false},
        {"0", "!=", "\"abc\"", true},
        {"abc", "==", "\"abc\"", true},
        {"abc", "!=", "\"abc\"", false},
        {"abc", ">=", "\"abc\"", false},
        {"b", ">", "\"a\"", false},
        {"7", "==", "\"7 days\"", false},
        {"7 days", "==", "\"7 days\"", true},
        {"--5", "==", "\"--5\"", true},
        {"", "==", nullptr, true},
        {"", "!=", nullptr, false},
        {"0", "==", nullptr, false},
        {"0", "==", "null", false},
        // Beyond 64 bits is text.
        {"9223372036854775808", "==", "\"9223372036854775808\"", true},
        {"9223372036854775808", ">", "1", false},
        // A JSON number value is a number: a fraction is cut, true is 1.
        {"3", "==", "3.9", true},
        {"1", "==", "true", true},
        {"0", "==", "false", true},
        {"1", "==", "{\"a\":1}", false},
        // A missing or unknown operator compares with "==".
        {"5", nullptr, "5", true},
        {"5", nullptr, "6", false},
        {"5", "=>", "6", false},
        {"5", "=>", "5", true},
        {"5", "GT", "1", false},
    };
    for (Case const& test : cases) {
        std::string text = std::string(R"({"field":)") + Quillmere::JSON::Value(test.field).json();
        if (test.op != nullptr) text += std::string(R"(,"operator":")") + test.op + "\"";
        if (test.value != nullptr) text += std::string(R"(,"value":)") + test.value;
        text += "}";
        SCOPED_TRACE(text);
        EXPECT_EQ(Condition(current, json(text)).match(nullptr), test.matches);
        EXPECT_EQ(ConditionBase::create(current, json(text))->match(nullptr), test.matches);
    }
}

TEST(Visibility, ConditionNumbers)
{
    struct Case {
        char const* text;
        bool number;
        int64_t value;
    };
    Case const cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"  -12 ", true, -12},
        {"+7", true, 7},
        {"-9223372036854775808", true, INT64_MIN},
        {"-9223372036854775809", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"1e3", false, 0},
        {"1.0", false, 0},
        {"1 2", false, 0},
        {"\xef\xbc\x91", false, 0},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        auto const number = Condition::number(test.text);
        EXPECT_EQ(number.has_value(), test.number);
        if (number) {
            EXPECT_EQ(*number, test.value);
        }
    }
}

TEST(Visibility, ConditionsOverPersonalisedFields)
{
    Karvolin::Data adult, child;
    adult.assign("age", Karvolin::VariantValue(20L));
    adult.assign("city", Karvolin::VariantValue("Oslo"));
    child.assign("age", Karvolin::VariantValue(15L));
    child.assign("city", Karvolin::VariantValue("Bergen"));

    struct Case {
        uint64_t version;
        char const* condition;
        bool adult;
        bool child;
        bool unpersonalised; // the field's own text is compared
    };
    Case const cases[] = {
        {28, R"({"field":"{$age}","operator":">=","value":18})", true, false, false},
        {28, R"({"field":"{$age}","operator":"<","value":"18"})", false, true, false},
        {28, R"({"field":"{$city}","operator":"==","value":"Oslo"})", true, false, false},
        {28, R"({"field":"{$city}","operator":"!=","value":"Oslo"})", false, true, true},
        {28, R"({"field":"{$age}","value":"{$age}"})", false, false, true},
        // A template that does not compile compares its own text.
        {28, R"({"field":"{if}","value":"{if}"})", true, true, true},
        // Syntax 1 below version 23 has no "=~": the field does not compile.
        {22, R"({"field":"{if $city =~ 'l'}y{/if}","value":"y"})", false, false, false},
        {23, R"({"field":"{if $city =~ 'l'}y{/if}","value":"y"})", true, false, false},
        {22, R"({"field":"{if $city =~ 'l'}y{/if}","value":"{if $city =~ 'l'}y{/if}"})", true, true, true},
        // A field that fails while running compares its own text.
        {28, R"({"field":"{$age / 0}","value":"{$age / 0}"})", true, true, true},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(std::to_string(test.version) + " " + test.condition);
        auto const condition = ConditionBase::create(Version(test.version), json(test.condition));
        EXPECT_EQ(condition->match(&adult), test.adult);
        EXPECT_EQ(condition->match(&child), test.child);
        EXPECT_EQ(condition->match(nullptr), test.unpersonalised);
        // Compiled once, the field serves every recipient the same way.
        EXPECT_EQ(condition->match(&adult), test.adult);
    }
}

// The element's own visibility decides for every generator, with the data of
// the recipient's copy.
TEST(Visibility, ElementsAnswerForTheirRecipient)
{
    Karvolin::Data member, guest;
    member.assign("member", Karvolin::VariantValue("yes"));
    guest.assign("member", Karvolin::VariantValue("no"));

    auto const block = std::make_shared<ProbeBlock>(
        ResponsiveTest::document(),
        json(R"({"visibility":{"client":"mailonly","conditions":{"statements":[{"field":"{$member}","value":"yes"}]}}})"));
    auto const forMember = block->personalize(&member);
    auto const forGuest = block->personalize(&guest);

    EXPECT_TRUE(forMember->enabled(0));
    EXPECT_FALSE(forMember->enabled(64));
    EXPECT_FALSE(forGuest->enabled(0));
    // Never personalised: the field's text "{$member}" is no "yes".
    EXPECT_FALSE(block->enabled(0));

    EXPECT_TRUE(forMember->prepare(nullptr, 0)->enabled(0));
    EXPECT_FALSE(forGuest->prepare(nullptr, 0)->enabled(0));
    EXPECT_FALSE(forMember->prepare(nullptr, 0)->enabled(64));
}
