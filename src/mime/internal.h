#pragma once

#include <cstddef>

// A text that the program supplies itself (rather than one parsed from a
// header), handed to the classes that otherwise parse header syntax, so
// that they take it as it is.
//
// Points into the caller's bytes, which must outlive it. A value:
// intentionally copyable.

namespace Quillmere::Mime {

class Internal {
public:
    Internal(char const* data, size_t size) : _data(data), _size(size) {}

    Internal(Internal const&) = default;
    Internal& operator=(Internal const&) = default;
    virtual ~Internal() = default;

    char const* data() const { return _data; }
    size_t size() const { return _size; }

private:
    char const* _data;
    size_t _size;
};

} // namespace Quillmere::Mime
