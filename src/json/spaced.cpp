#include "json/spaced.h"

#include "json/escape.h"
#include "json/function.h"

#include <json_object_private.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace Quillmere::JSON {

std::string_view libraryDouble(double value, char (&buffer)[40])
{
    int length = std::snprintf(buffer, sizeof buffer - 2, "%.17g", value);
    if (length < 0) length = 0;
    // The library marks every whole number as a double so, whatever its
    // digits say (1e+17.0, 2.5000000000000001e+300.0).
    if (std::trunc(value) == value) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return std::string_view(buffer, static_cast<size_t>(length));
}

namespace {

// The text of a double: the one it was read from, else the library's own
// form (`buffer` holds it then).
std::string_view doubleText(fjson_object* object, char (&buffer)[40])
{
    // The library keeps the text a double was read from beside its value;
    // reading it needs no text of the library's to be made.
    if (char const* source = object->o.c_double.source) return source;
    double const value = function::get_double(object);
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return libraryDouble(value, buffer);
}

// One container open on the walk's stack: an array at `index`, or an
// object at `member`.
struct Open {
    fjson_object* object;
    bool array;
    size_t index;
    size_t count;
    fjson_object_iterator member;
    fjson_object_iterator end;
};

// Walks `value` in the order of its text, telling `sink` each piece:
// put(text) for punctuation, numbers and words, quoted(text) for names and
// strings. A sink's put() and quoted() return false to stop the walk.
template <typename Sink>
void walk(Value const& value, Sink& sink)
{
    std::vector<Open> stack;
    fjson_object* next = value.pointer();
    char number[40];
    for (;;) {
        // The value `next`: a scalar is written whole, a container opened.
        bool more = true;
        switch (next == nullptr ? fjson_type_null : function::get_type(next)) {
        case fjson_type_null: more = sink.put("null"); break;
        case fjson_type_boolean: more = sink.put(function::get_boolean(next) ? "true" : "false"); break;
        case fjson_type_int: {
            int const length = std::snprintf(number, sizeof number, "%" PRId64, function::get_int64(next));
            more = sink.put(std::string_view(number, static_cast<size_t>(length)));
            break;
        }
        case fjson_type_double: more = sink.put(doubleText(next, number)); break;
        case fjson_type_string:
            // Up to its first NUL, where the library's writer stops too.
            more = sink.quoted(std::string_view(function::get_string(next)));
            break;
        case fjson_type_array:
            stack.push_back(Open{next, true, 0, function::array_length(next), {}, {}});
            more = sink.put("[");
            break;
        case fjson_type_object:
            stack.push_back(
                Open{next, false, 0, 0, function::iter_begin(next), function::iter_end(next)});
            more = sink.put("{");
            break;
        }
        if (!more) return;
        // The next value, closing the containers that have none left.
        next = nullptr;
        for (;;) {
            if (stack.empty()) return;
            Open& open = stack.back();
            bool const first = open.array ? open.index == 0 : open.count == 0;
            bool const left = open.array ? open.index < open.count : !function::iter_equal(&open.member, &open.end);
            if (!left) {
                // Empty or not, a blank goes before the bracket.
                if (!sink.put(open.array ? " ]" : " }")) return;
                stack.pop_back();
                continue;
            }
            if (!sink.put(first ? " " : ", ")) return;
            if (open.array) {
                next = function::array_get_idx(open.object, static_cast<int>(open.index++));
            } else {
                char const* name = function::iter_peek_name(&open.member);
                next = function::iter_peek_value(&open.member);
                function::iter_next(&open.member);
                ++open.count;
                if (!sink.quoted(name) || !sink.put(": ")) return;
            }
            break;
        }
    }
}

// Counts the text, stopping once past `stop`.
struct Measure {
    uint64_t size = 0;
    uint64_t stop;
    bool put(std::string_view text)
    {
        size += text.size();
        return size <= stop;
    }
    bool quoted(std::string_view text)
    {
        size += quotedSize(text);
        return size <= stop;
    }
};

// Appends the text to a string.
struct Write {
    std::string& out;
    bool put(std::string_view text)
    {
        out.append(text);
        return true;
    }
    bool quoted(std::string_view text)
    {
        appendQuoted(out, text);
        return true;
    }
};

} // namespace

uint64_t spacedSize(Value const& value, uint64_t stop)
{
    Measure measure{0, stop};
    walk(value, measure);
    return measure.size;
}

void appendSpaced(std::string& out, Value const& value)
{
    Write write{out};
    walk(value, write);
}

} // namespace Quillmere::JSON
