#include "mime/line.h"

#include "mime/emptyline.h"
#include "mime/parseerror.h"

#include "filter/newlineconverter.h"

#include <cstring>

namespace Quillmere::Mime {

namespace {

// The white space of the C locale's isspace().
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t length(char const* text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

} // namespace

Line::ExtKey::ExtKey(char const* text, size_t size)
{
    cut(text, size);
}

Line::ExtKey::ExtKey(char const* text)
{
    cut(text, length(text));
}

void Line::ExtKey::cut(char const* text, size_t size)
{
    if (size == 0) throw EmptyLine(text, 0);
    if (text[0] == '\n') throw EmptyLine(text, 1);
    if (size >= 2 && text[0] == '\r' && text[1] == '\n') throw EmptyLine(text, 2);

    // White space before the colon means this is no field: the colon after
    // it (if any) belongs to something else, for instance a folded value.
    bool colonAllowed = true;
    for (size_t i = 0; i < size; ++i) {
        char const c = text[i];
        if (c == '\n') throw ParseError("Missing colon", i + 1);
        if (isSpace(c)) {
            colonAllowed = false;
        } else if (c == ':' && colonAllowed) {
            _data = text;
            _size = i;
            size_t p = i + 1;
            while (p < size && isBlank(text[p])) ++p;
            _prefix = p;
            return;
        }
    }
    throw ParseError("Key cannot be retrieved (no colon)", size);
}

Line::ExtValue::ExtValue(Key const& key, char const* text, size_t size) : _key(&key)
{
    cut(text, size);
}

Line::ExtValue::ExtValue(Key const& key, char const* text) : _key(&key)
{
    cut(text, length(text));
}

void Line::ExtValue::cut(char const* text, size_t size)
{
    size_t p = 0;
    while (p < size && isBlank(text[p])) ++p;
    _data = text + p;
    _size = 0;
    size_t pending = 0;
    while (p < size) {
        char const c = text[p++];
        if (c == '\n') {
            // A line end followed by a blank or a tab is a fold.
            if (p == size || !isBlank(text[p])) break;
            ++pending;
        } else if (isSpace(c)) {
            ++pending;
        } else {
            _size += pending + 1;
            pending = 0;
        }
    }
    _rest = p;
}

Line::Line(char const* text, size_t size)
    : String(text, 0), _key(text, size), _value(_key, text + _key.prefix(), size - _key.prefix())
{
    _size = _key.prefix() + _value.rest();
}

Line::Line(char const* text) : Line(text, length(text)) {}

Line::Line(Line const& that) : String(that), Encodable(that), _key(that._key), _value(that._value)
{
    _value._key = &_key;
}

Line& Line::operator=(Line const& that)
{
    String::operator=(that);
    _key = that._key;
    _value = that._value;
    _value._key = &_key;
    return *this;
}

void Line::set(char const* text)
{
    *this = Line(text);
}

size_t Line::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    Filter::NewlineConverter converter(out, "\r\n", 2, 0);
    return converter.process(_data, _size, stable);
}

} // namespace Quillmere::Mime
