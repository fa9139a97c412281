#include "browse/url.h"

#include "filter/string.h"
#include "filter/urlencode.h"
#include "toolbox/ascii.h"

#include <algorithm>
#include <arpa/inet.h>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

constexpr size_t npos = std::string::npos;

// Error texts show at most this much of a URL.
constexpr size_t shownLimit = 512;

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

using Toolbox::Ascii::isDigit;

// Bytes that never stand in a URL as they are: controls, the blank, DEL.
bool isControl(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
}

// The position of the ":" of "://" behind a valid scheme, else npos.
size_t schemeEnd(std::string_view text)
{
    if (text.empty() || !isAlpha(text[0])) return npos;
    size_t at = 1;
    while (at < text.size() && (isAlpha(text[at]) || isDigit(text[at]) || text[at] == '+' || text[at] == '-' ||
                                text[at] == '.')) {
        ++at;
    }
    return text.substr(at, 3) == "://" ? at : npos;
}

// A URL for an error text: without user information, with control bytes
// escaped (they would break a log line), and bounded. Since the text may be
// too malformed to find its authority, every run that ends in "@" is left
// out, back to the "/", "?" or "#" before it.
std::string shown(std::string_view text)
{
    static char const hex[] = "0123456789ABCDEF";
    std::string result;
    size_t segment = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '@') {
            result.resize(segment);
            continue;
        }
        if (byte < 0x20 || byte == 0x7f) {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 15];
        } else {
            result += c;
        }
        if (c == '/' || c == '?' || c == '#') segment = result.size();
    }
    if (result.size() > shownLimit) {
        result.resize(shownLimit);
        result += "...";
    }
    return result;
}

[[noreturn]] void invalid(std::string_view text)
{
    throw std::runtime_error("Invalid URL " + shown(text));
}

// Appends `bytes`, percent-encoding what a request line must not carry and
// bytes outside ASCII; with `delimiters` also "?" and "#".
void appendSafe(std::string& target, std::string_view bytes, bool delimiters)
{
    static char const hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (isControl(c) || byte >= 0x80 || (delimiters && (c == '?' || c == '#'))) {
            target += '%';
            target += hex[byte >> 4];
            target += hex[byte & 15];
        } else {
            target += c;
        }
    }
}

// The stored form of a URL text: the fragment cut, scheme and authority
// checked for bytes that do not belong there, path and query made safe, and
// "/" in front of a query that has no path.
std::string prepare(std::string_view raw)
{
    raw = raw.substr(0, raw.find('#'));
    size_t scheme = schemeEnd(raw);
    if (scheme == npos) invalid(raw);
    size_t end = std::min(raw.find_first_of("/?", scheme + 3), raw.size());
    if (std::any_of(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(end), isControl)) invalid(raw);
    std::string text;
    text.reserve(raw.size() + 8);
    text.append(raw.substr(0, end));
    if (end < raw.size() && raw[end] == '?') text += '/';
    appendSafe(text, raw.substr(end), false);
    return text;
}

// Path segments "." and ".." taken out (RFC 3986 section 5.2.4).
std::string removeDots(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    auto dropSegment = [&output] {
        size_t slash = output.rfind('/');
        output.resize(slash == npos ? 0 : slash);
    };
    size_t at = 0;
    while (at < input.size()) {
        std::string_view rest = input.substr(at);
        if (rest.starts_with("../")) {
            at += 3;
        } else if (rest.starts_with("./") || rest.starts_with("/./")) {
            at += 2;
        } else if (rest == "/.") {
            output += '/';
            break;
        } else if (rest.starts_with("/../")) {
            at += 3;
            dropSegment();
        } else if (rest == "/..") {
            dropSegment();
            output += '/';
            break;
        } else if (rest == "." || rest == "..") {
            break;
        } else {
            size_t next = std::min(input.find('/', at + 1), input.size());
            output.append(input.substr(at, next - at));
            at = next;
        }
    }
    return output;
}

// A reference taken apart by the pattern of RFC 3986 appendix B.
struct Reference {
    explicit Reference(std::string_view text)
    {
        size_t colon = text.find(':');
        if (colon != npos && colon < text.find_first_of("/?") && isAlpha(text[0]) &&
            std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
            })) {
            scheme = text.substr(0, colon + 1);
            text.remove_prefix(colon + 1);
        }
        if (text.starts_with("//")) {
            size_t end = std::min(text.find_first_of("/?", 2), text.size());
            authority = text.substr(0, end);
            text.remove_prefix(end);
        }
        size_t question = text.find('?');
        path = text.substr(0, question);
        if (question != npos) query = text.substr(question);
    }

    // Each with its delimiters ("http:", "//host", "?q"); empty when absent.
    std::string_view scheme, authority, path, query;
};

int hexValue(char c)
{
    int const value = Toolbox::Ascii::hexValue(c);
    if (value >= 0) return value;
    // Other characters are not refused: each counts what its lower-case
    // code gives when read as if it were one of the letters a to f.
    return static_cast<unsigned char>(Toolbox::Ascii::lower(c)) - 87;
}

// URL form decoding of a parameter's name or value.
std::string decode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '+') {
            result += ' ';
        } else if (c != '%') {
            result += c;
        } else if (text.size() - at < 3) {
            break; // a cut escape is dropped with what there is of it
        } else {
            result += static_cast<char>(((hexValue(text[at + 1]) << 4) | (hexValue(text[at + 2]) & 15)) & 0xff);
            at += 2;
        }
    }
    return result;
}

// Compares texts by their common length first, the shorter being smaller
// when that part is equal.
int compareText(std::string_view a, std::string_view b, bool ignoreCase)
{
    size_t common = std::min(a.size(), b.size());
    int result = 0;
    if (common > 0) {
        result = ignoreCase ? ::strncasecmp(a.data(), b.data(), common)
                            : a.substr(0, common).compare(b.substr(0, common));
    }
    if (result != 0) return result;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string_view ascii(Dns::Hostname const& host)
{
    return host.ascii() == nullptr ? std::string_view() : std::string_view(host.ascii());
}

} // namespace

Url::Url(char const* text, size_t size) : _text(prepare(std::string_view(text, text == nullptr ? 0 : size)))
{
    parse(true);
}

Url::Url(Url const& base, std::string_view reference)
{
    Reference r(reference.substr(0, reference.find('#')));
    std::string_view baseScheme = std::string_view(base._text).substr(0, base._schemeEnd + 1);
    std::string_view baseAuthority =
        std::string_view(base._text).substr(base._schemeEnd + 1, base._authorityEnd - base._schemeEnd - 1);
    std::string text;
    if (!r.scheme.empty() || !r.authority.empty()) {
        text.append(r.scheme.empty() ? baseScheme : r.scheme).append(r.authority).append(removeDots(r.path));
        text.append(r.query);
    } else {
        text.append(baseScheme).append(baseAuthority);
        if (r.path.empty()) {
            text.append(base.path());
            if (!r.query.empty()) text.append(r.query);
            else if (base.hasQuery()) text.append("?").append(base.query());
        } else if (r.path.front() == '/') {
            text.append(removeDots(r.path)).append(r.query);
        } else {
            // Merged with the base path up to its last "/"; "/" alone when
            // the base has an authority and no path.
            std::string merged(base.path().substr(0, base.path().rfind('/') + 1));
            if (merged.empty()) merged = "/";
            merged.append(r.path);
            text.append(removeDots(merged)).append(r.query);
        }
    }
    _text = prepare(text);
    parse(false);
}

void Url::split()
{
    _schemeEnd = schemeEnd(_text);
    if (_schemeEnd == npos) invalid(_text);
    size_t start = _schemeEnd + 3;
    size_t end = std::min(_text.find_first_of("/?", start), _text.size());
    _authorityEnd = end;
    _userBegin = _userEnd = _passwordBegin = _passwordEnd = npos;
    size_t at = std::string_view(_text).substr(start, end - start).rfind('@');
    _hostBegin = start;
    if (at != npos) {
        at += start;
        size_t colon = _text.find(':', start);
        _userBegin = start;
        _userEnd = colon < at ? colon : at;
        if (colon < at) {
            _passwordBegin = colon + 1;
            _passwordEnd = at;
        }
        _hostBegin = at + 1;
    }
    size_t portColon = npos;
    if (_hostBegin < end && _text[_hostBegin] == '[') {
        size_t close = _text.find(']', _hostBegin);
        if (close >= end) invalid(_text);
        _hostEnd = close + 1;
        if (_hostEnd < end) {
            if (_text[_hostEnd] != ':') invalid(_text);
            portColon = _hostEnd;
        }
    } else {
        size_t colon = _text.find(':', _hostBegin);
        _hostEnd = colon < end ? colon : end;
        if (colon < end) portColon = colon;
    }
    _port = 0;
    if (portColon != npos) {
        unsigned long value = 0;
        for (size_t i = portColon + 1; i < end; ++i) {
            if (!isDigit(_text[i]) || value > 65535) value = 65536;
            else value = value * 10 + static_cast<unsigned long>(_text[i] - '0');
        }
        if (portColon + 1 == end || value == 0 || value > 65535) {
            throw std::runtime_error("Invalid port in URL " + shown(_text));
        }
        _port = static_cast<uint16_t>(value);
    }
    _pathBegin = _pathEnd = _queryBegin = npos;
    size_t question = _text.find('?', end);
    if (end < _text.size() && _text[end] == '/') {
        _pathBegin = end;
        _pathEnd = std::min(question, _text.size());
    }
    if (question != npos) _queryBegin = question + 1;
}

void Url::parse(bool strict)
{
    split();
    std::string host(hostpart());
    if (host.empty() || host.front() != '[') {
        _host = Dns::Hostname(host.c_str(), strict);
        return;
    }
    // An IPv6 literal: its standard form, so that equal addresses make equal
    // host names.
    in6_addr address;
    char normal[INET6_ADDRSTRLEN];
    host = host.substr(1, host.size() - 2);
    if (::inet_pton(AF_INET6, host.c_str(), &address) != 1 ||
        ::inet_ntop(AF_INET6, &address, normal, sizeof normal) == nullptr) {
        invalid(_text);
    }
    _host = Dns::Hostname(normal, false);
}

uint16_t Url::effectiveport() const
{
    if (_port != 0) return _port;
    std::string_view name = scheme();
    if (name.size() == 5 && ::strncasecmp(name.data(), "https", 5) == 0) return 443;
    if (name.size() == 4 && ::strncasecmp(name.data(), "http", 4) == 0) return 80;
    return 0;
}

bool Url::operator==(Url const& other) const
{
    return compareText(scheme(), other.scheme(), true) == 0 && user() == other.user() &&
           password() == other.password() && compareText(ascii(_host), ascii(other._host), true) == 0 &&
           _port == other._port && target() == other.target();
}

bool Url::operator<(Url const& other) const
{
    if (int result = compareText(scheme(), other.scheme(), true)) return result < 0;
    if (int result = compareText(user(), other.user(), false)) return result < 0;
    if (int result = compareText(password(), other.password(), false)) return result < 0;
    if (int result = compareText(ascii(_host), ascii(other._host), true)) return result < 0;
    if (_port != other._port) return _port < other._port;
    return compareText(target(), other.target(), false) < 0;
}

void Url::encode(std::string& target, char const* data, size_t size)
{
    Filter::String sink(&target);
    Filter::UrlEncode encoder(&sink);
    encoder.append(data, size, false);
}

void Url::add(char const* name, char const* value)
{
    if (!hasPath()) {
        _text += "/?";
    } else if (hasQuery() && !query().empty()) {
        // A "?" inside the query is data, not a separator.
        if (_text.back() != '&') _text += '&';
    } else if (_text.back() != '?') {
        _text += '?';
    }
    std::string_view n(name == nullptr ? "" : name), v(value == nullptr ? "" : value);
    encode(_text, n.data(), n.size());
    _text += '=';
    encode(_text, v.data(), v.size());
    split();
}

void Url::traverse(std::function<bool(Param const&)> const& callback) const
{
    std::string_view rest = query();
    if (rest.empty()) return;
    for (;;) {
        size_t amp = rest.find('&');
        std::string_view raw = rest.substr(0, amp);
        size_t equals = raw.find('=');
        Param param(raw, decode(raw.substr(0, equals)),
                    equals == npos ? std::string() : decode(raw.substr(equals + 1)));
        if (!callback(param)) return;
        // After a final "&" there is no further part.
        if (amp == npos || amp + 1 == rest.size()) return;
        rest.remove_prefix(amp + 1);
    }
}

bool Url::contains(char const* name) const
{
    bool found = false;
    traverse([&](Param const& param) {
        found = param.name() == name;
        return !found;
    });
    return found;
}

std::string Url::get(char const* name) const
{
    std::string value;
    traverse([&](Param const& param) {
        if (param.name() != name) return true;
        value = param.value();
        return false;
    });
    return value;
}

void Url::remove(char const* name)
{
    if (!hasQuery() || query().empty()) return;
    std::string kept;
    bool any = false;
    traverse([&](Param const& param) {
        if (param.name() == name) return true;
        if (any) kept += '&';
        kept.append(param.raw());
        any = true;
        return true;
    });
    if (!any) _text.resize(_queryBegin - 1);
    else _text.replace(_queryBegin, npos, kept);
    split();
}

void Url::path(char const* text, size_t length)
{
    std::string result = _text.substr(0, hasPath() ? _pathBegin : _authorityEnd);
    std::string_view query = this->query();
    if (length > 0) {
        if (text[0] != '/') result += '/';
        appendSafe(result, std::string_view(text, length), true);
    } else if (!query.empty()) {
        result += '/';
    }
    if (!query.empty()) result.append("?").append(query);
    _text = std::move(result);
    split();
}

} // namespace Quillmere::Browse
