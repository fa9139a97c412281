#pragma once

#include <cstddef>
#include <cstdint>

// What the characters of a text allow, summed up in five flags, so that a
// writer can choose between writing the text bare, as a quoted string, or
// as RFC 2047 encoded words:
// - ascii(): every character is below 0x80 and not a control character;
// - atom(): every character is RFC 5322 atext or a byte of 0x80 and above;
// - phrase(): the same, or a blank;
// - param(): every character may stand bare in a parameter value (atext
//   except "/", "?" and "="; also "." and ","; bytes of 0x80 and above);
// - dottedatom(): atext, bytes of 0x80 and above, or dots that are neither
//   first nor last nor next to another dot.
// A control character (tab, CR and LF included) clears all five; the empty
// text keeps all five.
//
// A value: intentionally copyable; the tables are constant.

namespace Quillmere::Mime {

class Formatting {
public:
    static constexpr uint64_t Ascii = 1;
    static constexpr uint64_t Atom = 2;
    static constexpr uint64_t Phrase = 4;
    static constexpr uint64_t Param = 8;
    static constexpr uint64_t DottedAtom = 16;
    static constexpr uint64_t All = Ascii | Atom | Phrase | Param | DottedAtom;

    // Sums up the `size` bytes at `data`.
    Formatting(char const* data, size_t size);

    Formatting(Formatting const&) = default;
    Formatting& operator=(Formatting const&) = default;
    virtual ~Formatting() = default;

    bool ascii() const { return (_flags & Ascii) != 0; }
    bool atom() const { return (_flags & Atom) != 0; }
    bool phrase() const { return (_flags & Phrase) != 0; }
    bool param() const { return (_flags & Param) != 0; }
    bool dottedatom() const { return (_flags & DottedAtom) != 0; }

    // Classifies one more character: clears the flags its class does not
    // allow. (The rule for dots at the ends and in pairs needs the whole
    // text and is applied by the constructor.)
    void process(char c);

    // Keeps only the flags in `mask`.
    void add(uint64_t mask) { _flags &= mask; }

private:
    uint64_t _flags = All;
};

} // namespace Quillmere::Mime
