/*
 * Checks the forwarders in the function namespace on raw fjson_object pointers taken from Value
 * handles. Refused calls must return a neutral result (0, -1, false or null) and leave their
 * target as it was. The array edits run in sequence on one list, so each expected text builds on
 * the edit before it. Results are compared mainly through the list's spaced JSON text.
 */
#include "json/function.h"
#include "json/parsed.h"

#include <gtest/gtest.h>

namespace function = Quillmere::JSON::function;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;

namespace {

// The bare library crashes or reads outside the array for these calls; the
// forwarders answer with nothing. The address sanitizer also checks that
// values handed over to a refused call are released.
TEST(Function, WrongKindsAndIndicesAreRefused)
{
    Value number(5);
    Value list = Parsed("[1,2]");
    // Starts out non-null, so the null check after the failed lookup proves that the lookup
    // cleared it.
    fjson_object* out = number.pointer();

    EXPECT_EQ(function::array_length(nullptr), 0u);
    EXPECT_EQ(function::array_length(number.pointer()), 0u);
    EXPECT_EQ(function::object_length(nullptr), 0u);
    EXPECT_EQ(function::object_length(number.pointer()), 0u);
    EXPECT_FALSE(function::object_get_ex(number.pointer(), "a", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(function::object_get_ex(nullptr, "a", nullptr));
    function::object_del(nullptr, "a");
    function::object_del(number.pointer(), "a");
    function::object_add(number.pointer(), "a", function::new_int(1));
    EXPECT_EQ(function::array_put_idx(number.pointer(), 0, function::new_int(1)), -1);
    EXPECT_EQ(function::array_put_idx(list.pointer(), -1, function::new_int(1)), -1);
    EXPECT_EQ(function::array_add_idx(nullptr, 0, function::new_int(1)), -1);
    EXPECT_EQ(function::array_get_idx(list.pointer(), -1), nullptr);
    // Index 2 equals the length of [1,2], the first position past the end.
    EXPECT_EQ(function::array_get_idx(list.pointer(), 2), nullptr);
    EXPECT_EQ(function::array_get_idx(number.pointer(), 0), nullptr);
    function::array_del_idx(list.pointer(), 2);
    function::array_del_idx(list.pointer(), -1);
    function::array_del_idx(number.pointer(), 0);
    // Equal iterators make a loop over a null object run zero times.
    fjson_object_iterator begin = function::iter_begin(nullptr);
    fjson_object_iterator end = function::iter_end(nullptr);
    EXPECT_TRUE(function::iter_equal(&begin, &end));
    // The refused put and deletes above must have left both elements in place.
    EXPECT_STREQ(list.json(), "[ 1, 2 ]");
    EXPECT_STREQ(function::to_json_string(nullptr), "null");
}

TEST(Function, ArrayEditing)
{
    Value list = Parsed(R"(["a","b","c"])");
    EXPECT_EQ(function::array_add_idx(list.pointer(), 1, function::new_string("x")), 0);
    EXPECT_STREQ(list.json(), "[ \"a\", \"x\", \"b\", \"c\" ]");
    EXPECT_EQ(function::array_add_idx(list.pointer(), 0, function::new_int(0)), 0);
    EXPECT_STREQ(list.json(), "[ 0, \"a\", \"x\", \"b\", \"c\" ]");
    // The list has five elements, so adding at 7 fills positions 5 and 6 with null first.
    EXPECT_EQ(function::array_add_idx(list.pointer(), 7, function::new_int(7)), 0);
    EXPECT_STREQ(list.json(), "[ 0, \"a\", \"x\", \"b\", \"c\", null, null, 7 ]");
    function::array_del_idx(list.pointer(), 1);
    EXPECT_STREQ(list.json(), "[ 0, \"x\", \"b\", \"c\", null, null, 7 ]");
    // Unlike an add, a put replaces the element: 0 becomes true and the length stays 7.
    EXPECT_EQ(function::array_put_idx(list.pointer(), 0, function::new_boolean(true)), 0);
    EXPECT_STREQ(list.json(), "[ true, \"x\", \"b\", \"c\", null, null, 7 ]");

    // Elements that moved are still shared with outside handles.
    Value kept = list[2];
    // A null pointer is inserted as a JSON null at the front, which moves "b" from index 2 to 3.
    function::array_add_idx(list.pointer(), 0, nullptr);
    EXPECT_EQ(list[3].pointer(), kept.pointer());
    EXPECT_STREQ(kept.c_str(), "b");
}

TEST(Function, LookupLendsTheMember)
{
    Value doc = Parsed(R"({"html":"<p>","n":null})");
    fjson_object* out = nullptr;
    ASSERT_TRUE(function::object_get_ex(doc.pointer(), "html", &out));
    EXPECT_STREQ(Value(out).c_str(), "<p>");
    // A member holding null is found, yet its pointer is null: only the returned true tells it
    // from a missing member.
    EXPECT_TRUE(function::object_get_ex(doc.pointer(), "n", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(function::available());
}

} // namespace
