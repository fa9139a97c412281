// The run-time callbacks and the run handler, called the way compiled
// template code calls them.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/callbacks.h"
#include "karvolin/data.h"
#include "karvolin/escaper.h"
#include "karvolin/handler.h"
#include "karvolin/jitexception.h"
#include "karvolin/modifier.h"
#include "karvolin/value.h"

namespace {

namespace K = Karvolin::Internal;
using Karvolin::Data;
using Karvolin::Value;
using Karvolin::VariantValue;

// A handler over its own data with the html escaper.
class Run : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so bindings, output and a recorded failure do not
    // carry over from one test to the next.
    Run() : handler(data, K::Escaper::get("html")) {}

    // Compiled code hands the run to the callbacks as an untyped pointer; the tests pass the
    // handler's address in the same form.
    void* h() { return &handler; }

    // Callbacks return values as untyped pointers too, so the cast is needed before a result can
    // be read.
    Value const* value(void const* pointer) { return static_cast<Value const*>(pointer); }

    // Must stay declared above the handler: members are initialised in declaration order, and the
    // handler is constructed over this object. Tests bind names here after construction, and the
    // handler still finds them.
    Data data;
    K::Handler handler;
};

TEST_F(Run, UndefinedVariableIsOneNullValuePerRun)
{
    // Nothing is bound to the name yet, but the read gives a value with empty text instead of a
    // null pointer.
    void const* first = K::karvolin_variable(h(), "late", 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(value(first)->toString(), "");
    // The second read finds the run's own binding, not the data's.
    data.assign("late", VariantValue("now bound"));
    EXPECT_EQ(K::karvolin_variable(h(), "late", 4), first);
    // A second run over the same data does see the new binding, which shows that the assignment
    // took effect and that only the first run holds on to its earlier answer.
    K::Handler other(data, K::Escaper::get("raw"));
    EXPECT_EQ(value(K::karvolin_variable(&other, "late", 4))->toString(), "now bound");
}

TEST_F(Run, AssignmentsShadowTheData)
{
    data.assign("name", VariantValue("Ada"));
    static char const name[] = "name";
    K::karvolin_assign_string(h(), name, 4, "Bob", 3);
    EXPECT_EQ(value(K::karvolin_variable(h(), name, 4))->toString(), "Bob");
    // A later assignment in the same run replaces the earlier one, even with another type: "Bob"
    // becomes -3.
    K::karvolin_assign_integer(h(), name, 4, -3);
    EXPECT_EQ(value(K::karvolin_variable(h(), name, 4))->toInteger(), -3);
    // Assigning null still shadows: the name now reads as the shared empty value and does not fall
    // back to "Ada" from the data.
    K::karvolin_assign(h(), name, 4, nullptr);
    EXPECT_EQ(K::karvolin_variable(h(), name, 4), &K::_empty);
    EXPECT_EQ(value(data.value("name", 4))->toString(), "Ada");
}

TEST_F(Run, ArithmeticOnValues)
{
    void const* one = K::karvolin_transfer_integer(h(), 1);
    void const* half = K::karvolin_transfer_double(h(), 0.5);
    void const* a = K::karvolin_transfer_string(h(), "1.5", 3);
    void const* b = K::karvolin_transfer_string(h(), "2.5", 3);
    void const* seven = K::karvolin_transfer_integer(h(), 7);
    void const* zero = K::karvolin_transfer_integer(h(), 0);
    void const* largest = K::karvolin_transfer_integer(h(), std::numeric_limits<long>::max());
    void const* smallest = K::karvolin_transfer_integer(h(), std::numeric_limits<long>::min());
    void const* minusOne = K::karvolin_transfer_integer(h(), -1);

    // One floating point operand is enough to make the result floating point: 1 + 0.5 gives 1.5.
    void const* sum = K::karvolin_plus(h(), one, half);
    EXPECT_TRUE(value(sum)->arithmeticFloat());
    EXPECT_EQ(value(sum)->toDouble(), 1.5);
    // Neither text asks for floating point: 1 + 2.
    sum = K::karvolin_plus(h(), a, b);
    EXPECT_FALSE(value(sum)->arithmeticFloat());
    EXPECT_EQ(value(sum)->toString(), "3");
    EXPECT_EQ(value(K::karvolin_minus(h(), seven, one))->toInteger(), 6);
    // The integer may stand on either side of the mix: 7 * 0.5 gives 3.5.
    EXPECT_EQ(value(K::karvolin_multiply(h(), seven, half))->toString(), "3.5");
    // Integers wrap around.
    EXPECT_EQ(value(K::karvolin_plus(h(), largest, one))->toInteger(), std::numeric_limits<long>::min());
    // The exact product, the largest long plus one, does not fit in a long, so it wraps back to
    // the smallest.
    EXPECT_EQ(value(K::karvolin_multiply(h(), smallest, minusOne))->toInteger(), std::numeric_limits<long>::min());

    // Integer division drops the fraction: 7 / 2 gives 3, not 3.5.
    EXPECT_EQ(value(K::karvolin_divide(h(), seven, K::karvolin_transfer_integer(h(), 2)))->toInteger(), 3);
    // A division that has no result returns null, so the caller has to test the pointer before
    // using it.
    EXPECT_EQ(K::karvolin_divide(h(), seven, zero), nullptr);
    // A floating point dividend changes nothing here: 7.0 over zero is null too, not infinity.
    EXPECT_EQ(K::karvolin_divide(h(), K::karvolin_transfer_double(h(), 7.0), zero), nullptr);
    // Unlike multiplication, this overflow does not wrap. The quotient does not fit in a long, and
    // the machine's own division may trap on it.
    EXPECT_EQ(K::karvolin_divide(h(), smallest, minusOne), nullptr);
    EXPECT_EQ(value(K::karvolin_modulo(h(), seven, K::karvolin_transfer_integer(h(), 3)))->toInteger(), 1);
    EXPECT_EQ(K::karvolin_modulo(h(), seven, zero), nullptr);
    // Refused like the division, although the mathematical remainder would be 0.
    EXPECT_EQ(K::karvolin_modulo(h(), smallest, minusOne), nullptr);
    // None of the null results above marks the run as failed; reporting the error is left to the
    // caller.
    EXPECT_FALSE(handler.failed());
}

TEST_F(Run, OutputForms)
{
    // Doubles are written in a short form: 2.0 loses its point and becomes "2", and a third stops
    // after five digits as "0.33333".
    K::karvolin_output_double(h(), 1.5);
    K::karvolin_write(h(), " ", 1);
    K::karvolin_output_double(h(), 2.0);
    K::karvolin_write(h(), " ", 1);
    K::karvolin_output_double(h(), 0.1);
    K::karvolin_write(h(), " ", 1);
    K::karvolin_output_double(h(), 1.0 / 3.0);
    K::karvolin_write(h(), " ", 1);
    K::karvolin_output_boolean(h(), 1);
    K::karvolin_output_boolean(h(), 0);
    K::karvolin_output_integer(h(), -42);
    K::karvolin_write(h(), " ", 1);
    void const* text = K::karvolin_transfer_string(h(), "a<b", 3);
    // The last argument chooses escaping: 1 sends the text through the run's html escaper, giving
    // "a&lt;b", and 0 writes "a<b" as it is.
    K::karvolin_output(h(), text, 1);
    K::karvolin_output(h(), text, 0);
    EXPECT_EQ(handler.output(), "1.5 2 0.1 0.33333 truefalse-42 a&lt;ba<b");
}

TEST_F(Run, MembersAreNeverNull)
{
    data.assign("list", VariantValue(VariantValue::Vector{"a", "b"}));
    void const* list = K::karvolin_variable(h(), "list", 4);
    EXPECT_EQ(value(K::karvolin_member_at(h(), list, 1))->toString(), "b");
    // Index 9 lies past the two elements, yet the result is a value with empty text, so it can be
    // passed to a further callback without a null check.
    void const* missing = K::karvolin_member_at(h(), list, 9);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(value(missing)->toString(), "");
    // A numeric text works as an index into a list: "0" finds the first element.
    EXPECT_EQ(value(K::karvolin_member(h(), list, "0", 1))->toString(), "a");
    // A boolean key is read as a number, so true selects index 1.
    EXPECT_EQ(value(K::karvolin_member_at_value(h(), list, K::karvolin_transfer_boolean(h(), 1)))->toString(), "b");
    // Compiled libraries write an empty name as a null pointer: it names
    // the member "" all the same.
    data.assign("map", VariantValue(VariantValue::Map{{"", "blank"}}));
    void const* map = K::karvolin_variable(h(), "map", 3);
    EXPECT_EQ(value(K::karvolin_member(h(), map, nullptr, 0))->toString(), "blank");
    EXPECT_EQ(value(K::karvolin_member(h(), map, "", 0))->toString(), "blank");
}

// Declines by throwing NoModification, which the run takes as "keep the input", not as a failure.
class Declining : public Karvolin::Modifier {
public:
    Karvolin::VariantValue modify(Value const&, std::vector<VariantValue> const&) override
    {
        throw NoModification();
    }
};

// Throws an ordinary exception, whose text the run is expected to record as its failure.
class Failing : public Karvolin::Modifier {
public:
    Karvolin::VariantValue modify(Value const&, std::vector<VariantValue> const&) override
    {
        throw std::runtime_error("modifier broke");
    }
};

// Appends the text of each parameter after a comma, so that one result shows the number, order and
// text forms of the parameters it received.
class Joining : public Karvolin::Modifier {
public:
    Karvolin::VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override
    {
        std::string result = input.toString();
        for (auto const& parameter : parameters) {
            result += ',';
            result += parameter.toString();
        }
        return VariantValue(result);
    }
};

TEST_F(Run, Modifiers)
{
    Declining declining;
    Joining joining;
    data.modifier("declining", &declining).modifier("joining", &joining);
    void const* input = K::karvolin_transfer_string(h(), "x", 1);

    // Compared by pointer: declining returns the very same value, not a copy of it.
    EXPECT_EQ(K::karvolin_modify_variable(h(), input, K::karvolin_modifier(h(), "declining", 9), nullptr), input);
    EXPECT_EQ(K::karvolin_modifier(h(), "unknown", 7), nullptr);
    // A null modifier, which is what the lookup of an unknown name gives, leaves the input as it
    // is.
    EXPECT_EQ(K::karvolin_modify_variable(h(), input, nullptr, nullptr), input);

    // Each append returns the list to use from then on, so its result has to be carried into the
    // next call, as the nested calls of compiled code do.
    void* list = K::karvolin_create_params(h(), 4);
    list = K::karvolin_params_append_integer(h(), list, 5);
    list = K::karvolin_params_append_double(h(), list, 1.5);
    list = K::karvolin_params_append_string(h(), list, "s", 1);
    list = K::karvolin_params_append_boolean(h(), list, 1);
    void const* joined = K::karvolin_modify_variable(h(), input, K::karvolin_modifier(h(), "joining", 7), list);
    EXPECT_EQ(value(joined)->toString(), "x,5,1.5,s,true");
    // A null list means no parameters, the form compiled code uses for a modifier without
    // arguments.
    EXPECT_EQ(value(K::karvolin_modify_variable(h(), input, K::karvolin_modifier(h(), "joining", 7), nullptr))->toString(),
              "x");
    EXPECT_FALSE(handler.failed());
}

TEST_F(Run, ByteStringComparison)
{
    EXPECT_LT(K::karvolin_strcmp(h(), "ab", 2, "abc", 3), 0);
    EXPECT_GT(K::karvolin_strcmp(h(), "abc", 3, "ab", 2), 0);
    EXPECT_EQ(K::karvolin_strcmp(h(), "abc", 3, "abc", 3), 0);
    // A null pointer with length 0 equals the empty text; the generated C code writes empty
    // literals that way.
    EXPECT_EQ(K::karvolin_strcmp(h(), nullptr, 0, "", 0), 0);
    // Bytes after a NUL byte count too.
    EXPECT_LT(K::karvolin_strcmp(h(), "x\0y", 3, "x\0z", 3), 0);
    // The C library's strcmp would stop at the NUL and call these equal; here the lengths 2 and 3
    // decide.
    EXPECT_LT(K::karvolin_strcmp(h(), "x\0", 2, "x\0z", 3), 0);
}

TEST_F(Run, TextFormIsReadOncePerValue)
{
    int calls = 0;
    // Counts its own runs. If the text and the size came from separate runs, the length could
    // belong to another text, so the three reads below must cost one call.
    data.callback("counted", [&calls] { ++calls; return VariantValue("abc"); }, false);
    void const* counted = K::karvolin_variable(h(), "counted", 7);
    EXPECT_STREQ(K::karvolin_to_string(h(), counted), "abc");
    EXPECT_EQ(K::karvolin_size(h(), counted), 3U);
    EXPECT_STREQ(K::karvolin_to_string(h(), counted), "abc");
    EXPECT_EQ(calls, 1);
}

TEST_F(Run, Iterators)
{
    // Inserted as b, a but walked as a, b: the map is iterated in key order.
    data.assign("map", VariantValue(VariantValue::Map{{"b", 2}, {"a", 1}}));
    void* iterator = K::karvolin_create_iterator(h(), K::karvolin_variable(h(), "map", 3));
    std::string walked;
    while (K::karvolin_valid_iterator(h(), iterator)) {
        walked += value(K::karvolin_iterator_key(h(), iterator))->toString();
        walked += value(K::karvolin_iterator_value(h(), iterator))->toString();
        K::karvolin_iterator_next(h(), iterator);
    }
    EXPECT_EQ(walked, "a1b2");
    // Past the end, and over a scalar, nothing is there.
    EXPECT_EQ(K::karvolin_iterator_key(h(), iterator), &K::_empty);
    // A scalar still gets an iterator, one that is invalid from the start, so a loop over it runs
    // zero times. Advancing it does no harm.
    void* scalar = K::karvolin_create_iterator(h(), K::karvolin_transfer_integer(h(), 3));
    EXPECT_EQ(K::karvolin_valid_iterator(h(), scalar), 0);
    K::karvolin_iterator_next(h(), scalar);
    EXPECT_EQ(K::karvolin_iterator_value(h(), scalar), &K::_empty);
}

TEST_F(Run, RegularExpressions)
{
    // A pattern that does not compile gives null and, as the last check shows, leaves the run
    // unfailed.
    EXPECT_EQ(K::karvolin_regex_compile(h(), "(", 1), nullptr);
    void* compiled = K::karvolin_regex_compile(h(), "b+", 2);
    ASSERT_NE(compiled, nullptr);
    // The pattern may match anywhere in the subject: "b+" finds "bb" inside "abbc".
    EXPECT_EQ(K::karvolin_regex_match(h(), compiled, "abbc", 4), 1);
    EXPECT_EQ(K::karvolin_regex_match(h(), compiled, "ac", 2), 0);
    K::karvolin_regex_release(h(), compiled);
    // Null is accepted, so the result of a failed compile can be released like any other.
    K::karvolin_regex_release(h(), nullptr);
    EXPECT_FALSE(handler.failed());
}

TEST_F(Run, FailuresAreRecordedNotThrown)
{
    Failing failing;
    data.modifier("failing", &failing);
    K::karvolin_write(h(), "kept", 4);
    void const* input = K::karvolin_transfer_string(h(), "x", 1);
    void const* result = K::karvolin_modify_variable(h(), input, K::karvolin_modifier(h(), "failing", 7), nullptr);
    // The input comes back in place of a result, so the surrounding expression still has a value
    // to work on.
    EXPECT_EQ(result, input);
    EXPECT_EQ(handler.failure(), "modifier broke");
    // Once failed, the run does nothing more.
    K::karvolin_write(h(), "dropped", 7);
    // The value "x" has one byte, but a failed run answers 0 without reading it.
    EXPECT_EQ(K::karvolin_size(h(), input), 0U);
    EXPECT_EQ(handler.output(), "kept");
    // A later failure replaces the earlier text.
    K::karvolin_mark_failed(h(), "Division by zero");
    K::karvolin_mark_failed(h(), "Invalid regular expression");
    EXPECT_EQ(handler.failure(), "Invalid regular expression");
}

// No exception may cross the C frames of a compiled library: the failure
// is recorded, and the result is a divisor that cannot trap.
TEST_F(Run, ThrowExceptionRecordsTheFailure)
{
    EXPECT_EQ(K::karvolin_throw_exception(h(), "Zero division error"), 1);
    EXPECT_EQ(handler.failure(), "Zero division error");
}

TEST_F(Run, RegularExpressionMember)
{
    // This member compiles and matches in one call. It returns 1 or 0, and unlike
    // karvolin_regex_compile it records a bad pattern as the run's failure.
    EXPECT_EQ(K::callbacks.regex(h(), "abbc", 4, "ab+c", 4), 1);
    EXPECT_EQ(K::callbacks.regex(h(), "ac", 2, "ab+c", 4), 0);
    // Every byte of the subject counts, past a NUL too.
    EXPECT_EQ(K::callbacks.regex(h(), "a\0b", 3, "b", 1), 1);
    // Null with length 0 stands for empty text on both sides, and an empty pattern matches an
    // empty subject.
    EXPECT_EQ(K::callbacks.regex(h(), nullptr, 0, nullptr, 0), 1);
    EXPECT_FALSE(handler.failed());
    EXPECT_EQ(K::callbacks.regex(h(), "x", 1, "(", 1), 0);
    EXPECT_EQ(handler.failure(), "Invalid regular expression");
}

TEST_F(Run, RegularExpressionMemberKeepsAnEarlierFailure)
{
    K::karvolin_mark_failed(h(), "Division by zero");
    // The bad pattern still counts as no match, but its message does not replace the first one, as
    // a direct karvolin_mark_failed would.
    EXPECT_EQ(K::callbacks.regex(h(), "x", 1, "(", 1), 0);
    EXPECT_EQ(handler.failure(), "Division by zero");
}

TEST(Callbacks, TableOrder)
{
    EXPECT_EQ(K::callbacks.write, &K::karvolin_write);
    EXPECT_EQ(K::callbacks.member_at_value, &K::karvolin_member_at_value);
    EXPECT_EQ(K::callbacks.iterator_next, &K::karvolin_iterator_next);
    EXPECT_EQ(K::callbacks.modify_variable, &K::karvolin_modify_variable);
    EXPECT_EQ(K::callbacks.strcmp, &K::karvolin_strcmp);
    EXPECT_EQ(K::callbacks.throw_exception, &K::karvolin_throw_exception);
    EXPECT_EQ(K::callbacks.regex, &K::karvolin_regex);
    // Compiled libraries reach the callbacks by their place in this struct, so adding or removing
    // a member changes the layout they rely on. The size check makes such a change visible.
    EXPECT_EQ(sizeof(struct karvolin_callbacks), 44 * sizeof(void (*)()));
}

TEST(JitException, Messages)
{
    struct Expectation {
        int code;
        char const* message;
    };
    // Codes from 1 down to -9 have texts of their own; the last two rows lie just below and far
    // above that range and get the message that carries the number.
    Expectation const expectations[] = {
        {1, "Uhm, success?"},
        {0, "Overflow during checked arithmetic operation"},
        {-1, "Arithmetic exception (dividing the minimum integer by -1)"},
        {-2, "Division by zero"},
        {-3, "Error during function compilation"},
        {-4, "Out of memory"},
        {-5, "Null pointer dereferenced"},
        {-6, "Null function pointer called"},
        {-7, "Nested function called from non-nested context"},
        {-8, "Array index out of bounds"},
        {-9, "Undefined label"},
        {-10, "Unknown exception -10"},
        {42, "Unknown exception 42"},
    };
    for (Expectation const& expectation : expectations) {
        // The exception is a temporary, and what() is compared within the same expression, while
        // it still exists.
        EXPECT_STREQ(K::JitException(expectation.code).what(), expectation.message);
    }
}

} // namespace
