#pragma once

#include "httpd/line.h"
#include "httpd/method.h"
#include "httpd/resource.h"
#include "httpd/version.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <vector>

// Header is the head of one HTTP/1.x request: the request line (method,
// resource, version) and the header lines in order of arrival.
//
// It is parsed in place in a writable buffer that holds the head up to and
// including its empty line: NUL bytes are written behind the resource and
// after every header name and value, so all of them can be used as C
// strings. Parsing is strict; malformed input throws std::runtime_error
// with a short text (the connection answers 400), and a header that failed
// leaves nothing behind. Every read stays inside the given bytes.
//
// Ownership: a header built over a buffer does not own it (the connection's
// receive buffer, which must outlive the header); a copy owns a buffer of
// its own, so a collector can keep the request after the connection's
// bytes are gone. Copying is deliberate and allocates; assignment is not
// offered.
//
// Thread safety: none needed; a header is read by the thread that has it.

namespace Quillmere::Httpd {

class Header {
public:
    // Parses `size` bytes at `data`. Throws std::runtime_error "HTTP method
    // not recognized", "resource missing in header", "invalid header" (also
    // for a NUL byte anywhere), "colon is missing" or "end-of-line at http
    // header missing".
    Header(char* data, size_t size);

    // A copy with a buffer of its own.
    Header(Header const& other);
    Header& operator=(Header const&) = delete;

    virtual ~Header() = default;

    Method const& method() const { return _method; }
    Resource const& resource() const { return _resource; }
    Version const& version() const { return _version; }
    std::vector<Line> const& lines() const { return _lines; }

    // The bytes of the head (modified by parsing) and their number.
    char const* data() const { return _data; }
    size_t size() const { return _size; }

    // The value of the first line named `name` (any case), or null.
    char const* get(char const* name) const;

    // Given a value that get or next returned, the value of the next later
    // line with the same name, or null.
    char const* next(char const* value) const;

    // Whether the connection stays open after the response: a "connection"
    // line listing "close" says no and one listing "keep-alive" yes ("close"
    // wins); without either, HTTP/1.1 and later say yes.
    bool keepalive() const;

    // Whether the body comes in chunks ("transfer-encoding" is "chunked").
    bool chunked() const;

    // The "content-length" as an unsigned 64-bit number, 0 without one.
    // Throws std::runtime_error "invalid content length" when it is not a
    // decimal number, does not fit in 64 bits, or when two lines disagree:
    // a wrong length must never be read as another, smaller one.
    uint64_t contentLength() const;

    // The "if-modified-since" time in seconds since the epoch (UTC), from
    // the first of these forms that takes the whole value:
    // "%Y-%m-%d %H:%M:%S" with an optional fraction of a second, RFC 1123,
    // RFC 850 and asctime. 0 without the line and for a value in none of
    // them, so that an unreadable date never passes for a recent one.
    time_t ifModifiedSince() const;

    // Whether the client waits for an interim 100 before sending its body
    // (never for GET).
    bool expect100continue() const;

    // Whether a GET asks for a websocket: "upgrade" is "websocket", the
    // "connection" tokens hold "upgrade", a "sec-websocket-key" is present
    // and "sec-websocket-version" is 13.
    bool websocket() const;

    // Whether the request has no body: GET always; others when not chunked
    // and of content length 0. Throws as contentLength.
    bool complete() const;

    // Writes the request line (the method's name, the resource, the
    // version), a newline, then every line as "name:" + value + CR LF. For
    // logs and debugging.
    void writeto(std::ostream& stream) const;

private:
    // The line named `name` at or after index `from`, or null.
    Line const* find(char const* name, size_t from) const;

    // Whether the "connection" value lists `token`.
    bool connection(char const* token) const;

    std::unique_ptr<char[]> _owned;
    char* _data;
    size_t _size;
    Method _method;
    Resource _resource;
    Version _version;
    std::vector<Line> _lines;
};

} // namespace Quillmere::Httpd
