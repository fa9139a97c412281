#pragma once

#include "html/nesting.h"

#include <algorithm>
#include <cstddef>

// The running figures of one simulated parse of the HTML scan
// (Html::Nesting) and the limits past which it stops. Part of the scan.
// Intentionally copyable; one scan on one thread.

namespace Quillmere::Html::Internal {

class NestingTally {
public:
    // Figures of 0, and the limits they may reach.
    NestingTally(size_t levels, size_t elements) : _levelLimit(levels), _elementLimit(elements) {}

    // `levels` open at once: the levels figure becomes at least that.
    void level(size_t levels) { _bounds.levels = std::max(_bounds.levels, levels); }

    // `count` elements made beyond the text's start tags.
    void element(size_t count = 1) { _bounds.elements += count; }

    // True once a figure passed its limit: the scan stops.
    bool over() const { return _bounds.levels > _levelLimit || _bounds.elements > _elementLimit; }

    // The figures so far.
    Nesting::Bounds const& bounds() const { return _bounds; }

private:
    size_t _levelLimit;
    size_t _elementLimit;
    Nesting::Bounds _bounds;
};

} // namespace Quillmere::Html::Internal
