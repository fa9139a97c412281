#pragma once

#include "filter/bufferuntil.h"
#include "filter/linelength.h"
#include "filter/strip.h"

#include <concepts>

// The folding writer of structured header values.
//
// Text written into a WordWrap is cut into words at blanks, tabs, line
// breaks and NUL bytes; every run of those disappears, and the words are
// written to the output separated by one space, or by a fold ("\r\n ") in
// front of a word that would pass the fold width. Widths are counted in
// UTF-8 characters. A word longer than the fold width is never cut: it gets
// a line of its own. Leading and trailing white space of the text vanish and
// an empty text writes nothing.
//
// The stage is a chain of three members: its own next object is a
// BufferUntil (which delivers whole words), feeding a Strip (which drops the
// empty words between consecutive breaks), feeding an Encoder (which places
// the words), whose next object is the output. Destroying the WordWrap passes
// the last held word on, placed like any other, and flushes the output.
//
// A run written with literal() is part of the current word as it stands:
// its blanks are neither places to fold nor collapsed, so a quoted string
// such as the local part "a  b" keeps its meaning. When the output is itself
// a WordWrap (a value folding inside a larger one), such a word reaches it
// as a literal too.
//
// A WordWrap lives for the writing of one header value (or a part of it). It
// does not own its output, which must outlive it. Not copyable or movable,
// not thread-safe.

namespace Quillmere::Filter {

class WordWrap : public LineLength {
public:
    // The stage that places whole words, one per call, on the output line.
    class Encoder final : public Filter {
    public:
        // Places words behind `position` (the output's place in its line),
        // folding at the characters of `limits`. REQUIRES: next is not null
        // and outlives this stage.
        Encoder(Result* next, BufferSize const& limits, BufferSize const& position)
            : Filter(next), _limits(limits), _position(position) {}

        using Filter::append;
        using Filter::process;

        // The same as process(), without a second dispatch.
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

        // Writes one word (REQUIRES: without break bytes): directly when it is
        // the line's first word and fits, after one space when it fits behind
        // the words already there, otherwise after a fold.
        size_t process(char const* word, size_t size, bool stable) override;

        // Writes any run still held back by place(), then flushes the output.
        size_t flush() override;

        // Places one word like process(), but may hold it back: with `inCall`
        // the word (and, with `blankBefore`, the blank byte just before it)
        // lies in a buffer that stays valid until release() is called, and
        // words that follow each other there separated by one blank reach the
        // output as one run. The output is the same; it is only called once
        // per line instead of once or twice per word.
        size_t place(char const* word, size_t size, bool stable, bool blankBefore, bool inCall);

        // Writes the run held back by place(), if any.
        size_t release();

        // Makes words with blanks in them (held literals) reach `wrap`, the
        // output itself, as literals of its own; null for an output that is
        // no WordWrap.
        void literalsInto(WordWrap* wrap) { _wrapOut = wrap; }

        // The position in the current output line.
        BufferSize const& position() const { return _position; }

        // The limits; only the characters, the fold width, are used.
        BufferSize const& limits() const { return _limits; }

        // True while this encoder has written no word on the current line.
        bool atStart() const { return _atStart; }

    private:
        // Starts a new held-back run, or writes it at once when the bytes do
        // not stay valid.
        size_t hold(char const* data, size_t size, bool stable, bool inCall);

        // Places a word with blanks in it as a literal of the output wrap.
        size_t placeLiteral(char const* word, size_t size, bool stable);

        BufferSize _limits;
        BufferSize _position;
        bool _atStart = true;
        // A run of words placed but not yet written.
        char const* _pending = nullptr;
        size_t _pendingSize = 0;
        bool _pendingStable = false;
        // The output, when it is a WordWrap too.
        WordWrap* _wrapOut = nullptr;
    };

    // Folds at the characters of `limits`, starting at the output's current
    // position. REQUIRES: out is not null and outlives the WordWrap.
    WordWrap(LineLength* out, BufferSize const& limits);

    // Folds at the line limits of a capability set (anything with a
    // BufferSize member `limits`, such as Mime::Capabilities), so that this
    // library need not know the MIME model built on it.
    template <typename Capabilities>
        requires std::convertible_to<decltype(Capabilities::limits), BufferSize const&>
    WordWrap(LineLength* out, Capabilities const& caps) : WordWrap(out, caps.limits)
    {
    }

    // Places the last held word and lets the output be flushed.
    ~WordWrap() override;

    using Filter::process;

    // Same as writing into the BufferUntil, with the words handed straight to
    // the Encoder; everything placed is written before the call returns.
    size_t process(char const* data, size_t size, bool stable) override;

    // Adds `size` bytes at `data` to the current word unchanged: the wrap
    // neither folds at the blanks among them nor collapses them. Text written
    // before and after without white space in between joins the same word.
    // The bytes are copied, so `stable` only documents the caller's bytes.
    // REQUIRES: the run holds no CR, LF or NUL (it must stay on one line).
    size_t literal(char const* data, size_t size, bool stable);

    // Places the held word, then flushes the output.
    size_t flush() override;

    // Where the next text written into the WordWrap would start, counting the
    // word still held back (see BufferUntil::heldSize()).
    BufferSize size() const override;

private:
    // Places the held word, which may hold literal blanks, straight through
    // the Encoder (the Strip would cut it at them).
    size_t placeHeld();

    // Declared in chain order from the output up, so that they are destroyed
    // from the BufferUntil down and its last word still finds the others.
    Encoder _encoder;
    Strip _strip;
    BufferUntil _bufferUntil;
};

} // namespace Quillmere::Filter
