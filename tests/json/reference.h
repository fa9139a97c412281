#pragma once

// libfastjson's own tokener, which the JSON reader (json/reader.h) matches
// value for value: the outcome of reading a text the way Tokenizer read one
// with the library's tokener (two calls, the second a blank that completes
// a number the text ends with; the same texts for the same errors), and an
// exact account of a parsed value to compare outcomes by.
//
// Header only: the tests and the fuzz target share it.

#include "json/function.h"
#include "json/tokenizer.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace JsonTest::Reference {

// Every fact of a value the library lets a reader see, in one text: the
// type, a string's bytes (NULs and all), a number's written text and bits,
// an object's names in order with their values, an array's elements.
inline void describe(fjson_object* object, std::string& out)
{
    namespace function = Quillmere::JSON::function;
    switch (function::get_type(object)) {
    case fjson_type_null: out += "null"; return;
    case fjson_type_boolean: out += function::get_boolean(object) ? "true" : "false"; return;
    case fjson_type_int: out += "int " + std::to_string(function::get_int64(object)); return;
    case fjson_type_double: {
        double const value = function::get_double(object);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
        out += std::string("double ") + hex + " " + function::to_json_string(object);
        return;
    }
    case fjson_type_string: {
        size_t const size = function::get_string_len(object);
        out += "string " + std::to_string(size) + ":";
        out.append(function::get_string(object), size);
        return;
    }
    case fjson_type_array: {
        size_t const size = function::array_length(object);
        out += "array " + std::to_string(size) + " [";
        for (size_t i = 0; i < size; ++i) {
            describe(function::array_get_idx(object, static_cast<int>(i)), out);
            out += ",";
        }
        out += "]";
        return;
    }
    case fjson_type_object: {
        out += "object " + std::to_string(function::object_length(object)) + " {";
        fjson_object_iterator it = function::iter_begin(object);
        fjson_object_iterator const end = function::iter_end(object);
        while (!function::iter_equal(&it, &end)) {
            char const* const name = function::iter_peek_name(&it);
            out += std::to_string(std::strlen(name)) + ":" + name + "=";
            describe(function::iter_peek_value(&it), out);
            out += ",";
            function::iter_next(&it);
        }
        out += "}";
        return;
    }
    }
    out += "?";
}

inline std::string describe(Quillmere::JSON::Value const& value)
{
    std::string out;
    describe(value.pointer(), out);
    return out;
}

// What the library's tokener makes of the `size` bytes at `text` (no bound
// on their cost), read as Tokenizer::parse (or, when `strict`,
// Tokenizer::strict) reads a text: "value " and the value described, or
// "failure " and the text of the std::runtime_error it throws.
inline std::string read(char const* text, size_t size, bool strict)
{
    namespace function = Quillmere::JSON::function;
    if (text == nullptr || size == 0) return "value null";
    if (size > static_cast<size_t>(INT_MAX)) {
        return "failure JSON text of " + std::to_string(size) + " bytes is too long";
    }
    fjson_tokener* const tokener = function::tokener_new_ex(Quillmere::JSON::Tokenizer::maximumDepth);
    std::string value = "null";
    auto const failure = [tokener](std::string const& why) {
        function::tokener_free(tokener);
        return "failure " + why;
    };
    int const length = static_cast<int>(size);
    fjson_object* object = function::tokener_parse_ex(tokener, text, length);
    fjson_tokener_error state = function::tokener_get_error(tokener);
    if (object != nullptr) {
        if (state == fjson_tokener_success) {
            value.clear();
            describe(object, value);
        }
        function::put(object);
    }
    int const consumed = tokener->char_offset;
    if (state == fjson_tokener_error_depth) {
        return failure("JSON text nested too deeply at offset " + std::to_string(consumed));
    }
    if (state == fjson_tokener_continue) {
        if (consumed != length) return failure("extraneous characters at offset " + std::to_string(consumed));
        object = function::tokener_parse_ex(tokener, " ", 1);
        bool const complete = function::tokener_get_error(tokener) == fjson_tokener_success;
        if (object != nullptr) {
            if (complete) {
                value.clear();
                describe(object, value);
            }
            function::put(object);
        }
        bool blank = true;
        for (size_t i = 0; i < size; ++i) {
            blank = blank && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r');
        }
        if (strict && !complete && !blank) {
            return failure("unexpected end of JSON text at offset " + std::to_string(length));
        }
        function::tokener_free(tokener);
        return "value " + value;
    }
    if (consumed != length) return failure("extraneous characters at offset " + std::to_string(consumed));
    if (state != fjson_tokener_success) return failure(function::tokener_error_desc(state));
    function::tokener_free(tokener);
    return "value " + value;
}

} // namespace JsonTest::Reference
