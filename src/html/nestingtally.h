#pragma once

#include "html/nesting.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

// The running figures of one simulated parse of the HTML scan
// (Html::Nesting) and the limits past which it stops, and what each piece
// of a parser's work weighs. Part of the scan. Intentionally copyable; one
// scan on one thread.

namespace Quillmere::Html::Internal {

// What the pieces of a parser's work weigh, in steps of about a nanosecond
// of the Release build on this machine's kind, taken from the instructions
// the parsers spend on each (callgrind) and checked against their time on
// the inputs that cost them most. Building the nodes is not work here: the
// nodes are counted and bounded of their own (Nesting::Bounds::nodes), and so
// is reading plain text (a node for every Nesting::bytesPerNode bytes).
namespace Steps {
// The editor's parser (Gumbo): a token read and dispatched, whatever it
// makes (a start tag, an end tag, a comment, a run of text).
inline constexpr uint64_t gumboToken = 300;
// An element of the stack of open elements or of the list of active
// formatting elements looked at by a plain loop (whether an element is
// open or listed: most tokens ask a few such questions).
inline constexpr uint64_t gumboVisit = 1;
// An element looked at in a search for an element in scope, or for the
// place where to insert (tag and namespace tests).
inline constexpr uint64_t gumboScope = 6;
// An element looked at by an end tag that no rule names (it is matched
// against each open element, and each is tested for being special).
inline constexpr uint64_t gumboEndWalk = 24;
// Two attributes of one tag compared (a new one with each before it: the
// tokenizer drops duplicates), or an attribute of an html start tag with
// one of the root's (merged into it when it is new), or two attributes of
// formatting elements compared (whether a new one is identical to a listed
// one).
inline constexpr uint64_t gumboAttributePair = 10;
inline constexpr uint64_t gumboMergePair = 14;
inline constexpr uint64_t gumboIdenticalPair = 16;
// An attribute of an element of svg or math, looked up for each of the
// names the tree builder adjusts.
inline constexpr uint64_t gumboForeignAttribute = 200;
// A character reference (the tokenizer's matcher of entity names).
inline constexpr uint64_t gumboReference = 500;
// A copy of an element the tree builder makes (reopened, or by the
// adoption agency), and each attribute copied with it.
inline constexpr uint64_t gumboCopy = 100;
inline constexpr uint64_t gumboCopiedAttribute = 50;

// A control character (other than white space and NUL) anywhere in the
// text, for either parser: each is an error it reports.
inline constexpr uint64_t controlByte = 250;

// libxml2: a token read and handed to the tree (a tag, a comment, a run of
// text, a declaration).
inline constexpr uint64_t libxml2Token = 300;
// Two attributes of one tag (a new one compared with each before it, and
// added at the end of the element's list of attributes, which is walked).
inline constexpr uint64_t libxml2AttributePair = 10;
// An open element compared with an end tag's name, and one looked at while
// an end tag closes up to its element (with a look-up of its rank in a
// table), or by a body start tag.
inline constexpr uint64_t libxml2Visit = 6;
inline constexpr uint64_t libxml2Closing = 45;
// A reference: a named one is looked for in the table of entities one by
// one; a numeric one is read and checked.
inline constexpr uint64_t libxml2Reference = 1700;
inline constexpr uint64_t libxml2AttributeReference = 700;
} // namespace Steps

// The work of the check every parser makes of a tag's attributes for
// duplicates: each new one is compared with every one before it, and a
// comparison reads the names (up to the length of the new one, and the
// length of each before it). Added one attribute at a time; intentionally
// copyable.
class AttributeWork {
public:
    // Comparisons weighing `pair` steps each.
    explicit AttributeWork(uint64_t pair) : _pair(pair) {}

    // One more attribute, of a name of `length` bytes.
    void add(size_t length)
    {
        _steps += _count * _pair + (_names + _count * length) / 16;
        ++_count;
        _names += length;
    }

    // The steps so far, and the attributes.
    uint64_t steps() const { return _steps; }
    uint64_t count() const { return _count; }

private:
    uint64_t _pair;
    uint64_t _steps = 0;
    uint64_t _count = 0;
    uint64_t _names = 0;
};

class NestingTally {
public:
    // Figures of 0, and the limits they may reach.
    NestingTally(size_t levels, size_t elements, size_t nodes,
                 size_t work = std::numeric_limits<size_t>::max())
        : _levelLimit(levels), _elementLimit(elements), _nodeLimit(nodes), _workLimit(work)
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

    // `steps` of the parser's work (see Steps), saturating.
    void work(uint64_t steps)
    {
        _bounds.work = steps > std::numeric_limits<size_t>::max() - _bounds.work ? std::numeric_limits<size_t>::max()
                                                                                 : _bounds.work + steps;
    }

    // A copy of an `a` element made (what an attribute added to an `a`
    // costs once more).
    void anchorCopy() { ++_bounds.anchorCopies; }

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
        return _bounds.levels > _levelLimit || _bounds.elements > _elementLimit || _bounds.nodes > _nodeLimit ||
               _bounds.work > _workLimit;
    }

    // The figures so far.
    Nesting::Bounds const& bounds() const { return _bounds; }

private:
    // Some ten microseconds of scanning between two looks at the clock.
    static constexpr size_t tokensPerLook = 1024;

    size_t _levelLimit;
    size_t _elementLimit;
    size_t _nodeLimit;
    size_t _workLimit;
    size_t _tokens = 0;
    Nesting::Bounds _bounds;
};

} // namespace Quillmere::Html::Internal
