#pragma once

#include "responsive/version.h"

#include <cstdint>

// Where an element stands: the interface through which an element learns
// whether it sits inside a column, how many pixels wide it may be and which
// format version its document has.
//
// Implemented by the document's settings (not nested, 580 pixels) and by a
// column's settings (nested, the column's width). Elements hold their
// context through a shared pointer, so it lives as long as the last element
// read in it. Implementations are immutable; safe to read from several
// threads.

namespace Quillmere::Responsive {

class Context {
public:
    virtual ~Context() = default;

    // True inside a column, false at document level.
    virtual bool nested() const = 0;

    // The width in pixels available to an element.
    virtual int32_t width() const = 0;

    // The document's format version.
    virtual Version const& version() const = 0;
};

} // namespace Quillmere::Responsive
