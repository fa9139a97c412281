#pragma once

#include "html/nesting.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstddef>

// The running figures of one simulated parse of the HTML scan
// (Html::Nesting) and the limits past which it stops. Part of the scan.
// Intentionally copyable; one scan on one thread.

namespace Quillmere::Html::Internal {

class NestingTally {
public:
    // Figures of 0, and the limits they may reach.
    NestingTally(size_t levels, size_t elements, size_t nodes)
        : _levelLimit(levels), _elementLimit(elements), _nodeLimit(nodes)
    {
    }

    // `levels` open at once: the levels figure becomes at least that.
    void level(size_t levels) { _bounds.levels = std::max(_bounds.levels, levels); }

    // `count` elements made beyond the text's start tags (nodes too).
    void element(size_t count = 1)
    {
        _bounds.elements += count;
        _bounds.nodes += count;
    }

    // `count` nodes built (elements for start tags, attributes, texts,
    // comments).
    void node(size_t count = 1) { _bounds.nodes += count; }

    // One token read. Every so many the request's budget is looked at, so
    // that the scan of a long text ends soon after the request's deadline:
    // throws Toolbox::Budget::Exceeded once the budget has ended.
    void token()
    {
        if (++_tokens % tokensPerLook == 0) Toolbox::Budget::checkCurrent();
    }

    // True once a figure passed its limit: the scan stops.
    bool over() const
    {
        return _bounds.levels > _levelLimit || _bounds.elements > _elementLimit || _bounds.nodes > _nodeLimit;
    }

    // The figures so far.
    Nesting::Bounds const& bounds() const { return _bounds; }

private:
    // Some ten microseconds of scanning between two looks at the clock.
    static constexpr size_t tokensPerLook = 1024;

    size_t _levelLimit;
    size_t _elementLimit;
    size_t _nodeLimit;
    size_t _tokens = 0;
    Nesting::Bounds _bounds;
};

} // namespace Quillmere::Html::Internal
