#pragma once

#include "toolbox/ascii.h"
#include "toolbox/blockbytes.h"
#include "toolbox/wordbytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The tag names the HTML scan (Html::Nesting) meets, as numbers: the names
// the parsers' rules refer to have fixed ones (Tag), any other name one of
// its own per scan, handed out by a NestingNames. Also the character tests
// that the scan's parsers share. Part of the scan; nobody else uses it.
//
// A NestingNames belongs to one scan on one thread. Not copyable.

namespace Quillmere::Html::Internal {

enum Tag : uint32_t {
    None,
    A, Abbr, Acronym, Address, AnnotationXml, Applet, Area, Article, Aside, B, Base, Basefont, Bdo, Bgsound, Big,
    Blockquote, Body, Br, Button, Caption, Center, Cite, Code, Col, Colgroup, Dd, Desc, Details, Dfn, Dir, Div, Dl, Dt,
    Em, Embed, Fieldset, Figcaption, Figure, Font, Footer, ForeignObject, Form, Frame, Frameset, H1, H2, H3, H4, H5, H6,
    Head, Header, Hgroup, Hr, Html, I, Iframe, Image, Img, Input, Isindex, Kbd, Keygen, Label, Legend, Li, Link,
    Listing, Main, Malignmark, Map, Marquee, Math, Menu, Menuitem, Meta, Mglyph, Mi, Mn, Mo, Ms, Mtext, Nav, Nobr,
    Noembed, Noframes, Noscript, Object, Ol, Optgroup, Option, P, Param, Plaintext, Pre, Q, Rb, Rp, Rt, Rtc, Ruby, S,
    Samp, Script, Section, Select, Small, Source, Span, Strike, Strong, Style, Sub, Summary, Sup, Svg, Table, Tbody,
    Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr, Track, Tt, U, Ul, Var, Wbr, Xmp,
    Unknown, // any name the editor's parser does not know (all one to it)
    Known    // the first number of a name interned by a scan
};

// The lower-case name of a fixed tag; empty for None, Unknown and the
// numbers a scan hands out.
std::string_view spelling(uint32_t tag);

class NestingNames {
public:
    NestingNames() = default;
    NestingNames(NestingNames const&) = delete;
    NestingNames& operator=(NestingNames const&) = delete;

    // The number of `name` (lower case already): its Tag, or the number
    // this object gave it when it first met it.
    uint32_t operator()(std::string_view name)
    {
        return name.size() <= 7 ? packed(pack(name)) : longName(name);
    }

    // The same for a name of at most seven bytes, `key` being pack(name):
    // a name read byte by byte need not be copied first.
    uint32_t packed(uint64_t key);

    // Seven bytes or fewer as a number, the length in the eighth byte.
    static constexpr uint64_t pack(std::string_view name)
    {
        uint64_t key = 0;
        for (size_t i = 0; i < name.size(); ++i) key |= static_cast<uint64_t>(static_cast<uint8_t>(name[i])) << (8 * i);
        return key | (static_cast<uint64_t>(name.size()) << 56);
    }

    // The tag the editor's parser sees for the name numbered `name`.
    uint32_t gumbo(uint32_t name) const
    {
        if (name < Known) return name;
        return _gumbo[name - Known] != 0 ? name : static_cast<uint32_t>(Unknown);
    }

    // One more than the largest number handed out.
    size_t count() const { return Known + _gumbo.size(); }

    // The Tag of `spelled`, a name as written (ASCII letters in any case),
    // or Unknown for a name that has none; nothing is handed out.
    static uint32_t tagOf(std::string_view spelled);

    // Whether the editor's parser knows `spelled` (a name that has no Tag)
    // as a tag of its own; every other such name is one and the same
    // unknown tag to it.
    static bool gumboKnows(std::string_view spelled);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    // A slot of the table of short names met; `key` ~0 when empty (no
    // packed name has its top byte above 7).
    struct Slot {
        uint64_t key = ~uint64_t{0};
        uint32_t number = 0;
    };

    // The number of a name of eight bytes or more.
    uint32_t longName(std::string_view name);

    // A number for a name met for the first time.
    uint32_t add(std::string_view name);

    // Short names not among the Tags, by open addressing (a power of two
    // in size, at most half full).
    std::vector<Slot> _short;
    size_t _shortCount = 0;
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> _others;
    std::vector<uint8_t> _gumbo;
};

template <size_t N>
bool among(uint32_t tag, std::array<Tag, N> const& tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

inline bool letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

using Toolbox::Ascii::lower;

// Whether `text` is `lowered` with ASCII letters in any case.
inline bool equalsLower(std::string_view text, std::string_view lowered)
{
    if (text.size() != lowered.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowered[i]) return false;
    return true;
}

// The first byte beyond ASCII in `text` from `from` up to `to`, or `to`:
// eight bytes at a time.
inline size_t beyondAscii(std::string_view text, size_t from, size_t to)
{
    for (; from + 8 <= to; from += 8)
        if (Toolbox::WordBytes::highBytes(Toolbox::WordBytes::load(text.data() + from)) != 0) break;
    while (from < to && static_cast<unsigned char>(text[from]) < 0x80) ++from;
    return from;
}

// What the bytes below the space (and the delete) of a text hold for the
// parsers: the control characters other than white space and NUL (U+0001 to
// U+0008, U+000B, U+000E to U+001F, U+007F), each of which makes both
// parsers report an error, which costs them a few times what a character of
// text does; and whether any byte is a NUL or a character XML does not
// allow (the controls but U+007F, and U+000C), which libxml2 reports where
// it reads characters. Intentionally copyable.
struct LowBytes {
    size_t controls = 0;
    bool xmlInvalid = false;
};

// The low bytes of `text`, sixteen bytes at a time where none is below the
// space or the delete.
inline LowBytes lowBytes(std::string_view text)
{
    LowBytes found;
    auto look = [&found](unsigned char c) {
        bool const control = (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
        found.controls += control ? 1 : 0;
        found.xmlInvalid = found.xmlInvalid || (control && c != 0x7F) || c == 0 || c == 0x0C;
    };
    namespace Blocks = Toolbox::BlockBytes;
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        Blocks::Block const bytes = Blocks::load(text.data() + at);
        if (Blocks::mask(Blocks::bytesBelow(bytes, 0x20) | Blocks::bytesOf(bytes, 0x7F)) == 0) continue;
        for (size_t k = 0; k < 16; ++k) look(static_cast<unsigned char>(text[at + k]));
    }
    for (; at < text.size(); ++at) look(static_cast<unsigned char>(text[at]));
    return found;
}

// The control characters of `text` (LowBytes).
inline size_t controlBytes(std::string_view text)
{
    return lowBytes(text).controls;
}

// The bytes of `text` that libxml2 takes for characters XML does not allow
// (U+0001 to U+0008, U+000B, U+000C, U+000E to U+001F): each is an error
// where it reads characters. Sixteen bytes at a time where none is below
// the space.
inline size_t invalidXmlBytes(std::string_view text)
{
    auto invalid = [](unsigned char c) {
        return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F);
    };
    namespace Blocks = Toolbox::BlockBytes;
    size_t count = 0;
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        if (Blocks::mask(Blocks::bytesBelow(Blocks::load(text.data() + at), 0x20)) == 0) continue;
        for (size_t k = 0; k < 16; ++k) count += invalid(static_cast<unsigned char>(text[at + k])) ? 1 : 0;
    }
    for (; at < text.size(); ++at) count += invalid(static_cast<unsigned char>(text[at])) ? 1 : 0;
    return count;
}

// Past the first "-->" or "--!>" at or after `from` in `text`, npos when
// there is none: the two looked for in one pass, which ends where the
// comment ends (a search for the one that is missing would read on to the
// end of the text for every comment).
inline size_t pastCommentEnd(std::string_view text, size_t from)
{
    for (size_t at = text.find("--", from); at != std::string_view::npos; at = text.find("--", at + 1)) {
        if (at + 2 < text.size() && text[at + 2] == '>') return at + 3;
        if (at + 3 < text.size() && text[at + 2] == '!' && text[at + 3] == '>') return at + 4;
    }
    return std::string_view::npos;
}

} // namespace Quillmere::Html::Internal
