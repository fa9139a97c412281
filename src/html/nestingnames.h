#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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
    uint32_t operator()(std::string const& name);

    // The tag the editor's parser sees for the name numbered `name`.
    uint32_t gumbo(uint32_t name) const
    {
        if (name < Known) return name;
        return _gumbo[name - Known] != 0 ? name : static_cast<uint32_t>(Unknown);
    }

    // One more than the largest number handed out.
    size_t count() const { return Known + _gumbo.size(); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    // A number for a name met for the first time.
    uint32_t add(std::string const& name);

    std::unordered_map<uint64_t, uint32_t> _short;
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

inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` is `lowered` with ASCII letters in any case.
inline bool equalsLower(std::string_view text, std::string_view lowered)
{
    if (text.size() != lowered.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowered[i]) return false;
    return true;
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
