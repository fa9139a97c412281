#pragma once

#include "html/nestingtokenizer.h"
#include "html/outline.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What a piece of markup builds, counted from its text before any parser
// reads it, for pricing a request before its build (the census of
// app/census.h): the elements of its start tags, their attributes, its
// texts and comments, and the elements the parser makes beyond the start
// tags. Each count is an upper bound of what the parser that reads the
// markup builds: the editor's HTML5 parser (Gumbo) or libxml2's HTML parser.
//
// A whole text (whole()) is counted exactly: by the tokenizer of the markup
// scan with a light outline of the HTML5 tree builder (Internal::Outline),
// or, for markup beyond what the outline follows and for libxml2's reading,
// by the full scan of the parser (Html::Nesting).
//
// A template's output is read piece by piece (read()): the literal text it
// writes, as often as its loops write it, with a placeholder byte for every
// value it writes (a hole), whose reading depends on where it stands. A
// hole is taken as the placeholder where the value's bytes cannot change how
// what follows is read there (inert: no "<" in text, no quote that ends the
// quoted value it stands in, and so on); as the markup it holds where that
// markup, read alone, builds the same wherever text may stand; else the
// reading gives up, and its caller charges what it cannot tell at the most.
// Only the tokenizer's reading and the outline are carried from piece to
// piece (State), so that a loop whose body leaves them as it found them is
// known to build the same each time.
//
// Stateless; every function is safe on any thread and charges nothing to a
// request's budget.

namespace Quillmere::Html {

class MarkupReader {
public:
    // The parser whose tree is counted.
    enum class Parser : uint8_t { editor, libxml2 };

    // What markup builds. Intentionally copyable; figures saturate at
    // `most`.
    struct Counts {
        static constexpr uint64_t most = uint64_t(1) << 40;

        uint64_t tags = 0;       // elements of start tags
        uint64_t attributes = 0; // attributes, with a value or without
        uint64_t texts = 0;      // texts and comments
        uint64_t made = 0;       // elements made beyond the start tags

        uint64_t nodes() const { return saturated(tags + attributes + texts + made); }
        Counts& operator+=(Counts const& other)
        {
            tags = saturated(tags + other.tags);
            attributes = saturated(attributes + other.attributes);
            texts = saturated(texts + other.texts);
            made = saturated(made + other.made);
            return *this;
        }
        // The counts `times` times over.
        Counts times(uint64_t times) const;

    private:
        // Sums of figures below `most` stay far below overflowing.
        static uint64_t saturated(uint64_t value) { return value < most ? value : most; }
    };

    // The bytes a value may hold, by what they can do to markup around it
    // (Classes bits).
    enum Class : uint32_t {
        less = 1,         // "<"
        greater = 2,      // ">"
        doubleQuote = 4,  // "\""
        singleQuote = 8,  // "'"
        blank = 16,       // white space to HTML: space, tab, line feed, form feed, return
        slash = 32,       // "/"
        equals = 64,      // "="
        dash = 128,       // "-"
        bang = 256,       // "!"
        nul = 512,        // a NUL
        other = 1024,     // any other byte
        empty = 2048,     // no byte at all: the bytes around it meet
        every = 4095,
    };

    // What a value written into markup is to the markup around it: the
    // bytes it may hold (Class bits), what its own markup builds read alone
    // in body text, what that reading needs of the markup it stands in
    // (Outline::Need bits), whether it may stand in text at all (its own
    // markup read alone ends where it began, in text, with every element it
    // opened closed and no end tag that looked beyond them: safe), and
    // its line feeds. A value without "<" is safe and builds nothing of its
    // own. Values written one after another, or one of several, take each
    // other in (+=). Intentionally copyable.
    struct Value {
        uint32_t classes = 0;
        Counts counts;
        uint32_t needs = 0;
        bool safe = true;
        uint64_t lines = 0;

        Value& operator+=(Value const& other);
        // A value of which nothing is known: any bytes, any markup.
        static Value unknown();
        bool markup() const { return (classes & less) != 0; }
        // Whether it may write nothing: said so, or nothing is known that
        // it writes.
        bool mayBeEmpty() const { return (classes & empty) != 0 || classes == 0; }
    };

    // The classes of the bytes of `text` (`empty` for none), and its line
    // feeds.
    static void classify(std::string_view text, uint32_t& classes, uint64_t& lines);

    // What `text`, written as a value, is (see Value), for `parser`.
    static Value value(std::string_view text, Parser parser);

    // Where the reading of a template's output stands between two pieces:
    // the tokenizer's state and the outline. Intentionally copyable.
    class State {
    public:
        bool operator==(State const& other) const;

        // Back to where a text begins, keeping what it has allocated.
        void reset();

    private:
        friend class MarkupReader;
        Internal::NestingTokenizer::State _tokenizer = Internal::NestingTokenizer::State::Data;
        std::string _raw;
        Internal::Outline _outline;
    };

    // A value written into a piece: the placeholder byte at `at` stands for
    // `value`.
    struct Hole {
        size_t at;
        Value const* value;
    };

    // The counts of `text` read whole by `parser`, as exact as the scan
    // (see above). Once they pass `stop` nodes the reading ends: the counts
    // then only say that much. Throws std::bad_alloc.
    static Counts whole(std::string_view text, Parser parser, uint64_t stop = Counts::most);

    // The state a text is read from at its beginning.
    static State start() { return State(); }

    // Reads the piece `text` on from `state` (which it moves on), adding
    // what it builds to `counts`, with the values of `holes` (ascending) at
    // their placeholders. False when the reading cannot go on piece by
    // piece: markup beyond the outline, a hole whose value could change
    // what follows, or (unless `last`, the end of the output) a piece that
    // ends inside a tag, a comment or script, or right after a "<" that
    // the next could complete. Stops once the counts pass `stop` nodes
    // (true then). Throws std::bad_alloc.
    static bool read(std::string_view text, Parser parser, State& state, Counts& counts,
                     std::span<Hole const> holes = {}, bool last = false, uint64_t stop = Counts::most);

    // Whether the values of `holes` (ascending) cannot change how `text`
    // around them is read by `parser`'s tokenizer: then whole() of the text
    // with its placeholders counts what the text with any such values
    // builds, or more. Only for the editor's parser (false for libxml2's,
    // which reads a text of broken UTF-8 by what follows the break, values
    // included). Read as the tree builder switches the tokenizer's
    // states in body text and in a select, without following the tree:
    // false where a value holds a "<" in text or a byte that ends the part
    // of a tag it stands in, where a hole stands in a select, and for every
    // hole after a start tag of svg or math (their content is read
    // otherwise) or one that may or may not end a select (by where it
    // stands).
    static bool inert(std::string_view text, Parser parser, std::span<Hole const> holes);
};

} // namespace Quillmere::Html
