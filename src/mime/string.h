#pragma once

#include <cstddef>

// A read-only view of header text: a pointer to the first byte and a byte
// count. The header model never copies the text of a parsed message; its
// fields, bodies, preambles and epilogues are views into a text that
// somebody else keeps alive (the caller that handed the message to the
// parser, or the header that made the text itself).
//
// Owns nothing and assumes no terminating NUL. The viewed text must outlive
// the view and every copy of it. A value: intentionally copyable (a copy
// views the same bytes).

namespace Quillmere::Mime {

class String {
public:
    // An empty view (null data, size 0).
    String() = default;

    // Views `size` bytes at `data`. REQUIRES: data is readable for size
    // bytes (it may be null when size is 0).
    String(char const* data, size_t size) : _data(data), _size(size) {}

    String(String const&) = default;
    String& operator=(String const&) = default;
    virtual ~String() = default;

    // The first byte of the view.
    char const* data() const { return _data; }

    // The number of bytes viewed.
    size_t size() const { return _size; }

    // True for a view of no bytes.
    bool empty() const { return _size == 0; }

protected:
    char const* _data = nullptr;
    size_t _size = 0;
};

} // namespace Quillmere::Mime
