#pragma once

#include <cstddef>
#include <cstdint>

// The HTTP version of a request line ("HTTP/1.1") and where the header
// lines begin behind it.
//
// A plain value: intentionally copyable; any thread may use its own copies.

namespace Quillmere::Httpd {

class Version {
public:
    // 1.0, with the header lines at `offset` (a request line without a
    // version).
    explicit Version(size_t offset = 0) : _offset(offset) {}

    // Reads the rest of the request line from `start` of `size` bytes, up to
    // the first LF: when it holds a '/', the decimal number behind it is the
    // major version and, when a '.' follows, the number behind the '.' the
    // minor. Throws std::runtime_error "invalid header" without a LF or for a
    // number above 255.
    Version(char const* data, size_t size, size_t start);

    virtual ~Version() = default;

    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }

    // The offset of the first header line: the first byte behind the LF
    // that is no blank.
    size_t offset() const { return _offset; }

private:
    uint8_t _major = 1;
    uint8_t _minor = 0;
    size_t _offset;
};

} // namespace Quillmere::Httpd
