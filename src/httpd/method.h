#pragma once

#include <cstddef>
#include <cstdint>

// The method of an HTTP request line, recognised by its whole name (a name
// that merely begins like a known one, "GETX", is not a method).
//
// A plain value: intentionally copyable; any thread may use its own copies.

namespace Quillmere::Httpd {

class Method {
public:
    enum Code : uint8_t {
        Get = 0,
        Head = 1,
        Post = 2,
        Put = 3,
        Delete = 4,
        Connect = 5,
        Options = 6,
        Trace = 7,
        Patch = 8,
    };

    // The largest code of a known method.
    static constexpr uint8_t last = Patch;

    // GET, not yet parsed.
    Method() = default;

    // Reads the method at the start of `size` bytes: its name must be one of
    // the table, followed by a space; further spaces are skipped. Throws
    // std::runtime_error "HTTP method not recognized" for any other name and
    // "resource missing in header" when no space follows it.
    Method(char const* data, size_t size);

    virtual ~Method() = default;

    uint8_t code() const { return _code; }

    // The offset of the resource behind the method and its spaces.
    size_t offset() const { return _offset; }

    // The name of a code, "<not recognized>" above `last`.
    static char const* name(uint8_t code);

private:
    uint8_t _code = Get;
    size_t _offset = 0;
};

} // namespace Quillmere::Httpd
