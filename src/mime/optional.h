#pragma once

#include <cstddef>

// The record of an optional one-byte delimiter between two elements of a
// parsed header value: whether it was there. It counts as one byte when
// present.
//
// A value: intentionally copyable.

namespace Quillmere::Mime {

class Optional {
public:
    // Not present.
    Optional() = default;
    explicit Optional(bool present) : _present(present) {}

    Optional(Optional const&) = default;
    Optional& operator=(Optional const&) = default;
    virtual ~Optional() = default;

    bool present() const { return _present; }

    // 1 when present, else 0.
    size_t consumed() const { return _present ? 1 : 0; }

private:
    bool _present = false;
};

} // namespace Quillmere::Mime
