/*
 * Parses a request head in place, hands out C strings that point into its buffer, and answers
 * questions about the request from them. The constructor reads method, resource and version first,
 * each from the offset where the one before stopped, and then the header lines. The queries look
 * lines up through get and next at each call and store nothing. A copy takes the parsed parts over
 * and moves their pointers into a buffer of its own.
 */
#include "httpd/header.h"

#include "httpd/splittedlist.h"
#include "httpd/text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace Quillmere::Httpd {

namespace {

// Reads the date `value` in `format`; true when the format takes it whole.
// `fraction`: a '.' and digits may follow (dropped).
bool parseDate(char const* value, char const* format, bool fraction, time_t& result)
{
    // strptime sets only the fields its format names, so the rest must start at zero.
    tm fields{};
    char const* end = strptime(value, format, &fields);
    if (end == nullptr) return false;
    if (fraction && *end == '.') {
        ++end;
        // A '.' needs a digit behind it: "12:00:00.250" reads as 12:00:00, while "12:00:00." is
        // refused.
        if (*end < '0' || *end > '9') return false;
        while (*end >= '0' && *end <= '9') ++end;
    }
    if (*end != '\0') return false;
    // timegm takes the fields as UTC; mktime would shift them by the server's time zone.
    result = timegm(&fields);
    return true;
}

} // namespace

Header::Header(char* data, size_t size) : _data(data), _size(size)
{
    // Names and values are read as C strings: a NUL would cut one short and
    // hide what follows it (a length, a second value).
    if (std::memchr(data, '\0', size) != nullptr) throw std::runtime_error("invalid header");
    _method = Method(data, size);
    _resource = Resource(data, size, _method.offset());
    _version = _resource.ended() ? Version(_resource.offset()) : Version(data, size, _resource.offset());
    size_t at = _version.offset();
    while (at < size && data[at] != '\n' && data[at] != '\r') {
        // The name ends at the colon, which must come before the line ends.
        size_t colon = at;
        while (colon < size && data[colon] != ':' && data[colon] != '\n' && data[colon] != '\r') ++colon;
        if (colon >= size || data[colon] != ':') throw std::runtime_error("colon is missing");
        data[colon] = '\0';
        size_t value = colon + 1;
        while (value < size && (data[value] == ' ' || data[value] == '\t')) ++value;
        // The search stops one byte early so that data[end + 1] stays inside the buffer. For
        // "Host: a\r\n" at offset 0 the colon is at 4, value at 6 and end at 7; the next line
        // starts at 9.
        size_t end = value;
        while (end + 1 < size && !(data[end] == '\r' && data[end + 1] == '\n')) ++end;
        if (end + 1 >= size) throw std::runtime_error("end-of-line at http header missing");
        data[end] = '\0';
        _lines.emplace_back(data + at, colon - at, data + value, end - value);
        at = end + 2;
    }
}

// _owned is declared before _data, so the buffer exists when _data takes its address. An empty
// header still gets one byte.
Header::Header(Header const& other)
    : _owned(new char[other._size > 0 ? other._size : 1]), _data(_owned.get()), _size(other._size),
      _method(other._method), _resource(other._resource), _version(other._version), _lines(other._lines)
{
    if (_size > 0) std::memcpy(_data, other._data, _size);
    // Every pointer moves by the same distance into the new buffer.
    auto rebase = [&](char const* pointer) { return _data + (pointer - other._data); };
    if (other._resource._size > 0) _resource._text = rebase(other._resource._text);
    // The copied lines still point into the other header's buffer, which may be gone before this
    // copy is.
    for (Line& line : _lines) {
        line._name = rebase(line._name);
        line._value = rebase(line._value);
    }
}

Line const* Header::find(char const* name, size_t from) const
{
    for (size_t i = from; i < _lines.size(); ++i) {
        if (_lines[i].equals(name)) return &_lines[i];
    }
    return nullptr;
}

char const* Header::get(char const* name) const
{
    Line const* line = find(name, 0);
    return line != nullptr ? line->value() : nullptr;
}

char const* Header::next(char const* value) const
{
    // Lines are parsed front to back, so their values lie in address order:
    // finding the line of a value costs a binary search, and a walk over all
    // lines of one name stays linear.
    auto line = std::lower_bound(_lines.begin(), _lines.end(), value, [](Line const& line, char const* value) {
        return std::less<char const*>()(line.value(), value);
    });
    // The value is matched by address, not by text: an equal string from elsewhere, even from a
    // copy of this header, gives null.
    if (line == _lines.end() || line->value() != value) return nullptr;
    std::string_view name(line->name(), line->nameSize());
    for (++line; line != _lines.end(); ++line) {
        if (Text::equals(std::string_view(line->name(), line->nameSize()), name)) return line->value();
    }
    return nullptr;
}

bool Header::connection(char const* token) const
{
    SplittedList list(get("connection"));
    std::string_view item;
    while (list.next(item)) {
        if (Text::equals(item, token)) return true;
    }
    return false;
}

bool Header::keepalive() const
{
    if (get("connection") != nullptr) {
        if (connection("close")) return false;
        if (connection("keep-alive")) return true;
    }
    // Reached also when a "connection" line lists neither token, such as "upgrade" alone; the
    // version then decides, and 1.0 closes.
    if (_version.major() > 1) return true;
    if (_version.major() == 1) return _version.minor() != 0;
    return false;
}

bool Header::chunked() const
{
    char const* value = get("transfer-encoding");
    return value != nullptr && Text::equals(value, "chunked");
}

uint64_t Header::contentLength() const
{
    bool found = false;
    uint64_t result = 0;
    for (char const* value = get("content-length"); value != nullptr; value = next(value)) {
        char const* at = value;
        // Requiring a digit first refuses an empty value and a sign.
        if (*at < '0' || *at > '9') throw std::runtime_error("invalid content length");
        uint64_t length = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            auto digit = static_cast<uint64_t>(*at - '0');
            // Tested before multiplying, since unsigned arithmetic would wrap silently. With
            // length 1844674407370955161 a further 5 gives exactly UINT64_MAX and passes; a
            // further 6 throws.
            if (length > (UINT64_MAX - digit) / 10) throw std::runtime_error("invalid content length");
            length = length * 10 + digit;
        }
        while (*at == ' ' || *at == '\t') ++at;
        if (*at != '\0') throw std::runtime_error("invalid content length");
        // Two lines that disagree leave the body's end in doubt.
        if (found && length != result) throw std::runtime_error("invalid content length");
        found = true;
        result = length;
    }
    return result;
}

time_t Header::ifModifiedSince() const
{
    char const* value = get("if-modified-since");
    if (value == nullptr) return 0;
    time_t result = 0;
    // parseDate writes result only on success, so a failed form leaves nothing for the next one to
    // trip over.
    if (parseDate(value, "%Y-%m-%d %H:%M:%S", true, result)) return result;
    if (parseDate(value, "%a, %d %b %Y %H:%M:%S GMT", false, result)) return result;
    if (parseDate(value, "%A, %d-%b-%y %H:%M:%S GMT", false, result)) return result;
    if (parseDate(value, "%a %b %e %H:%M:%S %Y", false, result)) return result;
    return 0;
}

bool Header::expect100continue() const
{
    if (_method.code() == Method::Get) return false;
    char const* value = get("expect");
    return value != nullptr && Text::equals(value, "100-continue");
}

bool Header::websocket() const
{
    if (_method.code() != Method::Get) return false;
    char const* upgrade = get("upgrade");
    if (upgrade == nullptr || !Text::equals(upgrade, "websocket")) return false;
    // "upgrade" may be one token among several, as in "keep-alive, Upgrade".
    if (!connection("upgrade")) return false;
    if (get("sec-websocket-key") == nullptr) return false;
    char const* version = get("sec-websocket-version");
    return version != nullptr && std::strcmp(version, "13") == 0;
}

bool Header::complete() const
{
    if (_method.code() == Method::Get) return true;
    // Asked before the length: a chunked request without "content-length" would read as 0 and pass
    // for one without a body.
    if (chunked()) return false;
    return contentLength() == 0;
}

void Header::writeto(std::ostream& stream) const
{
    stream << Method::name(_method.code()) << ' ' << _resource.text() << " HTTP/"
           << static_cast<unsigned>(_version.major()) << '.' << static_cast<unsigned>(_version.minor())
           << std::endl;
    for (Line const& line : _lines) {
        // The value as it followed the colon, leading blanks included.
        char const* start = line.name() + line.nameSize() + 1;
        // The colon is written anew because parsing replaced it with a NUL.
        stream << line.name() << ':';
        stream.write(start, line.value() + line.valueSize() - start);
        stream << "\r\n";
    }
}

} // namespace Quillmere::Httpd
