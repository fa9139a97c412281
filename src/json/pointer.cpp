/*
 * Splits a pointer text at its slashes into decoded tokens, then walks a value one token at a
 * time. Constructing a Part validates and decodes its piece, so a bad text throws while the
 * Pointer is being built. Lookups then pass each step's result to the next part, and comparisons
 * work on decoded tokens.
 */
#include "json/pointer.h"

#include "json/function.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace Quillmere::JSON {

namespace {

[[noreturn]] void invalid()
{
    throw std::runtime_error("Invalid JSON pointer");
}

} // namespace

Pointer::Part::Part(char const* text, size_t size)
{
    if (size == 0 || text[0] != '/') invalid();
    _token.reserve(size - 1);
    // One pass decodes both escapes: a '~' and the byte after it are one
    // escape, so "~01" is "~1" and never '/'.
    for (size_t i = 1; i < size; ++i) {
        char const c = text[i];
        if (c != '~') {
            _token.push_back(c);
            continue;
        }
        // Tested before the index moves on, so a '~' in last place never reads past the text.
        if (i + 1 == size) invalid();
        char const escaped = text[++i];
        if (escaped == '0') _token.push_back('~');
        else if (escaped == '1') _token.push_back('/');
        else invalid();
    }
}

int Pointer::Part::index() const
{
    if (_token.empty()) return -1;
    if (_token[0] == '0') return _token.size() == 1 ? 0 : -1;
    long value = 0;
    for (char const c : _token) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most INT_MAX before the next multiplication:
        // "2147483648" reaches 214748364, then exceeds the limit and gives -1.
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

bool Pointer::Part::named() const
{
    // Lookups pass c_str(), which would cut a token at its NUL and find a different, shorter name.
    return _token.find('\0') == std::string::npos;
}

Value Pointer::Part::apply(Value const& value) const
{
    switch (value.type()) {
    case Data::typeObject: return named() ? value.get(_token.c_str()) : Value();
    case Data::typeArray: {
        int const at = index();
        return at < 0 ? Value() : value.element(static_cast<size_t>(at));
    }
    default: return Value();
    }
}

bool Pointer::Part::match(Value const& value) const
{
    switch (value.type()) {
    case Data::typeObject: return named() && function::object_get_ex(value.pointer(), _token.c_str(), nullptr);
    case Data::typeArray: {
        int const at = index();
        return at >= 0 && static_cast<size_t>(at) < value.size();
    }
    default: return false;
    }
}

Pointer::Pointer(char const* text, size_t size)
{
    size_t start = 0;
    // "/a//b" gives the parts "/a", "/" and "/b", the middle one an empty token. Text without a
    // leading '/' reaches Part as it is and throws there.
    while (start < size) {
        // The part runs up to the next '/' after its own.
        void const* const next = std::memchr(text + start + 1, '/', size - start - 1);
        size_t const end = next != nullptr ? static_cast<size_t>(static_cast<char const*>(next) - text) : size;
        _parts.emplace_back(text + start, end - start);
        start = end;
    }
}

Pointer::Pointer(char const* text) : Pointer(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0) {}

std::string Pointer::text() const
{
    std::string text;
    for (Part const& part : _parts) {
        text.push_back('/');
        for (char const c : part.token()) {
            // Reverses the decoding in Part: the token "a/b~" is written as "/a~1b~0".
            if (c == '~') text += "~0";
            else if (c == '/') text += "~1";
            else text.push_back(c);
        }
    }
    return text;
}

bool Pointer::operator==(Pointer const& other) const
{
    if (_parts.size() != other._parts.size()) return false;
    for (size_t i = 0; i < _parts.size(); ++i) {
        if (_parts[i].token() != other._parts[i].token()) return false;
    }
    return true;
}

bool Pointer::properPrefixOf(Pointer const& other) const
{
    // Equal lengths are refused too, which also keeps the index below within both lists. Whole
    // tokens are compared, so "/a" is a prefix of "/a/b" but not of "/ab".
    if (_parts.size() >= other._parts.size()) return false;
    for (size_t i = 0; i < _parts.size(); ++i) {
        if (_parts[i].token() != other._parts[i].token()) return false;
    }
    return true;
}

Value Pointer::apply(Value const& value) const
{
    Value current = value;
    for (Part const& part : _parts) {
        if (current.isNull()) break;
        current = part.apply(current);
    }
    return current;
}

bool Pointer::match(Value const& value) const
{
    Value current = value;
    for (Part const& part : _parts) {
        // Asked before apply(), whose null result can't tell a missing member from one holding
        // null. With {"a":null}, "/a" matches, while "/a/b" fails because null is neither object
        // nor array.
        if (!part.match(current)) return false;
        current = part.apply(current);
    }
    return true;
}

} // namespace Quillmere::JSON
