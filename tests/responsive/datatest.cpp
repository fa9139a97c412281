// A recipient's data as template data: each JSON type keeps its own kind
// of template value (never text turned into numbers or the reverse), nested
// objects and arrays become maps and lists, and anything that is no object
// gives no variables.

#include "json/value.h"
#include "karvolin/boolvalue.h"
#include "karvolin/doublevalue.h"
#include "karvolin/mapvalue.h"
#include "karvolin/nullvalue.h"
#include "karvolin/numericvalue.h"
#include "karvolin/stringvalue.h"
#include "karvolin/vectorvalue.h"
#include "responsive/template.h"
#include "responsive/variables.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

using Quillmere::Responsive::Template;
using Quillmere::Responsive::Variables;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;

namespace {

// The value held by the variable `name`, or null when it is unbound.
Karvolin::Value const* held(Karvolin::Data const& data, std::string const& name)
{
    Karvolin::Value const* value = data.value(name.data(), name.size());
    auto const* holder = dynamic_cast<Karvolin::VariantValue const*>(value);
    if (holder == nullptr) return value;
    return holder->shared().get();
}

std::string render(Karvolin::Data const& data, std::string const& text)
{
    return Template(Version(28), text).process(&data, false);
}

} // namespace

TEST(PersonalisationData, EachJsonTypeKeepsItsKind)
{
    Variables const data(json(R"({"s":"Ann","i":42,"d":1.5,"whole":42.0,"t":true,"f":false,"n":null,
        "digits":"42","big":9007199254740993,"neg":-7})"));
    struct Case {
        char const* name;
        std::type_info const& kind;
        char const* rendered;
    };
    Case const cases[] = {
        {"s", typeid(Karvolin::StringValue), "Ann"},
        {"i", typeid(Karvolin::NumericValue), "42"},
        {"d", typeid(Karvolin::DoubleValue), "1.5"},
        // Written with a fraction: a double, although its value is whole.
        {"whole", typeid(Karvolin::DoubleValue), nullptr},
        {"t", typeid(Karvolin::BoolValue), "true"},
        {"f", typeid(Karvolin::BoolValue), "false"},
        {"n", typeid(Karvolin::NullValue), ""},
        // Digits in a string stay text.
        {"digits", typeid(Karvolin::StringValue), "42"},
        // An integer beyond a double's precision keeps every digit.
        {"big", typeid(Karvolin::NumericValue), "9007199254740993"},
        {"neg", typeid(Karvolin::NumericValue), "-7"},
    };
    for (Case const& test : cases) {
        Karvolin::Value const* value = held(data, test.name);
        ASSERT_NE(value, nullptr) << test.name;
        EXPECT_EQ(typeid(*value), test.kind) << test.name;
        if (test.rendered != nullptr) {
            EXPECT_EQ(render(data, std::string("{$") + test.name + "}"), test.rendered) << test.name;
        }
    }
    EXPECT_EQ(render(data, "{$i + 1}|{$d * 2}"), "43|3");
}

TEST(PersonalisationData, StringsKeepEveryByte)
{
    Quillmere::JSON::Value object = Quillmere::JSON::Value::newObject();
    object.set("nul", Quillmere::JSON::Value("a\0b", 3));
    object.set("utf8", Quillmere::JSON::Value("Jörg"));
    Variables const data(object);
    EXPECT_EQ(held(data, "nul")->toString(), std::string("a\0b", 3));
    EXPECT_EQ(render(data, "{$utf8}"), "Jörg");
}

TEST(PersonalisationData, NestedObjectsAndArrays)
{
    Variables const data(json(R"({"user":{"name":"Ann","tags":["a","b"],"address":{"city":"Oslo"}},
        "mixed":[1,"two",3.5,null,true,{"k":"v"},[7]],"empty":{},"none":[]})"));

    auto const* user = dynamic_cast<Karvolin::MapValue const*>(held(data, "user"));
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->entries().size(), 3u);
    // A map holds its members by name, in byte order of the names.
    auto entry = user->entries().begin();
    EXPECT_EQ(entry->first, "address");
    EXPECT_EQ((++entry)->first, "name");
    EXPECT_EQ((++entry)->first, "tags");
    auto const* tags = dynamic_cast<Karvolin::VectorValue const*>(entry->second.shared().get());
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->elements().size(), 2u);

    auto const* mixed = dynamic_cast<Karvolin::VectorValue const*>(held(data, "mixed"));
    ASSERT_NE(mixed, nullptr);
    std::type_info const* const kinds[] = {&typeid(Karvolin::NumericValue), &typeid(Karvolin::StringValue),
                                           &typeid(Karvolin::DoubleValue), &typeid(Karvolin::NullValue),
                                           &typeid(Karvolin::BoolValue), &typeid(Karvolin::MapValue),
                                           &typeid(Karvolin::VectorValue)};
    ASSERT_EQ(mixed->elements().size(), std::size(kinds));
    for (size_t index = 0; index < std::size(kinds); ++index) {
        Karvolin::Value const& element = *mixed->elements()[index].shared();
        EXPECT_EQ(typeid(element), *kinds[index]) << index;
    }

    EXPECT_EQ(render(data, "{$user.name} in {$user.address.city}: {foreach $user.tags as $t}[{$t}]{/foreach}"),
              "Ann in Oslo: [a][b]");
    EXPECT_EQ(render(data, "{$mixed[1]}{$mixed[5].k}{$mixed[6][0]}"), "twov7");
    EXPECT_EQ(render(data, "{if $empty}full{else}empty{/if}{if $none}full{else}empty{/if}"), "emptyempty");
}

TEST(PersonalisationData, OnlyAnObjectGivesVariables)
{
    size_t const builtin = Karvolin::Data().variableCount();
    for (char const* value : {"[1,2]", "\"text\"", "42", "null", "true"}) {
        Variables const data(json(value));
        EXPECT_EQ(data.variableCount(), builtin) << value;
        EXPECT_NE(data.value("smarty", 6), nullptr) << value;
    }
    EXPECT_EQ(Variables(json(R"({"a":1,"b":2})")).variableCount(), builtin + 2);
}

TEST(PersonalisationData, SmartyMemberReplacesTheBuiltInUntilCopied)
{
    Variables const data(json(R"({"smarty":"mine"})"));
    EXPECT_EQ(held(data, "smarty")->toString(), "mine");
    // The document's copy of the data binds its own state again.
    Karvolin::Data const copy(data);
    EXPECT_EQ(dynamic_cast<Karvolin::StringValue const*>(held(copy, "smarty")), nullptr);
    EXPECT_NE(render(copy, "{$smarty.now}"), "");
}

TEST(PersonalisationData, CopiesShareNestedValues)
{
    Variables const data(json(R"({"list":[1,2,3]})"));
    Karvolin::Data const copy(data);
    // Converted once: the copy holds the same list object.
    EXPECT_EQ(held(data, "list"), held(copy, "list"));
}
