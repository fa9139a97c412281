/*
 * Turns the bytes of a response head into numbers and views, and answers questions from those
 * views. The Header constructor first settles which bytes it reads, its own copy or the caller's;
 * parse then walks the status line with a Cursor and cuts one Line after another until the empty
 * line. Malformed input is refused there by an exception, so the queries never meet a half-read
 * head. HeadEnd finds where a head stops, also across pieces, and bounds the bytes a copying
 * Header keeps. ChunkSize works on its own, on one size line of a chunked body.
 */
#include "browse/header.h"

#include "toolbox/ascii.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

using Toolbox::Ascii::hexValue;
using Toolbox::Ascii::isDigit;

[[noreturn]] void failure(char const* message)
{
    throw std::runtime_error(message);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Empty views may hold a null data(), which strncasecmp must not be given, so two empty texts
    // are equal without a comparison.
    return a.size() == b.size() && (a.empty() || ::strncasecmp(a.data(), b.data(), a.size()) == 0);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `visit` with each trimmed member of a comma-separated list until it
// returns false.
template <typename Visit>
void members(std::string_view list, Visit visit)
{
    for (;;) {
        size_t comma = list.find(',');
        // With no comma left, substr takes the whole rest, so the last member is visited before
        // the loop ends. An empty list still gives one visit, with an empty member.
        if (!visit(trim(list.substr(0, comma))) || comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

// The text of the status line read so far, with the position of the next
// byte.
class Cursor {
public:
    Cursor(char const* data, size_t size) : _data(data), _size(size) {}

    // One or more decimal digits; their value (accumulated in 64 bits).
    size_t number()
    {
        if (_at >= _size || !isDigit(_data[_at])) failure("number missing");
        size_t value = 0;
        while (_at < _size && isDigit(_data[_at])) value = value * 10 + static_cast<size_t>(_data[_at++] - '0');
        return value;
    }

    // One given character.
    void require(char c)
    {
        if (_at >= _size || _data[_at] != c) failure("Unrecognized HTTP header");
        ++_at;
    }

    // One or more blanks or tabs.
    void whitespace()
    {
        if (_at >= _size || !isBlank(_data[_at])) failure("whitespace missing");
        while (_at < _size && isBlank(_data[_at])) ++_at;
    }

    // The rest of the line, up to and including its LF.
    void rest()
    {
        // The position never passes _size, since each step checks before it moves and parse skips
        // only the bytes it has compared, so this subtraction cannot wrap.
        auto const* lf = static_cast<char const*>(std::memchr(_data + _at, '\n', _size - _at));
        if (lf == nullptr) failure("newline missing");
        _at = static_cast<size_t>(lf - _data) + 1;
    }

    size_t at() const { return _at; }
    void skip(size_t count) { _at += count; }

private:
    char const* _data;
    size_t _size;
    size_t _at = 0;
};

// A content length: digits within 64 bits, white space around them.
uint64_t length(std::string_view value)
{
    value = trim(value);
    if (value.empty()) failure("invalid content-length");
    uint64_t result = 0;
    for (char c : value) {
        if (!isDigit(c)) failure("invalid content-length");
        auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the product never wraps. With result 1844674407370955161 a
        // digit 5 still fits and gives UINT64_MAX, while for a digit 6 the limit drops to
        // 1844674407370955160 and the value is refused.
        if (result > (UINT64_MAX - digit) / 10) failure("invalid content-length");
        result = result * 10 + digit;
    }
    return result;
}

} // namespace

size_t HeadEnd::scan(char const* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        switch (_state) {
        case State::text: {
            // Inside a line only its LF matters.
            auto const* lf = static_cast<char const*>(std::memchr(data + at, '\n', size - at));
            if (lf == nullptr) return npos;
            at = static_cast<size_t>(lf - data) + 1;
            _state = State::lineStart;
            break;
        }
        case State::lineStart:
        case State::carriageReturn: {
            char const c = data[at++];
            if (c == '\n') {
                _state = State::done;
                // Counts from the start of this piece, not of the head; a caller that feeds
                // several pieces adds the earlier ones itself.
                return at;
            }
            // Only a single CR straight after an LF may lead to the empty line. In LF CR CR LF the
            // second CR switches to text, so the last LF merely ends a line and the head goes on.
            _state = c == '\r' && _state == State::lineStart ? State::carriageReturn : State::text;
            break;
        }
        case State::done: return npos;
        }
    }
    return npos;
}

Line::Line(char const* data, size_t size)
{
    // The name ends at its colon, which must come before the line ends.
    size_t colon = 0;
    while (colon < size && data[colon] != ':' && data[colon] != '\r' && data[colon] != '\n') ++colon;
    if (colon == size || data[colon] != ':') failure("colon is missing");
    size_t start = colon + 1;
    while (start < size && isBlank(data[start])) ++start;
    auto const* lf = static_cast<char const*>(std::memchr(data + start, '\n', size - start));
    if (lf == nullptr) failure("end-of-line at http header missing");
    auto end = static_cast<size_t>(lf - data);
    // Taken before the CR is cut off, so that the next field starts past the whole line end. For
    // "A: b" with CR LF, the LF is at 5, the size is 6 and the value is the one byte at 3.
    _size = end + 1;
    // A CR right before the LF is part of the line end.
    if (end > start && data[end - 1] == '\r') --end;
    _name = std::string_view(data, colon);
    _value = std::string_view(data + start, end - start);
}

bool Line::equals(char const* name) const
{
    return name != nullptr && equals(std::string_view(name));
}

bool Line::equals(std::string_view name) const
{
    return equalsIgnoringCase(_name, name);
}

Header::Header(char const* data, size_t size, bool secure, bool copy) : _data(data), _secure(secure)
{
    if (copy) {
        // Exactly the bytes the connection would cut as this head.
        size_t length = HeadEnd().scan(data, size);
        // Without an end all bytes are kept, and parse then reports what is wrong with them.
        if (length == HeadEnd::npos) length = size;
        _owned = std::make_unique<char[]>(length == 0 ? 1 : length);
        if (length > 0) std::memcpy(_owned.get(), data, length);
        // Must be set before parse runs, because the views of every Line are made from this
        // pointer.
        _data = _owned.get();
        size = length;
    }
    parse(size);
}

Header::Header(Header const& other)
    : _owned(std::make_unique<char[]>(other._size + 2)), _size(other._size), _secure(other._secure),
      _major(other._major), _minor(other._minor), _code(other._code), _contentLength(other._contentLength)
{
    // The two bytes beyond _size are the CR LF of the empty line, which parse has checked, so they
    // can be read in the source.
    std::memcpy(_owned.get(), other._data, other._size + 2);
    _data = _owned.get();
    rebase(other);
}

Header& Header::operator=(Header const& other)
{
    if (this != &other) {
        // The copy is complete before anything here changes, so an allocation that throws leaves
        // this header as it was. Moving it hands over the heap block without relocating it, and
        // the views stay valid.
        Header copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Header::rebase(Header const& other)
{
    _lines = other._lines;
    for (Line& line : _lines) {
        // Keeps each view's offset: a name 17 bytes into the other header's bytes lands 17 bytes
        // into these.
        line._name = std::string_view(_data + (line._name.data() - other._data), line._name.size());
        line._value = std::string_view(_data + (line._value.data() - other._data), line._value.size());
    }
}

void Header::parse(size_t size)
{
    if (size < 5 || std::memcmp(_data, "HTTP/", 5) != 0) failure("Unrecognized HTTP header");
    Cursor cursor(_data, size);
    cursor.skip(5);
    size_t major = cursor.number();
    cursor.require('.');
    size_t minor = cursor.number();
    cursor.whitespace();
    size_t code = cursor.number();
    // White space is required even when no reason follows: "HTTP/1.1 200" directly before CR LF
    // fails here, and with one blank after the code it passes.
    cursor.whitespace();
    cursor.rest();
    size_t at = cursor.at();
    for (;;) {
        if (at >= size) failure("empty line after header is missing");
        char c = _data[at];
        if (c == '\r' || c == '\n') {
            // The lines before it may end in a bare LF; the empty line that
            // ends the head must be CR LF.
            if (at + 1 >= size || c != '\r' || _data[at + 1] != '\n') failure("empty line after header is missing");
            break;
        }
        Line line(_data + at, size - at);
        // A parsed line has at least its colon and its LF, so the loop moves forward each time.
        at += line.size();
        _lines.push_back(line);
    }
    // One length for the body, whatever number of fields states it: a
    // second, different one would let the peer choose where a body ends.
    bool known = false;
    for (Line const& line : _lines) {
        if (!line.equals("content-length")) continue;
        uint64_t value = length(line.value());
        // Compares numbers, not texts, so "5" and "005" agree. The flag tells a stated 0 from no
        // field yet; without it "0" followed by "5" would pass.
        if (known && value != _contentLength) failure("invalid content-length");
        _contentLength = value;
        known = true;
    }
    // Points at the CR of the empty line, so the head is two bytes longer than this.
    _size = at;
    _major = major;
    _minor = minor;
    _code = code;
}

Line const* Header::find(char const* name) const
{
    for (Line const& line : _lines) {
        if (line.equals(name)) return &line;
    }
    return nullptr;
}

std::string_view Header::get(char const* name) const
{
    Line const* line = find(name);
    return line == nullptr ? std::string_view() : line->value();
}

std::string_view Header::next(std::string_view value) const
{
    if (value.data() == nullptr) return {};
    for (size_t i = 0; i < _lines.size(); ++i) {
        // Finds the field by the address of its value, not by its text, so equal values are told
        // apart and empty ones work too. The view must come from this very header; one from a copy
        // matches nothing.
        if (_lines[i].value().data() != value.data()) continue;
        for (size_t j = i + 1; j < _lines.size(); ++j) {
            if (_lines[j].equals(_lines[i].name())) return _lines[j].value();
        }
        return {};
    }
    return {};
}

bool Header::keepAlive() const
{
    bool close = false, keep = false;
    for (Line const& line : _lines) {
        if (!line.equals("connection")) continue;
        members(line.value(), [&](std::string_view member) {
            close = close || equalsIgnoringCase(member, "close");
            keep = keep || equalsIgnoringCase(member, "keep-alive");
            return true;
        });
    }
    // Close wins whatever the order, so "keep-alive, close" ends the connection.
    if (close) return false;
    if (keep) return true;
    return _major > 1 || (_major == 1 && _minor != 0);
}

std::vector<std::string_view> Header::codings() const
{
    std::vector<std::string_view> result;
    for (Line const& line : _lines) {
        if (!line.equals("transfer-encoding")) continue;
        members(line.value(), [&](std::string_view member) {
            // A coding's parameters do not change which coding it is.
            member = trim(member.substr(0, member.find(';')));
            // Skips the empty members that stray commas leave. The views point into the header's
            // bytes and must not outlive them.
            if (!member.empty()) result.push_back(member);
            return true;
        });
    }
    return result;
}

bool Header::chunked() const
{
    std::vector<std::string_view> list = codings();
    // Only the last coding counts, over all fields together: "gzip, chunked" is chunked, "chunked,
    // gzip" is not.
    return !list.empty() && equalsIgnoringCase(list.back(), "chunked");
}

ChunkSize::ChunkSize(char const* line, size_t length)
{
    size_t at = 0;
    for (; at < length; ++at) {
        char c = line[at];
        int digit = hexValue(c);
        if (digit < 0) break;
        // The next shift would push out the top four bits, so they must still be zero. Sixteen
        // digits "f" fit and a seventeenth is refused; leading zeros cost nothing. "1a" gives 1,
        // then 16 + 10 = 26.
        if ((_value >> 60) != 0) failure("invalid chunk size");
        _value = (_value << 4) | static_cast<uint64_t>(digit);
    }
    if (at == 0) failure("invalid chunk size");
    while (at < length && isBlank(line[at])) ++at;
    if (at < length && line[at] != ';') failure("invalid chunk size");
}

} // namespace Quillmere::Browse
