#pragma once

#include <cstddef>
#include <string>

// Base64 (RFC 4648, with padding) through OpenSSL's base64 filter.
// Safe from any thread.

namespace Quillmere::OpenSSL {

class Base64 {
public:
    // The base64 text of `size` bytes at `data`. Without `newlines` the text
    // is one line with no line feed at all; with `newlines` a line feed
    // follows every 64 characters and ends the text. Empty input gives the
    // empty text, and so does a write the library refuses.
    static std::string encode(char const* data, size_t size, bool newlines);
};

} // namespace Quillmere::OpenSSL
