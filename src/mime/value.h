#pragma once

#include "mime/istring.h"

// The value of a header field, compared ignoring ASCII case.
//
// Owns nothing; see String for the life of the viewed text. A value:
// intentionally copyable.

namespace Quillmere::Mime {

class Value : public IString {
public:
    Value() = default;

    // Views `size` bytes at `data`. REQUIRES: as for String.
    Value(char const* data, size_t size) : IString(data, size) {}

    Value(Value const&) = default;
    Value& operator=(Value const&) = default;
    ~Value() override = default;
};

} // namespace Quillmere::Mime
