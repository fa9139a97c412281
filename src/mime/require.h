#pragma once

#include <cstddef>

// The record of a one-byte delimiter that must stand between two elements
// of a parsed header value; it always counts as one byte.
//
// A value: intentionally copyable.

namespace Quillmere::Mime {

class Require {
public:
    Require() = default;

    Require(Require const&) = default;
    Require& operator=(Require const&) = default;
    virtual ~Require() = default;

    // Always 1.
    static constexpr size_t consumed() { return 1; }
};

} // namespace Quillmere::Mime
