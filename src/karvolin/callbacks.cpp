/*
 * Does the work that compiled template code asks for while a template runs, on values, names,
 * loops, modifiers and output that all hang off one Handler. Apart from the byte comparison, the
 * failure recorders and the regex release, the callbacks run their body through guarded(), which
 * skips it once the run has failed and records what it throws. Untyped pointers come in through
 * value(), list() or cursor(), and new values go out through the handler's manage(), so a result
 * of one callback can be the input of the next. A loop creates its iterator first and tests it
 * before reading key and value; a compiled regex is matched and then released by its caller. The
 * table at the end lists the callbacks in the order of the C struct.
 */
#include "karvolin/callbacks.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "karvolin/boundedregex.h"
#include "karvolin/data.h"
#include "karvolin/escaper.h"
#include "karvolin/handler.h"
#include "karvolin/iterator.h"
#include "karvolin/modifier.h"
#include "toolbox/budget.h"

namespace Karvolin::Internal {

namespace {

// Compiled code cannot take an exception: every callback runs its body
// through this, which turns whatever the body throws into the run's failure
// and hands `fallback` to the compiled code instead. Once the run has failed
// nothing more is done: the output is discarded anyway, loops end at their
// next test, and a text and its size cannot disagree.
template <class Result, class Body>
Result guarded(void* userdata, Result fallback, Body&& body) noexcept
{
    // The cast is unchecked: userdata must be the address of a live Handler, since even the
    // failed() test reads it.
    auto& handler = *static_cast<Handler*>(userdata);
    if (handler.failed()) return fallback;
    try {
        // Inside the try, so that an exception from counting the step fails the run just as one
        // from the body does.
        handler.step();
        return body(handler);
    } catch (std::bad_alloc const&) {
        // This clause stands before the one for std::exception, its base class, which would
        // otherwise take it and record the library's own text instead.
        handler.fail("Out of memory");
    } catch (std::exception const& exception) {
        handler.fail(exception.what());
    } catch (...) {
        handler.fail("Unknown exception");
    }
    // Reached after one of the catches above; the body's partial result, if it had one, is lost.
    return fallback;
}

// The form for callbacks without a result. It lends the body a dummy int, and the three arguments
// of the inner call select the overload above, so both forms share one failure path.
template <class Body>
void guarded(void* userdata, Body&& body) noexcept
{
    guarded(userdata, 0, [&](Handler& handler) {
        body(handler);
        return 0;
    });
}

// A value pointer from compiled code; null reads as a null value.
Value const& value(void const* pointer)
{
    // The result refers to the caller's value or to the shared _empty; nothing is copied and no
    // ownership changes hands.
    return pointer != nullptr ? *static_cast<Value const*>(pointer) : _empty;
}

// Null stays null here, unlike in value(): there is no shared list to append to, so callers test
// the pointer before using it.
std::vector<VariantValue>* list(void* parameters)
{
    return static_cast<std::vector<VariantValue>*>(parameters);
}

// Unwraps the run's iterator to the Karvolin::Iterator inside it. A null result stands for a loop
// with nothing to visit, so callers test it before valid().
Karvolin::Iterator* cursor(void* iterator)
{
    return iterator != nullptr ? static_cast<Iterator*>(iterator)->get() : nullptr;
}

// Whether the pattern matches anywhere in the subject. A match the matcher
// finds too complex counts as none; the request's budget running out fails
// the run.
int matches(BoundedRegex const& expression, std::string_view subject)
{
    try {
        return expression.search(subject) ? 1 : 0;
    } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
        // Passed on to guarded(), which records it as the run's failure. This clause comes first
        // so that the one below cannot turn an exhausted budget into a plain "no match".
        throw;
    } catch (std::runtime_error const&) {
        return 0;
    }
}

// 64-bit arithmetic that wraps around instead of overflowing.
long wrap(std::uint64_t result)
{
    // Reads the bits as a signed number: with a 64-bit long, the largest long plus 1 is 2^63 as
    // unsigned and comes back as the smallest long.
    return static_cast<long>(result);
}

// Whether the integer quotient a / b has no value: a zero divisor, or the
// smallest integer divided by -1, which overflows (and traps on x86).
bool undefinedQuotient(long a, long b)
{
    // The remainder shares this test, so the smallest integer modulo -1 has no value here either,
    // although its mathematical remainder is 0. An ordinary 7 / -1 passes and gives -7.
    return b == 0 || (b == -1 && a == std::numeric_limits<long>::min());
}

} // namespace

void karvolin_write(void* handler, char const* data, unsigned long size) noexcept
{
    guarded(handler, [&](Handler& h) {
        // The size test keeps a null data pointer, which may come with an empty text, away from
        // append().
        if (size > 0) h.output().append(data, size);
        h.spend(size);
    });
}

void karvolin_output(void* handler, void const* pointer, int escape) noexcept
{
    guarded(handler, [&](Handler& h) { h.outputValue(value(pointer), escape != 0); });
}

void karvolin_output_integer(void* handler, long number) noexcept
{
    guarded(handler, [&](Handler& h) {
        // The longest 64-bit number, -9223372036854775808, takes 20 characters, so the conversion
        // fits and its error code needs no test.
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        // to_chars writes no NUL; result.ptr is the end of the digits. For 42 it is buffer + 2, so
        // two characters are appended and two are charged.
        h.output().append(buffer, result.ptr);
        h.spend(static_cast<size_t>(result.ptr - buffer));
    });
}

void karvolin_output_boolean(void* handler, int flag) noexcept
{
    guarded(handler, [&](Handler& h) {
        h.output().append(flag != 0 ? "true" : "false");
        // The charge is the length of the word just written, 4 for "true" and 5 for "false".
        h.spend(flag != 0 ? 4 : 5);
    });
}

void karvolin_output_double(void* handler, double number) noexcept
{
    guarded(handler, [&](Handler& h) { h.outputDouble(number); });
}

void const* karvolin_member(void* handler, void const* pointer, char const* name, unsigned long size) noexcept
{
    // The fallback is &_empty and not null, so a chain of member lookups can go on after a failure
    // without testing each step.
    return guarded<void const*>(handler, &_empty, [&](Handler& h) {
        // Compiled libraries write an empty text as a null pointer.
        if (name == nullptr) return h.manage(value(pointer).member("", 0));
        return h.manage(value(pointer).member(name, size));
    });
}

void const* karvolin_member_at(void* handler, void const* pointer, unsigned long index) noexcept
{
    // The braces refuse a narrowing conversion: where size_t is smaller than unsigned long this
    // fails to compile instead of cutting the index short.
    return guarded<void const*>(handler, &_empty,
                                [&](Handler& h) { return h.manage(value(pointer).member(size_t{index})); });
}

void const* karvolin_member_at_value(void* handler, void const* pointer, void const* key) noexcept
{
    // The key goes through value() as well, so a null key pointer looks up the member for a null
    // value.
    return guarded<void const*>(handler, &_empty,
                                [&](Handler& h) { return h.manage(value(pointer).member(value(key))); });
}

void const* karvolin_transfer_integer(void* handler, long number) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) { return h.manage(VariantValue(number)); });
}

void const* karvolin_transfer_double(void* handler, double number) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) { return h.manage(VariantValue(number)); });
}

void const* karvolin_transfer_string(void* handler, char const* data, unsigned long size) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) {
        // A std::string may not be built from a null pointer, so null data becomes an empty text
        // and its size is ignored.
        return h.manage(VariantValue(std::string(data != nullptr ? data : "", data != nullptr ? size : 0)));
    });
}

void const* karvolin_transfer_boolean(void* handler, int flag) noexcept
{
    // The comparison yields a bool, so the new value is built from a boolean and not from the int
    // flag.
    return guarded<void const*>(handler, &_empty, [&](Handler& h) { return h.manage(VariantValue(flag != 0)); });
}

void const* karvolin_plus(void* handler, void const* a, void const* b) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) {
        Value const& left = value(a);
        Value const& right = value(b);
        // One operand that asks for floating point is enough to convert both.
        if (left.arithmeticFloat() || right.arithmeticFloat()) {
            // Converting the left side in its own statement fixes the order: within a single sum
            // the language leaves open which operand is converted first, and a conversion may fail
            // the run.
            double const x = left.toDouble();
            return h.manage(VariantValue(x + right.toDouble()));
        }
        // Unsigned overflow is defined to wrap while signed overflow is undefined, so the sum is
        // formed on unsigned operands and only the result is read as signed.
        std::uint64_t const x = static_cast<std::uint64_t>(left.toInteger());
        return h.manage(VariantValue(wrap(x + static_cast<std::uint64_t>(right.toInteger()))));
    });
}

void const* karvolin_minus(void* handler, void const* a, void const* b) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) {
        Value const& left = value(a);
        Value const& right = value(b);
        if (left.arithmeticFloat() || right.arithmeticFloat()) {
            double const x = left.toDouble();
            return h.manage(VariantValue(x - right.toDouble()));
        }
        // For 3 - 5 the unsigned difference is 2^64 - 2, which wrap() reads as -2.
        std::uint64_t const x = static_cast<std::uint64_t>(left.toInteger());
        return h.manage(VariantValue(wrap(x - static_cast<std::uint64_t>(right.toInteger()))));
    });
}

void const* karvolin_multiply(void* handler, void const* a, void const* b) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) {
        Value const& left = value(a);
        Value const& right = value(b);
        if (left.arithmeticFloat() || right.arithmeticFloat()) {
            double const x = left.toDouble();
            return h.manage(VariantValue(x * right.toDouble()));
        }
        // The low 64 bits of a product are the same for signed and unsigned factors: -2 * 3
        // becomes (2^64 - 2) * 3, whose low bits are 2^64 - 6, read as -6.
        std::uint64_t const x = static_cast<std::uint64_t>(left.toInteger());
        return h.manage(VariantValue(wrap(x * static_cast<std::uint64_t>(right.toInteger()))));
    });
}

void const* karvolin_divide(void* handler, void const* a, void const* b) noexcept
{
    // Null means that the quotient has no value, and the caller must turn it into a failure, as
    // karvolin_value_divide does. A run that has already failed gives &_empty instead, so that
    // helper does not replace the first message with its own. The return type is spelled out
    // because nullptr and a value pointer would not deduce to one type.
    return guarded<void const*>(handler, &_empty, [&](Handler& h) -> Value const* {
        Value const& left = value(a);
        Value const& right = value(b);
        if (left.arithmeticFloat() || right.arithmeticFloat()) {
            double const x = left.toDouble();
            double const y = right.toDouble();
            // Negative zero compares equal to 0.0 and is refused too; a NaN divisor does not and
            // is divided by as usual.
            if (y == 0.0) return nullptr;
            return h.manage(VariantValue(x / y));
        }
        long const x = left.toInteger();
        long const y = right.toInteger();
        // Tested before dividing, since the division itself may trap. The quotient is cut toward
        // zero: -7 / 2 gives -3.
        if (undefinedQuotient(x, y)) return nullptr;
        return h.manage(VariantValue(x / y));
    });
}

void const* karvolin_modulo(void* handler, void const* a, void const* b) noexcept
{
    // There is no floating-point branch: both operands are read as integers, so a divisor whose
    // integer reading is 0 gives null. The remainder takes the sign of the dividend: -7 % 3 is -1.
    return guarded<void const*>(handler, &_empty, [&](Handler& h) -> Value const* {
        long const x = value(a).toInteger();
        long const y = value(b).toInteger();
        if (undefinedQuotient(x, y)) return nullptr;
        return h.manage(VariantValue(x % y));
    });
}

void* karvolin_create_iterator(void* handler, void const* pointer) noexcept
{
    // After a failure this gives null, which the other iterator callbacks accept as a loop without
    // rounds.
    return guarded<void*>(handler, nullptr, [&](Handler& h) { return h.iterate(value(pointer)); });
}

int karvolin_valid_iterator(void* handler, void* iterator) noexcept
{
    return guarded(handler, 0, [&](Handler&) {
        Karvolin::Iterator const* inner = cursor(iterator);
        return inner != nullptr && inner->valid() ? 1 : 0;
    });
}

void const* karvolin_iterator_key(void* handler, void* iterator) noexcept
{
    // The key is taken over by the run at once, so that whatever the
    // compiled code does with it, it cannot leak.
    return guarded<void const*>(handler, &_empty, [&](Handler& h) -> Value const* {
        Karvolin::Iterator const* inner = cursor(iterator);
        // Validity is tested before the key is read, so asking past the last element gives a null
        // value instead of touching the iterator.
        if (inner == nullptr || !inner->valid()) return &_empty;
        return h.manage(inner->key());
    });
}

void const* karvolin_iterator_value(void* handler, void* iterator) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) -> Value const* {
        Karvolin::Iterator const* inner = cursor(iterator);
        if (inner == nullptr || !inner->valid()) return &_empty;
        return h.manage(inner->value());
    });
}

void karvolin_iterator_next(void* handler, void* iterator) noexcept
{
    guarded(handler, [&](Handler&) {
        Karvolin::Iterator* inner = cursor(iterator);
        // An iterator at its end stays there; a further call moves nothing.
        if (inner != nullptr && inner->valid()) inner->next();
    });
}

void const* karvolin_variable(void* handler, char const* name, unsigned long size) noexcept
{
    return guarded<void const*>(handler, &_empty, [&](Handler& h) -> Value const* {
        if (name == nullptr) return &_empty;
        // The run's own names are searched first, which is what lets an assignment shadow the
        // data. This lookup gets no size and relies on the NUL at the end of the name.
        if (Value const* local = h.local(name)) return local;
        // Returned without manage(), because a value found in the data belongs to the data.
        if (Value const* bound = h.data().value(name, size)) return bound;
        // Later reads of the name in this run find the same null value.
        Value const* null = h.manage(VariantValue());
        // The run is given the name's pointer, not a copy made here, so the text must stay valid
        // until the run ends.
        h.bind(name, null);
        return null;
    });
}

char const* karvolin_to_string(void* handler, void const* pointer) noexcept
{
    // The pointer is into the text the handler keeps for this value, so it outlives the call. A
    // text may hold NUL bytes, and code that needs its full length must take it from
    // karvolin_size.
    return guarded<char const*>(handler, "", [&](Handler& h) {
        return h.text(&value(pointer)).c_str();
    });
}

long karvolin_to_integer(void* handler, void const* pointer) noexcept
{
    return guarded(handler, 0L, [&](Handler&) { return value(pointer).toInteger(); });
}

double karvolin_to_double(void* handler, void const* pointer) noexcept
{
    // The type of the fallback fixes the result type: a plain 0 would make it int and cut 2.5 down
    // to 2.
    return guarded(handler, 0.0, [&](Handler&) { return value(pointer).toDouble(); });
}

int karvolin_to_boolean(void* handler, void const* pointer) noexcept
{
    return guarded(handler, 0, [&](Handler&) { return value(pointer).toBoolean() ? 1 : 0; });
}

unsigned long karvolin_size(void* handler, void const* pointer) noexcept
{
    // Reads the same kept text as karvolin_to_string, so pointer and size describe the same bytes.
    return guarded(handler, 0UL, [&](Handler& h) -> unsigned long { return h.text(&value(pointer)).size(); });
}

void* karvolin_modifier(void* handler, char const* name, unsigned long size) noexcept
{
    // The pointer loses its type here and karvolin_modify_variable casts it back unchecked, so
    // nothing but a result of this callback may be passed there as a modifier.
    return guarded<void*>(handler, nullptr, [&](Handler& h) { return h.data().modifier(name, size); });
}

void const* karvolin_modify_variable(void* handler, void const* pointer, void* modifier, void* parameters) noexcept
{
    // The fallback is the input itself: when the run has failed or the modifier throws, the caller
    // gets the unmodified value back.
    return guarded<void const*>(handler, pointer != nullptr ? pointer : &_empty, [&](Handler& h) -> Value const* {
        if (modifier == nullptr || pointer == nullptr) return pointer != nullptr ? static_cast<Value const*>(pointer) : &_empty;
        // Stands in for a null parameter list, so the modifier receives a reference either way. It
        // is const and shared by all runs.
        static std::vector<VariantValue> const none;
        std::vector<VariantValue> const& arguments = parameters != nullptr ? *list(parameters) : none;
        // A modifier reads its input and makes its result: both count.
        h.spend(Handler::textSize(value(pointer)));
        try {
            VariantValue result = static_cast<Modifier*>(modifier)->modify(value(pointer), arguments);
            // The result is charged before the run takes it over, so one that exceeds the budget
            // is dropped at once with the exception.
            h.spend(Handler::textSize(result));
            return h.manage(std::move(result));
        } catch (Modifier::NoModification const&) {
            // Modifiers decline on any failure, the request's budget running
            // out inside one included: that ends the run here.
            Quillmere::Toolbox::Budget::charge(Quillmere::Toolbox::Limit::steps, 0);
            // Reached when the empty charge above did not throw, which makes this a genuine
            // refusal by the modifier.
            return static_cast<Value const*>(pointer);
        }
    });
}

void karvolin_assign_integer(void* handler, char const* name, unsigned long, long number) noexcept
{
    guarded(handler, [&](Handler& h) {
        // The run takes ownership of the value first, then the name is bound to the managed
        // pointer. The size argument is unused since names end in a NUL.
        if (name != nullptr) h.bind(name, h.manage(VariantValue(number)));
    });
}

void karvolin_assign_double(void* handler, char const* name, unsigned long, double number) noexcept
{
    guarded(handler, [&](Handler& h) {
        if (name != nullptr) h.bind(name, h.manage(VariantValue(number)));
    });
}

void karvolin_assign_boolean(void* handler, char const* name, unsigned long, int flag) noexcept
{
    guarded(handler, [&](Handler& h) {
        if (name != nullptr) h.bind(name, h.manage(VariantValue(flag != 0)));
    });
}

void karvolin_assign_string(void* handler, char const* name, unsigned long, char const* data,
                            unsigned long datasize) noexcept
{
    guarded(handler, [&](Handler& h) {
        if (name == nullptr) return;
        // Built with an explicit size, so NUL bytes inside the text are kept.
        std::string text(data != nullptr ? data : "", data != nullptr ? datasize : 0);
        h.bind(name, h.manage(VariantValue(std::move(text))));
    });
}

void karvolin_assign(void* handler, char const* name, unsigned long, void const* pointer) noexcept
{
    // Every value a callback hands out already belongs to the run or to the
    // data, so binding it needs no ownership test.
    guarded(handler, [&](Handler& h) {
        if (name != nullptr) h.bind(name, static_cast<Value const*>(pointer));
    });
}

int karvolin_strcmp(void*, char const* a, unsigned long asize, char const* b, unsigned long bsize) noexcept
{
    // Every byte counts, a NUL byte included.
    unsigned long const shorter = asize < bsize ? asize : bsize;
    // Equal or empty prefixes give 0. With nothing to compare, memcmp is skipped, because an empty
    // text may come as a null pointer, which memcmp does not allow.
    int const result = shorter > 0 ? std::memcmp(a, b, shorter) : 0;
    if (result != 0) return result;
    // With equal prefixes the shorter text sorts first: for "ab" and "abc" two bytes are compared,
    // they match, and 2 < 3 gives -1.
    return asize < bsize ? -1 : asize > bsize ? 1 : 0;
}

void* karvolin_create_params(void* handler, unsigned long count) noexcept
{
    // A failure gives null, which the appends hand through unchanged and karvolin_modify_variable
    // reads as no parameters.
    return guarded<void*>(handler, nullptr, [&](Handler& h) { return h.parameters(count); });
}

void* karvolin_params_append_integer(void* handler, void* parameters, long number) noexcept
{
    // The list is its own fallback, so chained appends keep passing the same pointer even after
    // the run has failed.
    return guarded(handler, parameters, [&](Handler&) {
        if (parameters != nullptr) list(parameters)->emplace_back(number);
        return parameters;
    });
}

void* karvolin_params_append_double(void* handler, void* parameters, double number) noexcept
{
    return guarded(handler, parameters, [&](Handler&) {
        if (parameters != nullptr) list(parameters)->emplace_back(number);
        return parameters;
    });
}

void* karvolin_params_append_string(void* handler, void* parameters, char const* data, unsigned long size) noexcept
{
    return guarded(handler, parameters, [&](Handler&) {
        if (parameters != nullptr) {
            list(parameters)->emplace_back(std::string(data != nullptr ? data : "", data != nullptr ? size : 0));
        }
        return parameters;
    });
}

void* karvolin_params_append_boolean(void* handler, void* parameters, int flag) noexcept
{
    return guarded(handler, parameters, [&](Handler&) {
        // Appends a bool; the bare int flag would select a number instead of a boolean.
        if (parameters != nullptr) list(parameters)->emplace_back(flag != 0);
        return parameters;
    });
}

void karvolin_mark_failed(void* handler, char const* message) noexcept
{
    // Runs outside guarded(), so it counts no step and still records its message when the run has
    // failed before.
    static_cast<Handler*>(handler)->fail(message);
}

long karvolin_throw_exception(void* handler, char const* message) noexcept
{
    static_cast<Handler*>(handler)->fail(message);
    return 1;
}

void* karvolin_regex_compile(void* handler, char const* pattern, unsigned long size) noexcept
{
    return guarded<void*>(handler, nullptr, [&](Handler&) -> void* {
        try {
            // release() gives the expression to the compiled code, which must hand it to
            // karvolin_regex_release exactly once.
            return std::make_unique<BoundedRegex>(std::string_view(pattern, size)).release();
        } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
            throw;
        } catch (std::runtime_error const&) {
            // An invalid pattern does not fail the run here; null tells the caller to report it
            // through karvolin_regex_refused.
            return nullptr;
        }
    });
}

int karvolin_regex_match(void* handler, void* compiled, char const* subject, unsigned long size) noexcept
{
    return guarded(handler, 0, [&](Handler& h) {
        if (compiled == nullptr) return 0;
        // The matcher reads the subject; its work is charged as it goes.
        h.spend(size);
        return matches(*static_cast<BoundedRegex const*>(compiled), std::string_view(subject, size));
    });
}

// Runs without guarded(), because the expression must be freed even when the run failed during the
// match. A null pointer frees nothing.
void karvolin_regex_release(void*, void* compiled) noexcept
{
    // The one object compiled code owns, for the span of one match.
    std::unique_ptr<BoundedRegex> owned(static_cast<BoundedRegex*>(compiled));
}

void karvolin_regex_refused(void* handler, char const* message) noexcept
{
    auto& h = *static_cast<Handler*>(handler);
    // Compiling also gives null when the budget runs out, and that failure is already recorded;
    // the test keeps its message from being replaced by one about the pattern.
    if (!h.failed()) h.fail(message);
}

int karvolin_regex(void* handler, char const* subject, unsigned long subjectsize, char const* pattern,
                   unsigned long patternsize) noexcept
{
    return guarded(handler, 0, [&](Handler& h) {
        // Declared outside the try so that the search happens after it: a runtime_error while
        // matching then counts as no match in matches(), not as an invalid pattern. The expression
        // is freed on each way out, exceptions included.
        std::unique_ptr<BoundedRegex> compiled;
        try {
            compiled = std::make_unique<BoundedRegex>(
                pattern != nullptr ? std::string_view(pattern, patternsize) : std::string_view());
        } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
            throw;
        } catch (std::runtime_error const&) {
            // Unlike karvolin_regex_compile, this records the failure itself, since the caller
            // sees just a number and could not tell an invalid pattern from a missing match.
            h.fail("Invalid regular expression");
            return 0;
        }
        std::string_view const text = subject != nullptr ? std::string_view(subject, subjectsize) : std::string_view();
        // The subject's length is charged before the search starts, so a text beyond the budget is
        // not searched at all.
        h.spend(text.size());
        return matches(*compiled, text);
    });
}

// Filled by position, so the order must follow struct karvolin_callbacks exactly. Neighbours such
// as plus, minus and multiply share one signature, and swapping them would compile without
// complaint and give wrong results. The separate regex compile, match, release and refused
// functions have no slot; users of the table get the single regex call.
struct karvolin_callbacks const callbacks = {
    karvolin_write,
    karvolin_output,
    karvolin_output_integer,
    karvolin_output_boolean,
    karvolin_output_double,
    karvolin_member,
    karvolin_member_at,
    karvolin_member_at_value,
    karvolin_transfer_integer,
    karvolin_transfer_double,
    karvolin_transfer_string,
    karvolin_transfer_boolean,
    karvolin_plus,
    karvolin_minus,
    karvolin_multiply,
    karvolin_divide,
    karvolin_modulo,
    karvolin_create_iterator,
    karvolin_valid_iterator,
    karvolin_iterator_key,
    karvolin_iterator_value,
    karvolin_iterator_next,
    karvolin_variable,
    karvolin_to_string,
    karvolin_to_integer,
    karvolin_to_double,
    karvolin_to_boolean,
    karvolin_size,
    karvolin_modifier,
    karvolin_modify_variable,
    karvolin_assign_integer,
    karvolin_assign_double,
    karvolin_assign_boolean,
    karvolin_assign_string,
    karvolin_assign,
    karvolin_strcmp,
    karvolin_create_params,
    karvolin_params_append_integer,
    karvolin_params_append_double,
    karvolin_params_append_string,
    karvolin_params_append_boolean,
    karvolin_mark_failed,
    karvolin_throw_exception,
    karvolin_regex,
};

} // namespace Karvolin::Internal
