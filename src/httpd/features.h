#pragma once

#include "httpd/etags.h"

#include <cstdint>
#include <ctime>

// Features are what a response needs to know about its request, copied out
// of the Header so that they outlive it: the method, the HTTP version, the
// if-modified-since time, whether the version is above 1.0 and whether the
// connection is kept alive, and the entity tags of "if-none-match".
//
// A plain value: intentionally copyable; any thread may use its own copies
// (a worker thread answering a request takes one).

namespace Quillmere::Httpd {

class Header;

class Features {
public:
    // Bits of flags().
    enum Flag : uint8_t { AboveOneZero = 1, KeepAlive = 2 };

    // Copied from the request. Throws nothing: a date that cannot be read
    // counts as none.
    explicit Features(Header const& header);

    // For a response made without a request at hand.
    Features(uint8_t method, uint8_t major, uint8_t minor, bool keepalive);

    virtual ~Features() = default;

    uint8_t method() const { return _method; }
    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }

    // Seconds since the epoch, 0 when the request had no readable one.
    time_t ifModifiedSince() const { return _ifModifiedSince; }

    uint8_t flags() const { return _flags; }
    bool keepalive() const { return (_flags & KeepAlive) != 0; }

    ETags const& etags() const { return _etags; }

private:
    uint8_t _method;
    uint8_t _major;
    uint8_t _minor;
    time_t _ifModifiedSince = 0;
    uint8_t _flags = 0;
    ETags _etags;
};

} // namespace Quillmere::Httpd
