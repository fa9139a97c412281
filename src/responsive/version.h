#pragma once

#include <cstdint>

// The format version of a responsive document: one unsigned 64-bit number
// that switches behaviour at fixed thresholds (the template syntax, the
// built-in stylesheet, some layout rules of the blocks).
//
// Every comparison is unsigned, so a negative number read from a document
// counts as larger than every threshold. Immutable; intentionally copyable.
// Safe to read from several threads.

namespace Quillmere::Responsive {

class Version {
public:
    // The version of a document that names none.
    static constexpr uint64_t current = 28;

    // The first version whose HTML the HTML5 parser (Gumbo, through the
    // editor) reads; libxml2's HTML parser reads that of the versions
    // before.
    static constexpr uint64_t firstGumbo = 24;

    explicit Version(uint64_t value = current) noexcept : _value(value) {}
    Version(Version const&) = default;
    Version& operator=(Version const&) = default;
    virtual ~Version() = default;

    // The number.
    uint64_t value() const noexcept { return _value; }

    // The template syntax of the document's texts: 1 below version 23, 2
    // from 23 on.
    int64_t syntax() const noexcept { return _value < 23 ? 1 : 2; }

    bool operator==(uint64_t other) const noexcept { return _value == other; }
    bool operator<(uint64_t other) const noexcept { return _value < other; }
    bool operator<=(uint64_t other) const noexcept { return _value <= other; }
    bool operator>(uint64_t other) const noexcept { return _value > other; }
    bool operator>=(uint64_t other) const noexcept { return _value >= other; }

private:
    uint64_t _value;
};

} // namespace Quillmere::Responsive
