#pragma once

#include "html/nestingnames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// How libxml2's HTML parser (2.9.14) reads the bytes of a text, as the HTML
// scan (Html::Nesting) follows it: UTF-8 at first, and the first byte that
// is none makes it read the rest as Latin-1: at once where it reads
// characters (text, comments, attribute values, names), and only at the
// next byte beyond ASCII that it reads so where it merely steps over bytes
// (what it ignores in tags and declarations, which checks the bytes less
// strictly). Stepping over a broken byte also makes it report no more text
// (silent()). Told to read another encoding it knows (with its hints in
// the text ignored), it reads ASCII as ASCII and, from the first byte
// beyond ASCII it reads as a character, the rest as Latin-1. Where its way
// on depends on how it buffers the converted text, the scan no longer
// follows it (lost()). Part of the scan.
//
// The reader follows the parser forward only: each call reads on up to the
// position it names. One reader reads one text on one thread; it points
// into the text, which must outlive it. Not copyable.

namespace Quillmere::Html::Internal {

// The classes of bytes libxml2's HTML parser reads names and blanks by, one
// look-up per byte.
enum XmlByte : uint8_t { XmlName = 1, XmlDot = 2, XmlBlank = 4 };

inline uint8_t xmlByte(char c)
{
    static constexpr auto table = [] {
        std::array<uint8_t, 256> table{};
        for (int c = 0; c < 256; ++c) {
            bool const name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == ':' || c == '-' || c == '_';
            table[static_cast<size_t>(c)] = static_cast<uint8_t>((name ? XmlName : 0) | (c == '.' ? XmlDot : 0) |
                                                                 (c == ' ' || c == '\t' || c == '\n' || c == '\r'
                                                                      ? XmlBlank
                                                                      : 0));
        }
        return table;
    }();
    return table[static_cast<unsigned char>(c)];
}

// A byte that may stand in a name as libxml2's HTML parser reads tag names
// ("." only with `dot`).
inline bool xmlNameByte(char c, bool dot)
{
    return (xmlByte(c) & (dot ? XmlName | XmlDot : XmlName)) != 0;
}

// White space to libxml2's HTML parser.
inline bool xmlBlank(char c)
{
    return (xmlByte(c) & XmlBlank) != 0;
}

class NestingXmlReader {
public:
    // UTF-8; another encoding declared, Latin-1 from the first byte beyond
    // ASCII read as a character; after a broken byte stepped over in UTF-8,
    // the same (but a charset named in the text then wins); Latin-1.
    enum class Reading : uint8_t { Utf8, Declared, Pending, Latin1 };

    // A character as libxml2 reads it: its code, its length in bytes, and
    // whether reading it makes the parser convert the rest of the text to
    // Latin-1 under the reader (a byte that is no UTF-8 then reads as the
    // first byte of its Latin-1 form in UTF-8, 0xC2 or 0xC3).
    struct Character {
        uint32_t code;
        size_t length;
        bool converting;
    };

    // A name as libxml2 reads one in declarations (a processing
    // instruction's target, a document type's name): whether it reads one,
    // and where it stops.
    struct Name {
        bool found;
        size_t end;
    };

    // A reader of `text` from its start, as UTF-8 or (`declared`) as
    // another encoding. REQUIRES: text outlives the reader.
    NestingXmlReader(std::string_view text, bool declared)
        : _text(text), _reading(declared ? Reading::Declared : Reading::Utf8)
    {
    }

    NestingXmlReader(NestingXmlReader const&) = delete;
    NestingXmlReader& operator=(NestingXmlReader const&) = delete;

    // Whether XML allows the character `code` (from U+0080 on; libxml2
    // drops the others from text).
    static bool allowed(uint32_t code);

    // The parser reads on up to `to`: characters, or stepping over bytes.
    void read(size_t to, bool stepping);

    // What libxml2 ignores from `from` to `to` in a tag or declaration.
    void step(size_t from, size_t to);

    // The character at `at` as the parser reads it now: a NUL reads as a
    // blank, the end as 0.
    Character character(size_t at) const;

    // The parser converted the rest of the text to Latin-1 at `at`.
    void converted(size_t at);

    // The name of a declaration at `at`.
    Name name(size_t at);

    // How the parser reads now.
    Reading reading() const { return _reading; }

    // Whether the parser reports no more text, and from where (the end of
    // the text while it does).
    bool silent() const { return _silent; }
    size_t silentFrom() const { return _silent ? _silentFrom : _text.size(); }

    // Whether the scan no longer follows the parser; lose() says so.
    bool lost() const { return _lost; }
    void lose() { _lost = true; }

private:
    // How far ahead of the reader converted text certainly reaches.
    static constexpr size_t convertedAhead = 40;

    // The length of the UTF-8 sequence at `at` as libxml2 reads characters
    // (0: none, an overlong form included), or as it steps over bytes.
    size_t utf8Length(size_t at, bool stepping) const;

    // The character of the `length` bytes of UTF-8 at `at`.
    uint32_t decode(size_t at, size_t length) const;

    // Whether "http-equiv", then "content", then "charset=" and a character
    // of an encoding's name follow `at`, in any case.
    bool namesCharset(size_t at) const;

    // The parser reports no more text from `at` on.
    void silence(size_t at)
    {
        if (!_silent) _silentFrom = at;
        _silent = true;
    }

    std::string_view _text;
    Reading _reading;
    bool _silent = false; // the parser reports no more text
    size_t _silentFrom = 0;
    size_t _readTo = 0;   // how far the reading above was followed
    // Set where the parser's way on depends on how it buffers converted text.
    bool _lost = false;
};

} // namespace Quillmere::Html::Internal
