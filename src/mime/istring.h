#pragma once

#include "mime/string.h"

#include <cstddef>
#include <strings.h>

// A view of header text whose comparisons ignore ASCII letter case, as
// field names are compared: two views are equal when their sizes are equal
// and their bytes are equal ignoring case. Nothing in the header model
// orders names, so there is no ordering.
//
// Owns nothing; see String for the life of the viewed text. A value:
// intentionally copyable.

namespace Quillmere::Mime {

class IString : public String {
public:
    IString() = default;

    // Views `size` bytes at `data`. REQUIRES: as for String.
    IString(char const* data, size_t size) : String(data, size) {}

    IString(IString const&) = default;
    IString& operator=(IString const&) = default;
    ~IString() override = default;

    // True when `size` bytes at `data` equal the view, ignoring ASCII case.
    bool equals(char const* data, size_t size) const
    {
        return size == _size && (size == 0 || strncasecmp(data, _data, size) == 0);
    }

    // True when the views are equal, ignoring ASCII case.
    bool operator==(IString const& other) const { return equals(other._data, other._size); }
};

} // namespace Quillmere::Mime
