#pragma once

#include "dns/hostname.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Url is the parsed address of the download client: the text of an absolute
// URL (scheme "://" authority, then path and query; a fragment is never
// kept), the places of its parts in that text, its host as a Hostname, and
// its query parameters with URL decoding and encoding.
//
// Parsing follows RFC 3986: the scheme is letters, digits, "+", "-", "."
// after a leading letter; the authority runs to the first "/" or "?" (so an
// "@" in the path is no user information); user information ends at the
// last "@" of the authority; a host in brackets is an IPv6 address; a port
// is 1 to 65535 in decimal digits. Bytes that must not reach a request line
// (controls, blanks, DEL, and bytes above 127) are percent-encoded in the
// path and query and refused in the scheme and authority. A query without a
// path gets the path "/", as a request would. Errors never show the user
// information.
//
// A plain value: intentionally copyable and movable; copies share nothing.
// Not thread-safe, but different objects may be used on different threads.

namespace Quillmere::Browse {

// One query parameter as traverse hands it out: the raw text and the
// decoded name and value. Lives only during the callback.
class Param {
public:
    Param(std::string_view raw, std::string name, std::string value)
        : _raw(raw), _name(std::move(name)), _value(std::move(value))
    {
    }
    virtual ~Param() = default;

    // The parameter as written, without its "&".
    std::string_view raw() const { return _raw; }
    std::string const& name() const { return _name; }
    std::string const& value() const { return _value; }

private:
    std::string_view _raw;
    std::string _name;
    std::string _value;
};

class Url {
public:
    // Parses `size` bytes. Throws std::runtime_error "Invalid URL " followed
    // by the text (without fragment and user information) when it has no
    // valid scheme followed by "://", or a malformed authority ("Invalid
    // port in URL ..." for a port that is not 1 to 65535); the host name's
    // own errors (Quillmere::Dns::IdnException) under the strict rules.
    Url(char const* text, size_t size);
    explicit Url(std::string_view text) : Url(text.data(), text.size()) {}

    // Resolves a reference (an absolute URL, a network-path, absolute-path
    // or relative reference, a query or a fragment alone) against `base` by
    // RFC 3986 section 5.2, dot segments removed. Throws as parsing does,
    // with the host tested without strict rules.
    Url(Url const& base, std::string_view reference);
    Url(Url const& base, char const* reference) : Url(base, std::string_view(reference ? reference : "")) {}

    Url(Url const&) = default;
    Url(Url&&) noexcept = default;
    Url& operator=(Url const&) = default;
    Url& operator=(Url&&) noexcept = default;
    virtual ~Url() = default;

    // The whole text.
    std::string const& text() const { return _text; }

    // The parts; an absent part is empty (has... tells them apart).
    std::string_view scheme() const { return part(0, _schemeEnd); }
    std::string_view user() const { return part(_userBegin, _userEnd); }
    std::string_view password() const { return part(_passwordBegin, _passwordEnd); }
    // The host as written, with the brackets of an IPv6 address.
    std::string_view hostpart() const { return part(_hostBegin, _hostEnd); }
    // The path without the query; empty when there is none.
    std::string_view path() const { return part(_pathBegin, _pathEnd); }
    // The query without its "?".
    std::string_view query() const { return part(_queryBegin, _text.size()); }
    bool hasUser() const { return _userBegin != npos; }
    bool hasPassword() const { return _passwordBegin != npos; }
    bool hasPath() const { return _pathBegin != npos; }
    bool hasQuery() const { return _queryBegin != npos; }

    // Path and query as a request line carries them; empty without a path
    // (the request then asks for "/").
    std::string_view target() const { return part(_pathBegin, _text.size()); }

    // The host (an IPv6 address without brackets, in its standard form).
    Dns::Hostname const& host() const { return _host; }

    // The port written in the URL, 0 when none.
    uint16_t port() const { return _port; }

    // port(), else 443 for https and 80 for http (ignoring case), else 0.
    uint16_t effectiveport() const;

    // Equal when scheme (ignoring case), user, password, host (ASCII form,
    // ignoring case), port() and path with query agree; an explicit default
    // port differs from none. operator< orders by the same parts.
    bool operator==(Url const& other) const;
    bool operator<(Url const& other) const;

    // Appends `size` bytes to `target` in URL form encoding (letters,
    // digits and "-._~" as they are, a blank as "+", other bytes as "%" and
    // two lower-case hex digits).
    static void encode(std::string& target, char const* data, size_t size);

    // Adds a query parameter, both texts encoded. The host stays.
    void add(char const* name, char const* value);

    // Visits the query parameters in order (parts between "&", a part
    // without "=" is all name) until the callback returns false.
    void traverse(std::function<bool(Param const&)> const& callback) const;

    // Whether a parameter has this decoded name (case matters); the decoded
    // value of the first such parameter (empty when none); removing all of
    // them (the "?" goes too when none is left).
    bool contains(char const* name) const;
    std::string get(char const* name) const;
    void remove(char const* name);

    // Replaces the path (a "/" is put in front when missing; length 0 leaves
    // no path), keeping the query. The host stays.
    void path(char const* text, size_t length);

private:
    static constexpr size_t npos = std::string::npos;

    // Splits _text into parts, checking the authority. The host is not
    // touched.
    void split();
    // split() and the host from the text.
    void parse(bool strict);

    std::string_view part(size_t begin, size_t end) const
    {
        return begin == npos ? std::string_view() : std::string_view(_text).substr(begin, end - begin);
    }

    std::string _text;
    size_t _schemeEnd = 0;            // the ":" of "://"
    size_t _authorityEnd = 0;         // where path or query begin
    size_t _userBegin = npos, _userEnd = npos;
    size_t _passwordBegin = npos, _passwordEnd = npos;
    size_t _hostBegin = 0, _hostEnd = 0;
    size_t _pathBegin = npos, _pathEnd = npos;
    size_t _queryBegin = npos;
    uint16_t _port = 0;
    Dns::Hostname _host;
};

} // namespace Quillmere::Browse
