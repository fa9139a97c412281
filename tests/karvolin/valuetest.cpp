/*
 * Pins down how Karvolin values convert, share, look up members and iterate, mostly through
 * VariantValue, which holds a shared pointer to a value of some concrete kind. Two small helpers
 * ask for that kind by dynamic type, so a test can tell a held null from an empty string although
 * both print as nothing. The tests go from conversions and construction through copying, moving
 * and assignment to lookup in lists and maps, iteration, and the one member that State answers.
 * Each test builds its own values, so none depends on the order in which they run.
 */
#include "karvolin/boolvalue.h"
#include "karvolin/doublevalue.h"
#include "karvolin/iterator.h"
#include "karvolin/mapvalue.h"
#include "karvolin/nullvalue.h"
#include "karvolin/numericvalue.h"
#include "karvolin/state.h"
#include "karvolin/stringvalue.h"
#include "karvolin/variantvalue.h"
#include "karvolin/vectorvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Karvolin::Iterator;
using Karvolin::MapValue;
using Karvolin::Value;
using Karvolin::VariantValue;
using Karvolin::VectorValue;

namespace {

// The kind of the value a VariantValue holds, by its dynamic type.
template <typename Kind>
bool holds(VariantValue const& value)
{
    // A dynamic_cast of a null pointer gives null, so a holder that was moved from is of no kind
    // at all, and asking does not crash.
    return dynamic_cast<Kind const*>(value.shared().get()) != nullptr;
}

// True for a held NullValue, not for an empty pointer: a moved-from holder converts like null but
// fails this check.
bool isNull(VariantValue const& value) { return holds<Karvolin::NullValue>(value); }

// One row of the conversion table: a value and what each conversion must give for it. The name
// only labels failures.
struct Conversion {
    char const* name;
    VariantValue value;
    std::string text;
    long number;
    bool boolean;
    double real;
    // Tells whether arithmetic treats the value as floating. It follows the kind held and not the
    // text: the string "2.5e1x" converts to 25.0 but still expects false here.
    bool floating;
};

TEST(Value, ConversionsOfEveryKind)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The conversions of a string are independent of each other. "2.5e1x" is 2 as an integer,
    // since reading stops at the dot, but 25.0 as a double; "1e999" is 1 as an integer and 0.0 as
    // a double, being out of range. Overflow differs by kind: the double 1e20 clamps to the
    // largest long, while a string of twenty nines gives 0. Of the strings, just "" and "0" are
    // false, so "0.0", " 0" and "false" are true.
    std::vector<Conversion> const cases = {
        {"null", VariantValue(), "", 0, false, 0.0, false},
        {"true", VariantValue(true), "true", 1, true, 1.0, false},
        {"false", VariantValue(false), "false", 0, false, 0.0, false},
        {"integer", VariantValue(42L), "42", 42, true, 42.0, false},
        {"negative integer", VariantValue(-7), "-7", -7, true, -7.0, false},
        {"short", VariantValue(static_cast<short>(-3)), "-3", -3, true, -3.0, false},
        {"zero", VariantValue(0), "0", 0, false, 0.0, false},
        {"double 2.5", VariantValue(2.5), "2.5", 2, true, 2.5, true},
        {"double 3.0", VariantValue(3.0), "3", 3, true, 3.0, true},
        {"double 100", VariantValue(100.0), "100", 100, true, 100.0, true},
        {"double 0.1+0.2", VariantValue(0.1 + 0.2), "0.3", 0, true, 0.1 + 0.2, true},
        {"double 0.000001", VariantValue(0.000001), "0", 0, true, 0.000001, true},
        {"double -0.25", VariantValue(-0.25), "-0.25", 0, true, -0.25, true},
        {"double 1.234567", VariantValue(1.234567), "1.23457", 1, true, 1.234567, true},
        {"double 3.999", VariantValue(3.999), "3.999", 3, true, 3.999, true},
        {"double -3.999", VariantValue(-3.999), "-3.999", -3, true, -3.999, true},
        {"double 0.0", VariantValue(0.0), "0", 0, false, 0.0, true},
        {"double -0.0", VariantValue(-0.0), "-0", 0, false, 0.0, true},
        {"double infinity", VariantValue(std::numeric_limits<double>::infinity()), "inf",
         std::numeric_limits<long>::max(), true, std::numeric_limits<double>::infinity(), true},
        {"double 1e20", VariantValue(1e20), "100000000000000000000", std::numeric_limits<long>::max(), true, 1e20, true},
        {"double -1e20", VariantValue(-1e20), "-100000000000000000000", std::numeric_limits<long>::min(), true, -1e20,
         true},
        {"string empty", VariantValue(""), "", 0, false, 0.0, false},
        {"string 0", VariantValue("0"), "0", 0, false, 0.0, false},
        {"string 0.0", VariantValue("0.0"), "0.0", 0, true, 0.0, false},
        {"string false", VariantValue("false"), "false", 0, true, 0.0, false},
        {"string space 0", VariantValue(" 0"), " 0", 0, true, 0.0, false},
        {"string 12abc", VariantValue("12abc"), "12abc", 12, true, 12.0, false},
        {"string space -7", VariantValue(" -7"), " -7", -7, true, -7.0, false},
        {"string 2.5e1x", VariantValue("2.5e1x"), "2.5e1x", 2, true, 25.0, false},
        {"string hex", VariantValue("0x1p4"), "0x1p4", 0, true, 16.0, false},
        {"string abc", VariantValue("abc"), "abc", 0, true, 0.0, false},
        {"string too big", VariantValue("99999999999999999999"), "99999999999999999999", 0, true, 1e20, false},
        {"string max", VariantValue("9223372036854775807"), "9223372036854775807", std::numeric_limits<long>::max(),
         true, 9223372036854775807.0, false},
        {"string double out of range", VariantValue("1e999"), "1e999", 1, true, 0.0, false},
        {"map empty", VariantValue(VariantValue::Map{}), "", 0, false, 0.0, false},
        {"map", VariantValue(VariantValue::Map{{"a", VariantValue(1)}}), "", 0, true, 0.0, false},
        {"list empty", VariantValue(VariantValue::Vector{}), "", 0, false, 0.0, false},
        {"list", VariantValue(VariantValue::Vector{VariantValue(1)}), "", 0, true, 0.0, false},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Read through a Value reference, so the checks use the interface the kinds have in
        // common.
        Value const& value = test.value;
        EXPECT_EQ(value.toString(), test.text);
        EXPECT_EQ(value.toNumeric(), test.number);
        // Both integer conversions are held to the same number, so a change to the clamping or
        // parsing of one must be made in the other too.
        EXPECT_EQ(value.toInteger(), test.number);
        EXPECT_EQ(value.toBoolean(), test.boolean);
        // Allows a few units in the last place, and takes -0.0 as equal to 0.0, which the row for
        // -0.0 relies on; its sign shows only in the text "-0".
        EXPECT_DOUBLE_EQ(value.toDouble(), test.real);
        EXPECT_EQ(value.arithmeticFloat(), test.floating);
    }

    // A NaN is true, converts to 0 and prints as the C library writes it.
    VariantValue notANumber(nan);
    EXPECT_TRUE(notANumber.toBoolean());
    EXPECT_EQ(notANumber.toNumeric(), 0);
    // NaN compares unequal even to itself, so a row in the table could not check it with
    // EXPECT_DOUBLE_EQ.
    EXPECT_TRUE(std::isnan(notANumber.toDouble()));
    EXPECT_EQ(notANumber.toString(), "nan");
}

TEST(Value, ConstructorsChooseTheKind)
{
    EXPECT_TRUE(isNull(VariantValue()));
    EXPECT_TRUE(isNull(VariantValue(nullptr)));
    // The cast picks the overload for text, which a bare nullptr would not show. A null pointer
    // gives a null value here, and also with a length of 5, where no bytes may be read.
    EXPECT_TRUE(isNull(VariantValue(static_cast<char const*>(nullptr))));
    EXPECT_TRUE(isNull(VariantValue(static_cast<char const*>(nullptr), 5)));
    EXPECT_TRUE(isNull(VariantValue(std::shared_ptr<Value>())));
    EXPECT_TRUE(holds<Karvolin::BoolValue>(VariantValue(true)));
    EXPECT_TRUE(holds<Karvolin::NumericValue>(VariantValue(1)));
    EXPECT_TRUE(holds<Karvolin::NumericValue>(VariantValue(1L)));
    EXPECT_TRUE(holds<Karvolin::NumericValue>(VariantValue(static_cast<short>(1))));
    EXPECT_TRUE(holds<Karvolin::DoubleValue>(VariantValue(1.0)));
    EXPECT_TRUE(holds<Karvolin::StringValue>(VariantValue(std::string("x"))));
    EXPECT_TRUE(holds<Karvolin::StringValue>(VariantValue("x")));
    EXPECT_TRUE(holds<VectorValue>(VariantValue({VariantValue(1), VariantValue(2)})));
    EXPECT_TRUE(holds<MapValue>(VariantValue(VariantValue::Map{{"a", VariantValue(1)}})));
    // The pair list form, spelled out (a braced pair alone could also be a list).
    VariantValue pairs(std::initializer_list<VariantValue::Pair>{{"k", VariantValue(1)}, {"k", VariantValue(2)}});
    EXPECT_TRUE(holds<MapValue>(pairs));
    // Both pairs have the key "k"; the first is kept, so the answer is 1 and not 2.
    EXPECT_EQ(pairs.member("k", 1).toNumeric(), 1);

    // The text of a null char pointer is empty; sized text keeps NUL bytes.
    EXPECT_EQ(VariantValue(static_cast<char const*>(nullptr)).toString(), "");
    // The length counts the bytes a, NUL and b. Without it, as in the last check on text below,
    // the string ends at the first NUL and only "a" is left.
    VariantValue bytes("a\0b", 3);
    EXPECT_EQ(bytes.toString(), std::string("a\0b", 3));
    EXPECT_EQ(VariantValue("a\0b").toString(), "a");

    // Integers are sign-extended to 64 bits.
    EXPECT_EQ(VariantValue(-1).toNumeric(), -1L);
    // The lowest short has the bits 0x8000; widened without its sign it would come out as 32768.
    EXPECT_EQ(VariantValue(static_cast<short>(-32768)).toNumeric(), -32768L);
}

TEST(Value, CopiesShareAndMovesTakeOver)
{
    VariantValue original("shared");
    VariantValue copy(original);
    // Compares the pointers and not the contents: a copy must refer to the very same value object.
    EXPECT_EQ(copy.shared(), original.shared());

    VariantValue moved(std::move(copy));
    EXPECT_EQ(moved.shared(), original.shared());
    // A moved-from holder is only destroyed or assigned; meanwhile it answers
    // as null instead of crashing.
    EXPECT_EQ(copy.shared(), nullptr);
    EXPECT_EQ(copy.toString(), "");
    // Assignment makes a moved-from holder fully usable again.
    copy = 5;
    EXPECT_EQ(copy.toNumeric(), 5);

    // Vectors and maps given as rvalues are taken over.
    VariantValue::Vector vector{VariantValue(1), VariantValue(2)};
    VariantValue list(std::move(vector));
    // An empty source shows that the elements were taken and not copied, so callers must not
    // expect to find them there afterwards.
    EXPECT_TRUE(vector.empty());
    EXPECT_EQ(list.memberCount(), 2u);
    VariantValue::Map map{{"a", VariantValue(1)}};
    VariantValue taken(std::move(map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(taken.memberCount(), 1u);

    // Const references are copied and the elements share their values.
    VariantValue element("e");
    VariantValue::Vector source{element};
    VariantValue copied(source);
    EXPECT_EQ(source.size(), 1u);
    // The container was copied, but its elements were not cloned: element, source[0] and the
    // member of copied all point to one value.
    EXPECT_EQ(copied.member(size_t{0}).shared(), element.shared());
}

TEST(Value, AssignmentsReplaceTheHeldValue)
{
    VariantValue value;
    // The weak pointer watches the first null without keeping it alive. It expires only if the
    // holder was the sole owner, so a default null shared between all holders would fail this
    // test.
    std::weak_ptr<Value> first = value.shared();
    value = "text";
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(value.toString(), "text");
    value = true;
    EXPECT_EQ(value.toString(), "true");
    value = 2.5;
    EXPECT_EQ(value.toString(), "2.5");
    value = 7L;
    EXPECT_EQ(value.toNumeric(), 7);
    value = static_cast<short>(3);
    EXPECT_EQ(value.toNumeric(), 3);
    value = std::string("s");
    EXPECT_EQ(value.toString(), "s");
    value = {VariantValue(1), VariantValue(2), VariantValue(3)};
    EXPECT_EQ(value.memberCount(), 3u);
    // The type is spelled out to choose the pair form over the list form. Two pairs with one key
    // leave a single member, holding the first value.
    value = std::initializer_list<VariantValue::Pair>{{"k", VariantValue(1)}, {"k", VariantValue(2)}};
    EXPECT_EQ(value.memberCount(), 1u);
    EXPECT_EQ(value.member("k", 1).toNumeric(), 1);
    value = nullptr;
    EXPECT_TRUE(isNull(value));
    value = static_cast<char const*>(nullptr);
    EXPECT_TRUE(isNull(value));
}

TEST(Value, ListMembers)
{
    VariantValue list = {VariantValue("zero"), VariantValue("one"), VariantValue("two")};
    struct Case {
        std::string name;
        char const* expected; // null: a null value
    };
    // A name is read as a leading integer: a blank or a plus sign before it and other characters
    // after it are accepted, so " 1", "+1" and "1x" all find index 1. Without any digit nothing is
    // found, so "x" and "" must not fall back to index 0. 2147483648 is one more than a 32-bit int
    // can hold and must not wrap into a valid index.
    std::vector<Case> const byName = {
        {"2", "two"}, {"0", "zero"}, {" 1", "one"}, {"+1", "one"}, {"1x", "one"}, {"-1", nullptr},
        {"x", nullptr}, {"", nullptr}, {"3", nullptr}, {"2147483648", nullptr}, {"99999999999", nullptr},
    };
    for (auto const& test : byName) {
        SCOPED_TRACE("name " + test.name);
        VariantValue found = list.member(test.name.data(), test.name.size());
        if (test.expected == nullptr) {
            EXPECT_TRUE(isNull(found));
        } else {
            EXPECT_EQ(found.toString(), test.expected);
        }
    }
    EXPECT_EQ(list.member(size_t{1}).toString(), "one");
    // Index 3 equals the size of the list, the first position past its end.
    EXPECT_TRUE(isNull(list.member(size_t{3})));

    // Keys: numbers and booleans select by index, strings and doubles by
    // their text, null, maps and lists select nothing.
    EXPECT_EQ(list.member(VariantValue(2)).toString(), "two");
    EXPECT_EQ(list.member(VariantValue(true)).toString(), "one");
    EXPECT_EQ(list.member(VariantValue(false)).toString(), "zero");
    EXPECT_EQ(list.member(VariantValue("2")).toString(), "two");
    // The key becomes the text "1.5", which is read as an index up to the dot, giving 1.
    EXPECT_EQ(list.member(VariantValue(1.5)).toString(), "one");
    // A negative number must find nothing instead of turning into a huge unsigned index.
    EXPECT_TRUE(isNull(list.member(VariantValue(-1))));
    EXPECT_TRUE(isNull(list.member(VariantValue())));
    EXPECT_TRUE(isNull(list.member(VariantValue(VariantValue::Map{{"0", VariantValue(1)}}))));
    EXPECT_TRUE(isNull(list.member(VariantValue({VariantValue(0)}))));
}

TEST(Value, MapMembers)
{
    VariantValue map = VariantValue::Map{{"10", VariantValue("ten")}, {"9", VariantValue("nine")}, {"a", VariantValue("letter")},
                        {"true", VariantValue("yes")}, {"1.5", VariantValue("half")}, {"", VariantValue("empty")}};
    EXPECT_EQ(map.memberCount(), 6u);
    EXPECT_EQ(map.member("a", 1).toString(), "letter");
    // The length bounds the name: only the first byte of "ab" counts, which is the key "a".
    EXPECT_EQ(map.member("ab", 1).toString(), "letter");
    EXPECT_TRUE(isNull(map.member("b", 1)));
    EXPECT_EQ(map.member("", 0).toString(), "empty");
    // An index into a map is turned into its text and is no position: there are six entries, yet 9
    // finds the key "9".
    EXPECT_EQ(map.member(size_t{9}).toString(), "nine");
    EXPECT_EQ(map.member(size_t{10}).toString(), "ten");
    // A map always looks keys up by their text, whatever their kind.
    EXPECT_EQ(map.member(VariantValue(10)).toString(), "ten");
    EXPECT_EQ(map.member(VariantValue(true)).toString(), "yes");
    EXPECT_EQ(map.member(VariantValue(1.5)).toString(), "half");
    // The text of null is empty, so it finds the entry under "". A list answers the same key with
    // null.
    EXPECT_EQ(map.member(VariantValue()).toString(), "empty");
    EXPECT_TRUE(isNull(map.member(VariantValue(11))));

    // Scalars have no members; used as keys into a scalar they find nothing.
    for (auto const& scalar : {VariantValue(), VariantValue(1), VariantValue("abc"), VariantValue(1.0)}) {
        EXPECT_EQ(scalar.memberCount(), 0u);
        EXPECT_TRUE(isNull(scalar.member("a", 1)));
        EXPECT_TRUE(isNull(scalar.member(size_t{0})));
        EXPECT_TRUE(isNull(scalar.member(VariantValue(0))));
        // Scalars give no iterator at all, unlike empty containers, which give one that is invalid
        // from the start. Callers have to check for null before they loop.
        EXPECT_EQ(scalar.iterator(), nullptr);
    }

    // The first value of a key stays.
    auto filled = std::make_shared<MapValue>();
    // The result tells whether the value was stored; a second insert under the same key returns
    // false and changes nothing.
    EXPECT_TRUE(filled->insert("k", VariantValue(1)));
    EXPECT_FALSE(filled->insert("k", VariantValue(2)));
    EXPECT_EQ(VariantValue(filled).member("k", 1).toNumeric(), 1);
}

TEST(Value, MapIterationInKeyByteOrder)
{
    auto map = std::make_shared<MapValue>();
    for (auto const* key : {"a", "9", "10", "ab", "\xc3\xa9", "A"}) map->insert(key, VariantValue(key));
    VariantValue value(map);
    // The caller owns the iterator it gets, so each one goes straight into a unique_ptr.
    std::unique_ptr<Iterator> iterator(value.iterator());
    ASSERT_NE(iterator, nullptr);
    std::vector<std::string> keys;
    for (; iterator->valid(); iterator->next()) {
        EXPECT_EQ(iterator->key().toString(), iterator->value().toString());
        EXPECT_TRUE(holds<Karvolin::StringValue>(iterator->key()));
        keys.push_back(iterator->key().toString());
    }
    // Keys compare as bytes and not as numbers: "10" comes before "9" because '1' is less than
    // '9', capitals come before small letters, and a prefix before the longer key. The key
    // starting with 0xc3 is last only when bytes compare as unsigned.
    EXPECT_EQ(keys, (std::vector<std::string>{"10", "9", "A", "a", "ab", "\xc3\xa9"}));
}

TEST(Value, IteratorsKeepTheirOwnCopy)
{
    auto map = std::make_shared<MapValue>();
    map->insert("b", VariantValue(2));
    std::unique_ptr<Iterator> iterator(map->iterator());
    // "a" sorts before "b", so an iterator reading the live map could show it or be upset by it;
    // this one must still give "b" and then end.
    map->insert("a", VariantValue(1));
    ASSERT_TRUE(iterator->valid());
    EXPECT_EQ(iterator->key().toString(), "b");
    iterator->next();
    EXPECT_FALSE(iterator->valid());

    auto list = std::make_shared<VectorValue>();
    list->append(VariantValue("x"));
    list->append(VariantValue("y"));
    std::unique_ptr<Iterator> cursor(list->iterator());
    list->append(VariantValue("z"));
    std::vector<std::pair<long, std::string>> seen;
    for (; cursor->valid(); cursor->next()) {
        EXPECT_TRUE(holds<Karvolin::NumericValue>(cursor->key()));
        seen.emplace_back(cursor->key().toNumeric(), cursor->value().toString());
    }
    // The keys are positions counted from 0, and "z", appended after the iterator was made, does
    // not appear.
    EXPECT_EQ(seen, (std::vector<std::pair<long, std::string>>{{0, "x"}, {1, "y"}}));

    // Iterators outlive the container they were made from.
    VariantValue shortLived = {VariantValue("only")};
    std::unique_ptr<Iterator> survivor(shortLived.iterator());
    // Drops the list while the iterator is still in use; the element must stay alive through the
    // iterator's own copy.
    shortLived = nullptr;
    ASSERT_TRUE(survivor->valid());
    EXPECT_EQ(survivor->value().toString(), "only");
}

TEST(Value, EmptyContainers)
{
    for (auto const& value : {VariantValue(VariantValue::Map{}), VariantValue(VariantValue::Vector{})}) {
        EXPECT_FALSE(value.toBoolean());
        EXPECT_EQ(value.memberCount(), 0u);
        std::unique_ptr<Iterator> iterator(value.iterator());
        ASSERT_NE(iterator, nullptr);
        EXPECT_FALSE(iterator->valid());
    }
}

TEST(Value, StateAnswersNow)
{
    Karvolin::State state;
    long before = static_cast<long>(std::time(nullptr));
    VariantValue now = state.member("now", 3);
    long after = static_cast<long>(std::time(nullptr));
    ASSERT_TRUE(holds<Karvolin::NumericValue>(now));
    // The clock may tick between the calls, so the answer is bracketed by a reading before and one
    // after instead of compared with a single time.
    EXPECT_GE(now.toNumeric(), before);
    EXPECT_LE(now.toNumeric(), after);
    EXPECT_TRUE(isNull(state.member("NOW", 3)));
    // With a length of 2 the name is "no": it has to match in full and in case, neither shortened
    // nor extended as in "nowx".
    EXPECT_TRUE(isNull(state.member("now", 2)));
    EXPECT_TRUE(isNull(state.member("nowx", 4)));
    EXPECT_TRUE(isNull(state.member(size_t{0})));
    EXPECT_EQ(state.toString(), "");
}

} // namespace
