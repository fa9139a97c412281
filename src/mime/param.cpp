#include "mime/param.h"

#include "mime/formatting.h"
#include "mime/paramdecoder.h"
#include "mime/paramsplitter.h"
#include "mime/quotedstring.h"

#include "filter/string.h"
#include "filter/utf8.h"
#include "filter/wordwrap.h"
#include "toolbox/ascii.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// The tspecials of RFC 2045 without the blank: a value byte that strict
// reading refuses. The semicolon is not among them: it ends the value.
bool isValueSpecial(unsigned char byte)
{
    return byte != 0 && std::strchr("()<>@,:\\\"/[]?=", byte) != nullptr;
}

// A byte that ends a key: 0x80 or above, a control byte, a tspecial, a
// blank or a tab.
bool endsKey(unsigned char byte)
{
    return byte >= 0x80 || isControl(byte) || std::strchr("()<>@,;:\\\"/[]? \t=", byte) != nullptr;
}

bool isSpace(unsigned char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

// A section number large beyond any use stays at the largest value (and so
// never joins a continuation).
size_t addDigit(size_t number, char digit)
{
    size_t const value = static_cast<size_t>(digit - '0');
    if (number > (static_cast<size_t>(-1) - value) / 10) return static_cast<size_t>(-1);
    return number * 10 + value;
}

using Toolbox::Ascii::isDigit;

// True when the value cannot be written as it stands: bytes that are not
// UTF-8, or a CR that begins no CR LF.
bool needsMending(std::string const& value)
{
    for (size_t at = value.find('\r'); at != std::string::npos; at = value.find('\r', at + 1)) {
        if (at + 1 == value.size() || value[at + 1] != '\n') return true;
    }
    return !Filter::Utf8::wellFormed(value.data(), value.size());
}

// The value as the other header fields write text: U+FFFD for each maximal
// subpart of an ill-formed UTF-8 sequence (an extended value names UTF-8),
// and a bare CR as the white space it is there, a blank.
std::string mended(std::string const& value)
{
    std::string text = Filter::Utf8::repaired(value.data(), value.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = ' ';
    }
    return text;
}

} // namespace

// ---- ParamKey ----

ParamKey::ParamKey(char const* data, size_t size) : _name(data)
{
    size_t i = 0;
    while (i < size) {
        auto const byte = static_cast<unsigned char>(data[i]);
        if (endsKey(byte)) break;
        if (byte == '*' && i > 0) {
            size_t j = i + 1;
            size_t number = 0;
            while (j < size && isDigit(data[j])) number = addDigit(number, data[j++]);
            bool const digits = j > i + 1;
            if (digits && j < size && data[j] == '=') {
                _section = true;
                _number = number;
                _size = i;
                _consumed = j;
                return;
            }
            if (digits && j + 1 < size && data[j] == '*' && data[j + 1] == '=') {
                _section = true;
                _extended = true;
                _number = number;
                _size = i;
                _consumed = j + 1;
                return;
            }
            if (!digits && j < size && data[j] == '=') {
                _extended = true;
                _size = i;
                _consumed = j;
                return;
            }
            // No marker: the star is part of the name.
        }
        ++i;
    }
    if (i == 0) throw std::runtime_error("invalid parameter key");
    _size = i;
    _consumed = i;
}

bool ParamKey::equals(char const* name, size_t size) const
{
    return size == _size && (size == 0 || strncasecmp(name, _name, size) == 0);
}

// ---- ParamValue ----

ParamValue::ParamValue(ParamKey const& key, char const* data, size_t size, bool strict)
{
    std::string text;
    if (size > 0 && data[0] == '"') {
        QuotedString quoted(data, size);
        text = quoted.value();
        _consumed = quoted.consumed();
    } else {
        size_t i = 0;
        for (; i < size; ++i) {
            auto const byte = static_cast<unsigned char>(data[i]);
            if (strict) {
                if (byte >= 0x80) throw std::runtime_error("non-ascii character in parameter value");
                if (isControl(byte)) throw std::runtime_error("control character in parameter value");
                if (isValueSpecial(byte)) throw std::runtime_error("invalid character in parameter value");
            }
            if (isSpace(byte) || byte == ';') break;
        }
        text.assign(data, i);
        _consumed = i;
    }
    if (!key.extended() || key.section()) {
        _value = std::move(text);
        return;
    }
    ParamCharset const split(text.data(), text.size());
    ParamDecoder decoder(&_value, split.charset().c_str());
    decoder.append(split.rest(), split.restSize());
}

// ---- Param ----

namespace {

// The key of a name given by the program: a plain key that takes the whole
// name. A star is refused too: "a*" or "a*0" would read back as a marker.
ParamKey plainKey(std::string const& name)
{
    ParamKey key(name.data(), name.size());
    if (key.consumed() != name.size() || key.section() || key.extended() || name.find('*') != std::string::npos) {
        throw std::runtime_error("invalid key");
    }
    return key;
}

} // namespace

Param::Param(char const* data, size_t size, bool strict)
    : _key(data, size),
      _value(_key.consumed() < size && data[_key.consumed()] == '='
                 ? ParamValue(_key, data + _key.consumed() + 1, size - _key.consumed() - 1, strict)
                 : throw std::runtime_error("missing ="))
{
}

Param::Param(char const* name, char const* value, size_t size)
    : Param(name, std::string(value == nullptr ? "" : value, value == nullptr ? 0 : size))
{
}

Param::Param(char const* name, std::string value)
    : _own(name == nullptr ? "" : name), _key(plainKey(_own)), _value(std::move(value))
{
    adopt();
}

Param::Param(Param const& other)
    : Encodable(other), _own(other._own), _key(other._key), _equals(other._equals), _value(other._value)
{
    adopt();
}

Param& Param::operator=(Param const& other)
{
    _own = other._own;
    _key = other._key;
    _value = other._value;
    adopt();
    return *this;
}

void Param::adopt()
{
    if (!_own.empty()) _key._name = _own.data();
}

bool Param::named(char const* name) const
{
    return name != nullptr && _key.equals(name, std::strlen(name));
}

size_t Param::write(Filter::Result* out, size_t limit, bool stable) const
{
    using Form = ParamSplitter::Form;
    std::string mendedValue;
    bool const mend = needsMending(_value.value());
    if (mend) mendedValue = mended(_value.value());
    std::string const& value = mend ? mendedValue : _value.value();
    // A text made here dies with this call: none of it is stable.
    stable = stable && !mend;
    Formatting const formatting(value.data(), value.size());
    // RFC 2045: a token holds no tspecial, the comma included, and is not
    // empty; RFC 2231 takes any other byte outside printable ASCII.
    // "=?" would be read as the start of an encoded word in a quoted or
    // bare value (readers decode them there): the extended form escapes it.
    // A star or an apostrophe is a token character, but in a bare value
    // readers take it for RFC 2231's markers (Python's email reads "a*b" as
    // "a" and "*" or "a'b" as no value at all): quoted, it is plain text.
    Form form = Form::Quoted;
    if (!formatting.ascii() || value.find("=?") != std::string::npos) {
        form = Form::Extended;
    } else if (formatting.param() && !value.empty() && value.find_first_of(",*'") == std::string::npos) {
        form = Form::Token;
    }

    size_t const reserved = _key.size() + 1 + (form == Form::Quoted ? 2 : form == Form::Extended ? 8 : 0);
    size_t const room = limit > reserved ? limit - reserved : 0;
    bool split = value.size() > room;
    if (!split && form != Form::Token) {
        size_t cost = 0;
        for (char c : value) cost += ParamSplitter::cost(static_cast<unsigned char>(c), form);
        split = cost > room;
    }

    ParamSplitter splitter(out, &_key, form, limit, split);
    size_t total = splitter.begin(stable);
    total += splitter.append(value.data(), value.size(), stable);
    return total + splitter.finish();
}

size_t Param::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return write(out, caps.limits.chars, stable);
}

size_t Param::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    // A folding writer may hand its WordWrap over as a plain LineLength; the
    // wrap would cut a quoted value at its blanks and collapse them.
    if (auto* wrap = dynamic_cast<Filter::WordWrap*>(out)) return encode(caps, wrap, stable);
    return write(out, caps.limits.chars > 0 ? caps.limits.chars - 1 : 0, stable);
}

size_t Param::encode(Capabilities const& caps, Filter::WordWrap* out, bool) const
{
    std::string text;
    {
        Filter::String sink(&text);
        write(&sink, caps.limits.chars > 0 ? caps.limits.chars - 1 : 0, false);
    }
    // The pieces of a split value stand between line breaks; the wrap places
    // each as one word (a fold or a blank between them reads the same).
    static constexpr char const Break[] = "\r\n ";
    size_t total = 0;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = text.find(Break, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            if (!first) total += out->append(" ", 1, true);
            total += out->literal(text.data() + start, end - start, false);
            first = false;
        }
        start = end + 3;
    }
    return total;
}

} // namespace Quillmere::Mime
