#pragma once

#include <cstdint>
#include <string_view>

// CacheControl reads the value of a "cache-control" response header as far
// as a client cache needs it (RFC 7234 section 5.2.2): "private",
// "no-store", "no-cache", "max-age" and "s-maxage".
//
// The value is split into tokens: leading white space is skipped, a token
// runs to the next comma, blank, CR, LF or TAB, and any run of those
// separates tokens. A directive's name runs to its "=" (or the end of the
// token) and is compared without regard to case; "private" and "no-cache"
// count with or without a list of field names. A number is the run of
// decimal digits after the "=" (a quote before them is allowed), 0 when
// there are none, and saturates at maxSeconds. Unknown directives are
// ignored; nothing is rejected.
//
// The cache of a download client serves every request of a process, so it
// is a shared cache: s-maxage, when present, takes the place of max-age.
//
// A plain value: intentionally copyable; holds no reference to the text.

namespace Quillmere::Browse {

class CacheControl {
public:
    // The largest number of seconds a directive gives (about 68 years).
    static constexpr int64_t maxSeconds = 0x7fffffff;

    // Reads a header value; an empty value has no directives.
    explicit CacheControl(std::string_view value);
    virtual ~CacheControl() = default;

    // "private": the response is meant for one user; not kept.
    bool isPrivate() const { return _private; }

    // "no-store": the response is never kept.
    bool noStore() const { return _noStore; }

    // "no-cache": a kept copy must be revalidated before every use.
    bool noCache() const { return _noCache; }

    // The values of "max-age" and "s-maxage", -1 when absent.
    int64_t maxAge() const { return _maxAge; }
    int64_t sMaxAge() const { return _sMaxAge; }

    // The freshness lifetime the directives give: s-maxage, else max-age,
    // else -1 (none).
    int64_t age() const { return _sMaxAge >= 0 ? _sMaxAge : _maxAge; }

private:
    bool _private = false;
    bool _noStore = false;
    bool _noCache = false;
    int64_t _maxAge = -1;
    int64_t _sMaxAge = -1;
};

} // namespace Quillmere::Browse
