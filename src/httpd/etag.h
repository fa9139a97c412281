#pragma once

#include <cstddef>
#include <string>

// ETag is the entity tag of a file's contents: a double quote, the 32
// lower-case hexadecimal digits of their MD5 digest, a double quote.
//
// A plain value: intentionally copyable; safe from any thread (MD5 comes
// from the run-time OpenSSL binding).

namespace Quillmere::Httpd {

class ETag {
public:
    // Of `size` bytes at `data`. Throws std::runtime_error when OpenSSL
    // cannot be loaded.
    ETag(char const* data, size_t size);
    virtual ~ETag() = default;

    // The tag, quotes included (34 characters).
    std::string const& text() const { return _text; }

private:
    std::string _text;
};

} // namespace Quillmere::Httpd
