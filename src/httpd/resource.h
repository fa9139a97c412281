#pragma once

#include <cstddef>
#include <string_view>

// The resource of an HTTP request line ("/path?query"), parsed in place: the
// blank behind it is overwritten with a NUL, so text() is a C string.
//
// It points into the buffer of the Header that parsed it and lives as long
// as that header. Copyable along with its header only (Header rebases it).

namespace Quillmere::Httpd {

class Header;

class Resource {
public:
    // Nothing parsed.
    Resource() = default;

    // Reads the resource that starts at `start` of `size` bytes: the bytes up
    // to the first white space, which becomes a NUL; blanks behind it are
    // skipped. Throws std::runtime_error "resource missing in header" when it
    // is empty or runs to the end of the bytes, "invalid header" when a CR
    // behind it is not followed by LF.
    Resource(char* data, size_t size, size_t start);

    virtual ~Resource() = default;

    // The whole resource, NUL-terminated, and its length.
    char const* text() const { return _text; }
    size_t size() const { return _size; }

    // The offset behind the blanks that follow the resource; when the line
    // ended right behind the resource, the offset of the next line.
    size_t offset() const { return _offset; }

    // True when the request line ended right behind the resource (no
    // version given).
    bool ended() const { return _ended; }

    // The part before the first '?' (the whole resource without one).
    std::string_view path() const;

    // The part after the first '?' (empty without one).
    std::string_view variables() const;

private:
    friend class Header;

    char const* _text = "";
    size_t _size = 0;
    size_t _offset = 0;
    bool _ended = false;
};

} // namespace Quillmere::Httpd
