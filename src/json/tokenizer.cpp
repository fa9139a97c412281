#include "json/tokenizer.h"

#include "json/function.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace Quillmere::JSON {

namespace {

[[noreturn]] void extraneous(int offset)
{
    throw std::runtime_error("extraneous characters at offset " + std::to_string(offset));
}

[[noreturn]] void unfinished(int offset)
{
    throw std::runtime_error("unexpected end of JSON text at offset " + std::to_string(offset));
}

// Whether the text holds JSON white space only, so that no value was begun.
bool blank(char const* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    }
    return true;
}

} // namespace

Tokenizer::Tokenizer() : _tokener(function::tokener_new())
{
    if (_tokener == nullptr) throw std::bad_alloc();
}

Tokenizer::~Tokenizer() { function::tokener_free(_tokener); }

Value Tokenizer::parse(char const* text, size_t size) { return read(text, size, false); }

Value Tokenizer::strict(char const* text, size_t size) { return read(text, size, true); }

Value Tokenizer::read(char const* text, size_t size, bool strict)
{
    // An empty text is empty: nothing is read past the caller's bytes.
    if (text == nullptr || size == 0) return Value();
    // The library counts in int; a longer text is refused, never cut short.
    if (size > static_cast<size_t>(INT_MAX)) throw std::runtime_error("JSON text of " + std::to_string(size) + " bytes is too long");

    int length = static_cast<int>(size);
    Value value;
    fjson_object* object = function::tokener_parse_ex(_tokener, text, length);
    fjson_tokener_error state = function::tokener_get_error(_tokener);
    // The parse result comes with a reference for us.
    if (object != nullptr) {
        Value parsed(object);
        function::put(object);
        if (state == fjson_tokener_success) value = std::move(parsed);
    }
    int consumed = _tokener->char_offset;

    if (state == fjson_tokener_continue) {
        if (consumed != length) extraneous(consumed);
        // A value that only the end of the text left open (a bare number)
        // is completed by one blank; anything still open stays null, or,
        // in the strict form, is refused unless the text held no value at
        // all.
        object = function::tokener_parse_ex(_tokener, " ", 1);
        // JSON null is complete without an object.
        bool const complete = function::tokener_get_error(_tokener) == fjson_tokener_success;
        if (object != nullptr) {
            Value parsed(object);
            function::put(object);
            if (complete) value = std::move(parsed);
        }
        if (strict && !complete && !blank(text, size)) unfinished(length);
        return value;
    }
    if (consumed != length) extraneous(consumed);
    if (state != fjson_tokener_success) throw std::runtime_error(function::tokener_error_desc(state));
    return value;
}

} // namespace Quillmere::JSON
