#include "dns/spfmacro.h"

#include "toolbox/ascii.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Dns::Spf2::Macro {

namespace {

// Larger digit transformers are refused; every domain has far fewer labels.
constexpr size_t maximumDigits = 128;

using Toolbox::Ascii::isDigit;
using Toolbox::Ascii::lower;

bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

struct Fields {
    size_t size = 2;
    size_t digits = 0;
    bool reverse = false;
    size_t delimiters = 0;
    char letter = '%';
    bool escaped = false;
};

// Reads the macro-expand at `text` into `fields`; returns null when it is
// valid, else the error text. Only the expand's own characters are read, so
// a caller trying many candidates stays linear; `explainError` asks for the
// exact error, which for a malformed expand means looking for a closing
// brace further on (the error then ends the parse anyway).
char const* scan(char const* text, bool explain, Fields& fields, bool explainError)
{
    if (text[0] != '%') return "invalid opening bracket for macro";
    char next = text[1];
    if (next == '%' || next == '_' || next == '-') {
        fields.size = 2;
        fields.letter = next;
        return nullptr;
    }
    if (next != '{') return "invalid opening bracket for macro";
    auto unless = [&](char const* error) -> char const* {
        if (!explainError) return error;
        return std::strchr(text + 2, '}') != nullptr ? error : "macro closing bracket missing";
    };
    size_t at = 2;
    char letter = text[at];
    if (letter == '}') return "macro letter missing";
    char const* letters = explain ? "slodiphcrtv" : "slodiphv";
    if (letter == '\0' || std::strchr(letters, lower(letter)) == nullptr) return unless("unrecognized macro");
    fields.letter = lower(letter);
    fields.escaped = letter != fields.letter;
    ++at;
    if (isDigit(text[at])) {
        size_t value = 0;
        while (isDigit(text[at])) {
            if (value <= maximumDigits) value = value * 10 + static_cast<size_t>(text[at] - '0');
            ++at;
        }
        if (value == 0 || value > maximumDigits) return unless("digit transformer out of range");
        fields.digits = value;
    }
    if (text[at] == 'r' || text[at] == 'R') {
        fields.reverse = true;
        ++at;
    }
    while (text[at] != '\0' && std::strchr(".-+,/_=", text[at]) != nullptr) {
        ++fields.delimiters;
        ++at;
    }
    if (text[at] != '}') return unless("invalid macro expand");
    fields.size = at + 1;
    return nullptr;
}

} // namespace

Expand::Expand(char const* text, bool explain) : _text(text)
{
    Fields fields;
    if (char const* error = scan(text, explain, fields, true)) throw std::runtime_error(error);
    _size = fields.size;
    _digits = fields.digits;
    _reverse = fields.reverse;
    _delimiters = fields.delimiters;
    _letter = fields.letter;
    _escaped = fields.escaped;
}

bool Expand::valid(char const* text, bool explain) noexcept
{
    Fields fields;
    return scan(text, explain, fields, false) == nullptr;
}

String::String(char const* text, size_t size) : _text(text), _size(size)
{
    for (size_t at = 0; at < size;) {
        if (!printable(text[at])) throw std::runtime_error("non-printable character in macro");
        if (text[at] != '%') {
            ++at;
            continue;
        }
        Expand expand(text + at, false);
        // An expand reaching past the string would overlap what follows it
        // (the domain-end of a domain-spec).
        if (at + expand.size() > size) throw std::runtime_error("no end-marker for domain");
        _expands.push_back(expand);
        at += expand.size();
    }
}

bool String::validated() const
{
    for (Expand const& expand : _expands) {
        if (expand.validated()) return true;
    }
    return false;
}

} // namespace Quillmere::Dns::Spf2::Macro
