#pragma once

#include "html/nesting.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

// The running figures of one simulated parse of the HTML scan
// (Html::Nesting) and the limits past which it stops, and what each piece
// of a parser's work weighs. Part of the scan. Intentionally copyable; one
// scan on one thread.

namespace Quillmere::Html::Internal {

// What the pieces of a parser's work weigh, in steps. A step is
// instructionsPerStep instructions of the parser's Release build, about a
// nanosecond: each weight is the instructions the parsers spend on that
// piece (callgrind), divided by it. bench/html/calibrate measures them
// again, for every family of markup of tests/html/costfamilies.h and each
// parser, and the test HtmlCost.EveryFamilyIsChargedNearItsCost holds the
// charge to within a factor of 3 of those counts either way. Everything a
// parse does counts, reading the text and building the nodes too: a
// parse's steps are its cost. (The nodes are bounded of their own as well,
// for their memory: Nesting::Bounds::nodes.)
namespace Steps {
// Some 5 instructions are a nanosecond of a machine of today's kind (the
// parsers run 6 to 12 a nanosecond on a fast one).
inline constexpr uint64_t instructionsPerStep = 5;

// The editor's parser (Gumbo). Its tokenizer hands the tree builder one
// character at a time: a byte of text (data, RCDATA, raw text, script,
// CDATA) costs some 500 instructions, a byte it passes over inside a tag,
// a comment, a declaration or a character reference far less.
inline constexpr uint64_t gumboTextByte = 100;
inline constexpr uint64_t gumboMarkupByte = 35;
// A token built and dispatched (a start or end tag, a run of text; a
// quarter of it more each time the tree builder handles it, again too),
// and a comment or declaration (a node of its own, no rules).
inline constexpr uint64_t gumboToken = 350;
inline constexpr uint64_t gumboComment = 100;
// An attribute read and made (whether the tokenizer keeps it or drops it
// as a duplicate).
inline constexpr uint64_t gumboAttribute = 250;
// An element of the stack of open elements or of the list of active
// formatting elements looked at by a plain loop (whether the last listed
// element is open, for every character of text and most start tags).
inline constexpr uint64_t gumboVisit = 1;
// An element looked at in a search for an element in scope, or for the
// place where to insert (tag and namespace tests).
inline constexpr uint64_t gumboScope = 6;
// An element looked at by an end tag that no rule names (it is matched
// against each open element, and each is tested for being special; the
// parser's own stack, not the levels it left in the tree).
inline constexpr uint64_t gumboEndWalk = 20;
// Two attributes of one tag compared (a new one with each kept before it:
// the tokenizer drops duplicates), or an attribute of an html start tag
// with one of the root's (merged into it when it is new), or two attributes
// of formatting elements compared (whether a new one is identical to a
// listed one: each attribute of the listed one looked up among the new
// one's).
inline constexpr uint64_t gumboAttributePair = 8;
inline constexpr uint64_t gumboMergePair = 12;
inline constexpr uint64_t gumboIdenticalPair = 2;
// A listed formatting element of the new one's tag compared with it.
inline constexpr uint64_t gumboIdentical = 25;
// An attribute of an element of svg or math, looked up for each of the
// names the tree builder adjusts.
inline constexpr uint64_t gumboForeignAttribute = 200;
// A character reference matched (its bytes count as markup).
inline constexpr uint64_t gumboReference = 70;
// A copy of an element the tree builder makes (reopened, or by the
// adoption agency), each attribute copied with it, and every 4 bytes of
// their names and values.
inline constexpr uint64_t gumboCopy = 100;
inline constexpr uint64_t gumboCopiedAttribute = 50;
inline constexpr uint64_t gumboCopiedBytes = 4;
// A control character (other than white space and NUL) in text: an error
// the tokenizer records.
inline constexpr uint64_t gumboControlByte = 20;

// libxml2: a byte read (of text, of a name, of a value), some 80
// instructions whatever it is.
inline constexpr uint64_t libxml2Byte = 16;
// A token read and handed to the tree (a tag, a run of text, a
// declaration), a comment, and a "<" that starts nothing (text, added to
// the text before it).
inline constexpr uint64_t libxml2Token = 250;
inline constexpr uint64_t libxml2Comment = 60;
inline constexpr uint64_t libxml2Less = 20;
// An attribute read and made.
inline constexpr uint64_t libxml2Attribute = 250;
// An error libxml2 reports (and formats, though nobody reads it): an end
// tag that closes nothing, a duplicate attribute, a tag HTML 4 has not, a
// reference without its ";", a character XML does not allow in text, a
// comment or a script.
inline constexpr uint64_t libxml2Error = 400;
// A NUL in text (read as a blank, an error of its own).
inline constexpr uint64_t libxml2Nul = 450;
// Two attributes of one tag (a new one compared with each kept before it,
// and added at the end of the element's list of attributes, which is
// walked).
inline constexpr uint64_t libxml2AttributePair = 8;
// An open element compared with an end tag's name, and one looked at while
// an end tag closes up to its element (with a look-up of its rank in a
// table), or by a body start tag.
inline constexpr uint64_t libxml2Visit = 6;
inline constexpr uint64_t libxml2Closing = 45;
// A named reference is looked for in the table of HTML 4's entities one by
// one (in the order of their characters, a name it does not know among all
// 253); a numeric one is read and checked.
inline constexpr uint64_t libxml2Reference = 60;
inline constexpr uint64_t libxml2EntityLooked = 5;
// The entities of HTML 4's table: a name it does not know is looked for
// among them all.
inline constexpr uint64_t libxml2Entities = 253;
inline constexpr uint64_t libxml2NumericReference = 40;
} // namespace Steps

// The work of the check every parser makes of a tag's attributes for
// duplicates: each new one is compared with every one kept before it (a
// duplicate is dropped), and a comparison reads the names (up to the
// length of the new one, and the length of each before it); and each
// attribute read and made. Names compare as both parsers compare them,
// ASCII letters in any case alike. Added one attribute at a time; one tag
// on one thread.
class AttributeWork {
public:
    // Comparisons weighing `pair` steps each, an attribute `each`.
    AttributeWork(uint64_t pair, uint64_t each) : _pair(pair), _each(each) {}

    // One more attribute, named `name`. REQUIRES: the name's bytes outlive
    // this object.
    void add(std::string_view name)
    {
        // The first is compared with none.
        if (_count != 0) return compare(name);
        _steps += _each;
        _count = 1;
        _names = name.size();
        _fewNames[0] = name.data();
        _fewSizes[0] = name.size();
        _fewCount = 1;
    }

    // The steps so far, the attributes and those kept.
    uint64_t steps() const { return _steps; }
    uint64_t count() const { return _count; }
    uint64_t kept() const { return _many ? _many->size() : _fewCount; }

private:
    // Beyond so many names kept, they are looked up by hash.
    static constexpr size_t few = 16;

    // add() for all but the first.
    void compare(std::string_view name);

    uint64_t _pair;
    uint64_t _each;
    uint64_t _steps = 0;
    uint64_t _count = 0;
    uint64_t _names = 0;
    // The names kept: the first few as they stand (compared in any case;
    // left uninitialised beyond the count, as most tags have few), all of
    // them in lower case in the set once there are more.
    char const* _fewNames[few];
    size_t _fewSizes[few];
    size_t _fewCount = 0;
    std::unique_ptr<std::unordered_set<std::string>> _many;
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

    // What a node built is (see Nesting::Bounds).
    enum class Part : uint8_t { tag, attribute, text };

    // `count` nodes built of `part` (elements for start tags, attributes,
    // texts and comments).
    void node(size_t count, Part part)
    {
        _bounds.nodes += count;
        switch (part) {
        case Part::tag: _bounds.tags += count; break;
        case Part::attribute: _bounds.attributes += count; break;
        case Part::text: _bounds.texts += count; break;
        }
    }

    // The nodes that may still be built before the nodes pass their limit
    // (one more passes it): a reader stops keeping what it reads beyond.
    size_t nodesLeft() const { return _bounds.nodes > _nodeLimit ? 0 : _nodeLimit - _bounds.nodes; }

    // The steps of work that may still be taken before the work passes its
    // limit.
    size_t workLeft() const { return _bounds.work > _workLimit ? 0 : _workLimit - _bounds.work; }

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
    // Some ten microseconds of scanning between two looks at the budget.
    static constexpr size_t tokensPerLook = 1024;

    size_t _levelLimit;
    size_t _elementLimit;
    size_t _nodeLimit;
    size_t _workLimit;
    size_t _tokens = 0;
    Nesting::Bounds _bounds;
};

} // namespace Quillmere::Html::Internal
