#pragma once

#include <arpa/nameser.h>
#include <cstddef>

// A domain name expanded from its (possibly compressed) wire form inside a
// message, in presentation form without the trailing dot ("" for the root).
// A plain value; intentionally copyable.

namespace DNS {

class Decompressed {
public:
    // Expands the name at `source`, which lies in the message from `message`
    // to `end`. Throws std::runtime_error "failed to decompress name" for a
    // name that runs past the end, loops, or is too long.
    Decompressed(unsigned char const* message, unsigned char const* end, unsigned char const* source);
    virtual ~Decompressed() = default;

    operator char const*() const { return _name; }

    // The number of bytes the name took at its source position.
    int consumed() const { return _consumed; }

private:
    char _name[NS_MAXDNAME];
    int _consumed;
};

} // namespace DNS
