#include "html/nesting.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillmere::Html {

namespace {

// ---------------------------------------------------------------------------
// Names. Every tag name a scan meets becomes a number: the names the rules
// below refer to have fixed ones, any other name one of its own per scan.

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

struct Named {
    std::string_view name;
    Tag tag;
};

// Sorted by name for the binary search.
constexpr Named known[] = {
    {"a", A}, {"abbr", Abbr}, {"acronym", Acronym}, {"address", Address}, {"annotation-xml", AnnotationXml},
    {"applet", Applet}, {"area", Area}, {"article", Article}, {"aside", Aside}, {"b", B}, {"base", Base},
    {"basefont", Basefont}, {"bdo", Bdo}, {"bgsound", Bgsound}, {"big", Big}, {"blockquote", Blockquote},
    {"body", Body}, {"br", Br}, {"button", Button}, {"caption", Caption}, {"center", Center}, {"cite", Cite},
    {"code", Code}, {"col", Col}, {"colgroup", Colgroup}, {"dd", Dd}, {"desc", Desc}, {"details", Details},
    {"dfn", Dfn}, {"dir", Dir}, {"div", Div}, {"dl", Dl}, {"dt", Dt}, {"em", Em}, {"embed", Embed},
    {"fieldset", Fieldset}, {"figcaption", Figcaption}, {"figure", Figure}, {"font", Font}, {"footer", Footer},
    {"foreignobject", ForeignObject}, {"form", Form}, {"frame", Frame}, {"frameset", Frameset}, {"h1", H1},
    {"h2", H2}, {"h3", H3}, {"h4", H4}, {"h5", H5}, {"h6", H6}, {"head", Head}, {"header", Header},
    {"hgroup", Hgroup}, {"hr", Hr}, {"html", Html}, {"i", I}, {"iframe", Iframe}, {"image", Image}, {"img", Img},
    {"input", Input}, {"isindex", Isindex}, {"kbd", Kbd}, {"keygen", Keygen}, {"label", Label}, {"legend", Legend},
    {"li", Li}, {"link", Link}, {"listing", Listing}, {"main", Main}, {"malignmark", Malignmark}, {"map", Map},
    {"marquee", Marquee}, {"math", Math}, {"menu", Menu}, {"menuitem", Menuitem}, {"meta", Meta},
    {"mglyph", Mglyph}, {"mi", Mi}, {"mn", Mn}, {"mo", Mo}, {"ms", Ms}, {"mtext", Mtext}, {"nav", Nav},
    {"nobr", Nobr}, {"noembed", Noembed}, {"noframes", Noframes}, {"noscript", Noscript}, {"object", Object},
    {"ol", Ol}, {"optgroup", Optgroup}, {"option", Option}, {"p", P}, {"param", Param}, {"plaintext", Plaintext},
    {"pre", Pre}, {"q", Q}, {"rb", Rb}, {"rp", Rp}, {"rt", Rt}, {"rtc", Rtc}, {"ruby", Ruby}, {"s", S},
    {"samp", Samp}, {"script", Script}, {"section", Section}, {"select", Select}, {"small", Small},
    {"source", Source}, {"span", Span}, {"strike", Strike}, {"strong", Strong}, {"style", Style}, {"sub", Sub},
    {"summary", Summary}, {"sup", Sup}, {"svg", Svg}, {"table", Table}, {"tbody", Tbody}, {"td", Td},
    {"template", Template}, {"textarea", Textarea}, {"tfoot", Tfoot}, {"th", Th}, {"thead", Thead},
    {"title", Title}, {"tr", Tr}, {"track", Track}, {"tt", Tt}, {"u", U}, {"ul", Ul}, {"var", Var}, {"wbr", Wbr},
    {"xmp", Xmp},
};

// The tag names the editor's HTML5 parser knows besides those above; it
// takes every other name for one and the same unknown tag.
constexpr std::string_view gumboOnly[] = {"audio", "bdi",   "blink", "canvas", "data",     "datalist", "del",
                                          "ins",   "mark",  "meter", "multicol", "nextid", "output",   "progress",
                                          "spacer", "time", "video"};

struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

class Names {
public:
    // The number of `name` (lower case already).
    uint32_t operator()(std::string const& name)
    {
        // Names of up to seven bytes (nearly all) are compared as numbers.
        if (name.size() <= 7) {
            uint64_t const key = pack(name);
            static std::vector<std::pair<uint64_t, uint32_t>> const table = [] {
                std::vector<std::pair<uint64_t, uint32_t>> table;
                for (Named const& entry : known)
                    if (entry.name.size() <= 7) table.emplace_back(pack(entry.name), entry.tag);
                std::sort(table.begin(), table.end());
                return table;
            }();
            auto const found = std::lower_bound(table.begin(), table.end(), std::make_pair(key, uint32_t{0}));
            if (found != table.end() && found->first == key) return found->second;
            auto const other = _short.find(key);
            if (other != _short.end()) return other->second;
            uint32_t const number = add(name);
            _short.emplace(key, number);
            return number;
        }
        static std::unordered_map<std::string_view, uint32_t> const table = [] {
            std::unordered_map<std::string_view, uint32_t> table;
            for (Named const& entry : known) table.emplace(entry.name, entry.tag);
            return table;
        }();
        auto const found = table.find(std::string_view(name));
        if (found != table.end()) return found->second;
        auto const other = _others.find(std::string_view(name));
        if (other != _others.end()) return other->second;
        return add(name);
    }

private:
    // Seven bytes or fewer as a number, the length in the eighth byte.
    static uint64_t pack(std::string_view name)
    {
        uint64_t key = 0;
        std::memcpy(&key, name.data(), name.size());
        return key | (static_cast<uint64_t>(name.size()) << 56);
    }

    uint32_t add(std::string const& name)
    {
        uint32_t const number = static_cast<uint32_t>(Known + _gumbo.size());
        if (name.size() > 7) _others.emplace(name, number);
        bool const gumbo = std::find(std::begin(gumboOnly), std::end(gumboOnly), name) != std::end(gumboOnly);
        _gumbo.push_back(gumbo ? 1 : 0);
        return number;
    }

public:

    // The tag the editor's parser sees for the name numbered `name`.
    uint32_t gumbo(uint32_t name) const
    {
        if (name < Known) return name;
        return _gumbo[name - Known] != 0 ? name : static_cast<uint32_t>(Unknown);
    }

    // One more than the largest number handed out.
    size_t count() const { return Known + _gumbo.size(); }

private:
    std::unordered_map<uint64_t, uint32_t> _short;
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> _others;
    std::vector<uint8_t> _gumbo;
};

template <size_t N>
bool among(uint32_t tag, std::array<Tag, N> const& tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsLower(std::string_view text, std::string_view lowered)
{
    if (text.size() != lowered.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowered[i]) return false;
    return true;
}

// The running figures of one scan and its limits.
class Tally {
public:
    Tally(size_t levels, size_t elements) : _levelLimit(levels), _elementLimit(elements) {}

    void level(size_t levels) { _bounds.levels = std::max(_bounds.levels, levels); }
    void element(size_t count = 1) { _bounds.elements += count; }

    // True once a figure passed its limit: the scan stops.
    bool over() const { return _bounds.levels > _levelLimit || _bounds.elements > _elementLimit; }

    Nesting::Bounds const& bounds() const { return _bounds; }

private:
    size_t _levelLimit;
    size_t _elementLimit;
    Nesting::Bounds _bounds;
};

// ---------------------------------------------------------------------------
// The HTML5 tokenizer.

enum class Space : uint8_t { Html, Svg, Math };

struct Attribute {
    std::string_view name;
    std::string_view value;
};

struct Token {
    enum Kind { Start, End, Text, Eof } kind = Eof;
    uint32_t name = None;    // as the tokenizer reads it
    uint32_t tag = None;     // as the HTML rules see it
    uint32_t written = None; // what an end tag in svg or math is matched by
    bool selfClosing = false;
    bool content = false; // a text with a character other than U+0000
    bool solid = false;   // a text with a character that may be other than white space
    bool blank = true;    // a text of white space only (U+0000 is none)
    std::vector<Attribute> attributes;

    // The value of the attribute `name` (lower case), or null.
    std::string_view const* attribute(std::string_view name) const
    {
        for (Attribute const& entry : attributes)
            if (equalsLower(entry.name, name)) return &entry.value;
        return nullptr;
    }
};

bool html5Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class Tokenizer {
public:
    enum class State { Data, Rcdata, Rawtext, Script, Plaintext };

    Tokenizer(std::string_view text, Names& names) : _text(text), _names(names) {}

    // Switches to the content model of the element just started.
    void state(State state, std::string_view name)
    {
        _state = state;
        _raw = name;
    }

    // Whether CDATA sections are read (the current node is no HTML element).
    void foreign(bool foreign) { _foreign = foreign; }

    void next(Token& token)
    {
        token.kind = Token::Eof;
        token.selfClosing = false;
        token.content = token.solid = false;
        token.blank = true;
        token.attributes.clear();
        if (_at >= _text.size()) return;
        switch (_state) {
        case State::Plaintext: text(token, _text.size()); return;
        case State::Rcdata:
        case State::Rawtext: {
            size_t const end = rawEnd(_at);
            if (end > _at) return text(token, end);
            if (_at < _text.size()) tag(token, _at, _at);
            return;
        }
        case State::Script: {
            size_t const end = scriptEnd(_at);
            if (end > _at) return text(token, end);
            if (_at < _text.size()) tag(token, _at, _at);
            return;
        }
        case State::Data: data(token); return;
        }
    }

private:
    void text(Token& token, size_t end)
    {
        token.kind = Token::Text;
        for (size_t i = _at; i < end; ++i) {
            char const c = _text[i];
            if (c != '\0') token.content = true;
            if (!html5Blank(c)) token.blank = false;
            if (c != '\0' && !html5Blank(c)) {
                token.solid = true;
                break;
            }
        }
        _at = end;
    }

    void data(Token& token)
    {
        size_t start = _at;
        size_t at = _at;
        // Where the editor's parser takes the text of the next tag to begin:
        // after the last token it made, and "</>" makes none.
        size_t origin = _at;
        while (at < _text.size()) {
            size_t const open = _text.find('<', at);
            if (open == std::string_view::npos || open + 1 >= _text.size()) {
                at = _text.size();
                break;
            }
            char const c = _text[open + 1];
            if (!(letter(c) || c == '/' || c == '!' || c == '?')) {
                at = open + 1;
                continue;
            }
            if (c == '/' && open + 2 >= _text.size()) {
                // "</" at the end is text.
                at = _text.size();
                break;
            }
            if (open > start) {
                _at = start;
                return text(token, open);
            }
            if (letter(c) || (c == '/' && letter(_text[open + 2]))) return tag(token, open, origin);
            if (c == '/' && _text[open + 2] == '>') {
                // "</>" is dropped.
                start = at = open + 3;
                continue;
            }
            if (c == '/') {
                // A bogus comment.
                at = skipPast(open + 2, ">");
            } else if (c == '?') {
                at = skipPast(open + 2, ">");
            } else if (_text.substr(open + 2).starts_with("--")) {
                at = commentEnd(open + 4);
            } else if (_text.size() - open >= 9 && equalsLower(_text.substr(open + 2, 7), "doctype")) {
                at = skipPast(open + 9, ">");
            } else if (_foreign && _text.substr(open + 2).starts_with("[CDATA[")) {
                size_t const close = _text.find("]]>", open + 9);
                _at = open + 9;
                text(token, close == std::string_view::npos ? _text.size() : close);
                _at = close == std::string_view::npos ? _text.size() : close + 3;
                if (token.content) return;
                token.kind = Token::Eof;
                token.solid = false;
                token.blank = true;
                at = _at;
            } else {
                at = skipPast(open + 2, ">");
            }
            start = origin = at;
        }
        _at = start;
        if (at > start) return text(token, at);
        _at = _text.size();
    }

    size_t skipPast(size_t from, std::string_view end) const
    {
        size_t const found = _text.find(end, from);
        return found == std::string_view::npos ? _text.size() : found + end.size();
    }

    // After "<!--": past the comment's end ("-->" or "--!>"; "<!-->" and
    // "<!--->" are empty comments).
    size_t commentEnd(size_t from) const
    {
        std::string_view const rest = _text.substr(std::min(from, _text.size()));
        if (rest.starts_with(">")) return from + 1;
        if (rest.starts_with("->")) return from + 2;
        size_t const plain = _text.find("-->", from);
        size_t const bang = _text.find("--!>", from);
        if (plain == std::string_view::npos && bang == std::string_view::npos) return _text.size();
        if (bang == std::string_view::npos || (plain != std::string_view::npos && plain < bang)) return plain + 3;
        return bang + 4;
    }

    // Whether an end tag naming the raw-text element starts at `at`
    // ("</" is there).
    bool appropriateEnd(size_t at) const
    {
        size_t const after = at + 2 + _raw.size();
        if (after >= _text.size()) return false;
        if (!equalsLower(_text.substr(at + 2, _raw.size()), _raw)) return false;
        char const c = _text[after];
        return html5Blank(c) || c == '/' || c == '>';
    }

    // The start of the end tag that closes RCDATA or RAWTEXT, or the end.
    size_t rawEnd(size_t from) const
    {
        for (size_t at = _text.find("</", from); at != std::string_view::npos; at = _text.find("</", at + 1)) {
            if (appropriateEnd(at)) return at;
        }
        return _text.size();
    }

    // The start of the end tag that closes script data, following its escapes
    // ("<!--" and a nested "<script>"), or the end.
    size_t scriptEnd(size_t from) const
    {
        enum { Plain, Escaped, Double } mode = Plain;
        size_t at = from;
        while (at < _text.size()) {
            char const c = _text[at];
            if (c == '<') {
                if (at + 1 < _text.size() && _text[at + 1] == '/') {
                    if (mode != Double && appropriateEnd(at)) return at;
                    if (mode == Double && word(at + 2) == 6 && endsScript(at + 2)) {
                        mode = Escaped;
                        at += 8;
                        continue;
                    }
                    at += 2;
                    continue;
                }
                if (mode == Plain && _text.substr(at).starts_with("<!--")) {
                    mode = Escaped;
                    // The dashes also count towards a "-->" that follows.
                    at += 2;
                    continue;
                }
                if (mode == Escaped && at + 1 < _text.size() && letter(_text[at + 1])) {
                    if (word(at + 1) == 6 && endsScript(at + 1)) {
                        mode = Double;
                        at += 7;
                        continue;
                    }
                }
                ++at;
                continue;
            }
            if (c == '-' && mode != Plain && _text.substr(at).starts_with("-->")) {
                mode = Plain;
                at += 3;
                continue;
            }
            ++at;
        }
        return _text.size();
    }

    // The number of ASCII letters from `at`.
    size_t word(size_t at) const
    {
        size_t end = at;
        while (end < _text.size() && letter(_text[end])) ++end;
        return end - at;
    }

    // Whether "script" (any case) is at `at` and followed by a blank, "/" or
    // ">" (REQUIRES: six letters there).
    bool endsScript(size_t at) const
    {
        if (!equalsLower(_text.substr(at, 6), "script")) return false;
        if (at + 6 >= _text.size()) return false;
        char const c = _text[at + 6];
        return html5Blank(c) || c == '/' || c == '>';
    }

    // A start or end tag at `at` ("<" and a letter, or "</" and a letter),
    // whose text for the editor's parser begins at `origin`.
    void tag(Token& token, size_t at, size_t origin)
    {
        bool const end = _text[at + 1] == '/';
        size_t p = at + (end ? 2 : 1);
        _name.clear();
        while (p < _text.size() && !html5Blank(_text[p]) && _text[p] != '/' && _text[p] != '>') {
            char const c = _text[p++];
            if (c == '\0') _name += "\xEF\xBF\xBD";
            else _name += lower(c);
        }
        bool closed = false;
        for (;;) {
            if (p >= _text.size()) {
                // The text ends inside the tag: it is dropped.
                token.kind = Token::Eof;
                _at = _text.size();
                return;
            }
            char const c = _text[p];
            if (html5Blank(c)) {
                ++p;
            } else if (c == '/') {
                ++p;
                if (p < _text.size() && _text[p] == '>') {
                    ++p;
                    closed = true;
                    break;
                }
            } else if (c == '>') {
                ++p;
                break;
            } else {
                size_t const start = p++;
                while (p < _text.size() && !html5Blank(_text[p]) && _text[p] != '/' && _text[p] != '>' &&
                       _text[p] != '=')
                    ++p;
                Attribute attribute{_text.substr(start, p - start), {}};
                size_t q = p;
                while (q < _text.size() && html5Blank(_text[q])) ++q;
                if (q < _text.size() && _text[q] == '=') {
                    ++q;
                    while (q < _text.size() && html5Blank(_text[q])) ++q;
                    if (q >= _text.size()) {
                        p = q;
                        continue;
                    }
                    char const quote = _text[q];
                    if (quote == '"' || quote == '\'') {
                        size_t const close = _text.find(quote, q + 1);
                        if (close == std::string_view::npos) {
                            p = _text.size();
                            continue;
                        }
                        attribute.value = _text.substr(q + 1, close - q - 1);
                        p = close + 1;
                    } else if (quote == '>') {
                        p = q;
                    } else {
                        size_t const start = q;
                        while (q < _text.size() && !html5Blank(_text[q]) && _text[q] != '>') ++q;
                        attribute.value = _text.substr(start, q - start);
                        p = q;
                    }
                }
                if (!end) token.attributes.push_back(attribute);
            }
        }
        token.kind = end ? Token::End : Token::Start;
        token.name = _names(_name);
        token.tag = _names.gumbo(token.name);
        token.written = written(origin, p);
        token.selfClosing = closed;
        _at = p;
        _state = State::Data;
    }

    // The editor's parser closes an element in svg or math by comparing the
    // end tag's text between "</" and ">" (attributes, blanks and a "/"
    // included) with the start tag's text up to its first blank (a vertical
    // tab too) or "/", the bytes as they stand, ASCII letters in any case,
    // and stops the comparison at a NUL (two texts of one length that agree
    // up to a NUL match). Its text of a tag runs from the end of the token
    // before, and is taken for an end tag's when it starts with "</": a tag
    // right after a dropped "</>" matches none. The number of that text for
    // the tag from `begin` to `end` (past its ">").
    uint32_t written(size_t begin, size_t end)
    {
        std::string_view raw;
        if (_text[begin + 1] == '/') {
            raw = _text.substr(begin + 2, end - begin - 3);
        } else {
            size_t stop = begin + 1;
            while (stop + 1 < end && !html5Blank(_text[stop]) && _text[stop] != '\v' && _text[stop] != '/') ++stop;
            raw = _text.substr(begin + 1, stop - begin - 1);
        }
        _written.clear();
        size_t const nul = raw.find('\0');
        for (char c : raw.substr(0, nul)) _written += lower(c);
        // The length after a NUL no name has: equal keys for equal matches.
        if (nul != std::string_view::npos) {
            _written += '\0';
            _written += std::to_string(raw.size());
        }
        return _names(_written);
    }

    std::string_view _text;
    Names& _names;
    size_t _at = 0;
    State _state = State::Data;
    std::string _raw;
    bool _foreign = false;
    std::string _name;
    std::string _written;
};

// ---------------------------------------------------------------------------
// The HTML5 tree builder, as the fragment parse with a div for context runs
// it, keeping only the stack of open elements and the list of active
// formatting elements.

enum Scope : uint8_t { Default, ListItem, ButtonScope, TableScope, SelectScope, LiStop, DdStop, Special, HtmlElement, Scopes };

constexpr std::array<Tag, 80> specials = {
    Address, Applet, Area, Article, Aside, Base, Basefont, Bgsound, Blockquote, Body, Br, Button, Caption, Center,
    Col, Colgroup, Dd, Details, Dir, Div, Dl, Dt, Embed, Fieldset, Figcaption, Figure, Footer, Form, Frame, Frameset,
    H1, H2, H3, H4, H5, H6, Head, Header, Hgroup, Hr, Html, Iframe, Img, Input, Isindex, Li, Link, Listing, Marquee,
    Menu, Menuitem, Meta, Nav, Noembed, Noframes, Noscript, Object, Ol, P, Param, Plaintext, Pre, Script, Section,
    Select, Source, Style, Summary, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr, Track, Ul};

constexpr std::array<Tag, 10> implied = {Dd, Dt, Li, Option, Optgroup, P, Rb, Rp, Rt, Rtc};

constexpr std::array<Tag, 6> headings = {H1, H2, H3, H4, H5, H6};

// What the rules ask of an HTML tag, looked up at once.
enum Flag : uint8_t { IsSpecial = 1, IsImplied = 2 };

uint8_t flags(uint32_t tag)
{
    static std::array<uint8_t, Known> const table = [] {
        std::array<uint8_t, Known> table{};
        for (Tag t : specials) table[t] |= IsSpecial;
        for (Tag t : implied) table[t] |= IsImplied;
        return table;
    }();
    return tag < Known ? table[tag] : 0;
}

class Html5 {
public:
    Html5(std::string_view text, Tally& tally) : _tokens(text, _names), _tally(tally)
    {
        push(Html, Space::Html, false); // the fragment's root
    }

    // Whether the editor's parser fails on the text read so far.
    bool breaks() const { return _breaks; }

    void run()
    {
        Token token;
        while (!_tally.over() && !_breaks) {
            _tokens.foreign(_stack.size() > 1 && _stack.back().space != Space::Html);
            _tokens.next(token);
            if (token.kind == Token::Eof) return;
            while (!_tally.over() && !_breaks && dispatch(token)) {
            }
        }
    }

private:
    enum class Mode { Body, Table, Caption, ColumnGroup, TableBody, Row, Cell, Select, SelectInTable, Template, Text };

    struct Open {
        uint32_t name;
        Space space;
        bool integration; // an HTML integration point
        uint32_t serial;
        std::array<int32_t, Scopes> bound;
        // Taken off the parser's stack while it stays an ancestor of the
        // current node: a level, and nothing else.
        bool ghost = false;
        // In svg or math, the start tag's text an end tag must match.
        uint32_t written = None;

        // The number the element is found by among the open ones.
        uint32_t found() const { return space == Space::Html ? name : written; }
    };

    struct Entry {
        uint32_t serial; // 0: a marker
        uint32_t name;
        uint32_t key;
    };

    // --- the stack

    bool html(Open const& open, uint32_t name) const
    {
        return !open.ghost && open.space == Space::Html && open.name == name;
    }
    bool current(uint32_t name) const { return html(_stack.back(), name); }

    bool boundary(Open const& e, Scope scope) const
    {
        bool const h = e.space == Space::Html;
        bool const base = (h && (e.name == Applet || e.name == Caption || e.name == Html || e.name == Table ||
                                 e.name == Td || e.name == Th || e.name == Marquee || e.name == Object ||
                                 e.name == Template)) ||
                          (e.space == Space::Math && (e.name == Mi || e.name == Mo || e.name == Mn ||
                                                      e.name == Ms || e.name == Mtext || e.name == AnnotationXml)) ||
                          (e.space == Space::Svg && (e.name == ForeignObject || e.name == Desc || e.name == Title));
        switch (scope) {
        case Default: return base;
        case ListItem: return base || (h && (e.name == Ol || e.name == Ul));
        case ButtonScope: return base || (h && e.name == Button);
        case TableScope: return h && (e.name == Html || e.name == Table || e.name == Template);
        case SelectScope: return !(h && (e.name == Optgroup || e.name == Option));
        case LiStop: return (h && e.name == Li) || (special(e) && !(h && (e.name == Address || e.name == Div || e.name == P)));
        case DdStop:
            return (h && (e.name == Dd || e.name == Dt)) ||
                   (special(e) && !(h && (e.name == Address || e.name == Div || e.name == P)));
        case Special: return special(e);
        case HtmlElement: return h;
        case Scopes: break;
        }
        return false;
    }

    static bool special(Open const& e)
    {
        if (e.ghost) return false;
        switch (e.space) {
        case Space::Html: return (flags(e.name) & IsSpecial) != 0;
        case Space::Math:
            return e.name == Mi || e.name == Mo || e.name == Mn || e.name == Ms || e.name == Mtext ||
                   e.name == AnnotationXml;
        // The editor's parser does not count "title" in svg among them.
        case Space::Svg: return e.name == ForeignObject || e.name == Desc;
        }
        return false;
    }

    std::vector<int32_t>& positions(uint32_t name, Space space)
    {
        size_t const key = name * 2 + (space == Space::Html ? 1 : 0);
        if (key >= _positions.size()) _positions.resize(std::max(key + 1, _names.count() * 2));
        return _positions[key];
    }

    void index(size_t from)
    {
        for (size_t k = from; k < _stack.size(); ++k) {
            Open& e = _stack[k];
            for (size_t s = 0; s < Scopes; ++s) {
                bool const own = !e.ghost && boundary(e, static_cast<Scope>(s));
                e.bound[s] = own ? static_cast<int32_t>(k) : (k == 0 ? -1 : _stack[k - 1].bound[s]);
            }
            if (e.ghost) continue;
            positions(e.found(), e.space).push_back(static_cast<int32_t>(k));
            _onStack[e.serial] = 1;
        }
        _tally.level(_stack.size() - 1);
    }

    void unindex(size_t from)
    {
        for (size_t k = _stack.size(); k-- > from;) {
            if (_stack[k].ghost) continue;
            positions(_stack[k].found(), _stack[k].space).pop_back();
            _onStack[_stack[k].serial] = 0;
        }
    }

    uint32_t serial()
    {
        _onStack.push_back(0);
        _listed.push_back(0);
        return static_cast<uint32_t>(_onStack.size() - 1);
    }

    void push(uint32_t name, Space space, bool integration, uint32_t written = None)
    {
        _stack.push_back(Open{name, space, integration, serial(), {}, false, written});
        index(_stack.size() - 1);
    }

    // An element the text has no start tag for.
    void pushMade(uint32_t name)
    {
        _tally.element();
        push(name, Space::Html, false);
    }

    void pop()
    {
        if (_stack.size() <= 1) return; // the root stays
        unindex(_stack.size() - 1);
        _stack.pop_back();
        // A ghost is an ancestor only of what was open above it.
        while (_stack.size() > 1 && _stack.back().ghost) _stack.pop_back();
    }

    // Takes the element at `at` off the stack: the tree keeps it as an
    // ancestor of everything above it, so below the current node it stays
    // as a level.
    void drop(size_t at)
    {
        if (at == 0) return;
        if (at + 1 == _stack.size()) return pop();
        unindex(at);
        _stack[at].ghost = true;
        index(at);
    }

    void removeAt(size_t at)
    {
        if (at == 0) return;
        unindex(at);
        _stack.erase(_stack.begin() + static_cast<ptrdiff_t>(at));
        index(at);
    }

    void insertAt(size_t at, Open open)
    {
        unindex(at);
        _stack.insert(_stack.begin() + static_cast<ptrdiff_t>(at), open);
        index(at);
    }

    // The innermost HTML element `name`, or -1.
    int32_t innermost(uint32_t name)
    {
        auto& list = positions(name, Space::Html);
        return list.empty() ? -1 : list.back();
    }

    bool inScope(uint32_t name, Scope scope = Default)
    {
        int32_t const at = innermost(name);
        return at >= 0 && at >= _stack.back().bound[scope];
    }

    int32_t stackIndex(uint32_t serial, uint32_t name)
    {
        if (!_onStack[serial]) return -1;
        auto& list = positions(name, Space::Html);
        for (size_t k = list.size(); k-- > 0;)
            if (_stack[static_cast<size_t>(list[k])].serial == serial) return list[k];
        return -1;
    }

    // Pops up to and including the innermost HTML element `name`.
    void popUntil(uint32_t name)
    {
        int32_t const at = innermost(name);
        if (at <= 0) return;
        while (static_cast<int32_t>(_stack.size()) > at) pop();
    }

    template <size_t N>
    void popUntilOneOf(std::array<Tag, N> const& names)
    {
        int32_t at = -1;
        for (Tag name : names) at = std::max(at, innermost(name));
        if (at <= 0) return;
        while (static_cast<int32_t>(_stack.size()) > at) pop();
    }

    void generateImplied(uint32_t except = None)
    {
        while (_stack.size() > 1 && _stack.back().space == Space::Html && _stack.back().name != except &&
               (flags(_stack.back().name) & IsImplied) != 0)
            pop();
    }

    void generateAllImplied()
    {
        static constexpr std::array<Tag, 18> thorough = {Caption, Colgroup, Dd, Dt, Li, Optgroup, Option, P, Rb,
                                                         Rp, Rt, Rtc, Tbody, Td, Tfoot, Th, Thead, Tr};
        while (_stack.size() > 1 && _stack.back().space == Space::Html && among(_stack.back().name, thorough)) pop();
    }

    void closeP()
    {
        generateImplied(P);
        popUntil(P);
    }

    void closePInButtonScope()
    {
        if (inScope(P, ButtonScope)) closeP();
    }

    template <size_t N>
    void clearBackTo(std::array<Tag, N> const& names)
    {
        while (_stack.size() > 1 && !(_stack.back().space == Space::Html && among(_stack.back().name, names))) pop();
    }

    void clearToTable() { clearBackTo(std::array<Tag, 3>{Table, Template, Html}); }
    void clearToTableBody() { clearBackTo(std::array<Tag, 5>{Tbody, Tfoot, Thead, Template, Html}); }
    void clearToRow() { clearBackTo(std::array<Tag, 3>{Tr, Template, Html}); }

    bool templateOpen() { return innermost(Template) >= 0; }

    // --- the list of active formatting elements

    int32_t listIndex(uint32_t serial) const
    {
        if (!_listed[serial]) return -1;
        for (size_t k = _list.size(); k-- > 0;)
            if (_list[k].serial == serial) return static_cast<int32_t>(k);
        return -1;
    }

    void unlist(size_t at)
    {
        Entry const entry = _list[at];
        if (entry.serial != 0) {
            _listed[entry.serial] = 0;
            --_keys[entry.key];
        }
        _list.erase(_list.begin() + static_cast<ptrdiff_t>(at));
    }

    void marker() { _list.push_back(Entry{0, None, 0}); }

    // The entry of the last "a" after the last marker, or -1.
    int32_t lastAnchor() const
    {
        for (size_t j = _list.size(); j-- > 0;) {
            if (_list[j].serial == 0) return -1;
            if (_list[j].name == A) return static_cast<int32_t>(j);
        }
        return -1;
    }

    void clearToMarker()
    {
        while (!_list.empty()) {
            bool const wasMarker = _list.back().serial == 0;
            unlist(_list.size() - 1);
            if (wasMarker) return;
        }
    }

    uint32_t key(Token const& token)
    {
        std::string key = std::to_string(token.tag);
        for (Attribute const& attribute : token.attributes) {
            key += '\0';
            for (char c : attribute.name) key += lower(c);
            key += '=';
            key.append(attribute.value);
        }
        auto const [entry, added] = _keyNumbers.try_emplace(std::move(key), static_cast<uint32_t>(_keyNumbers.size() + 1));
        if (entry->second >= _keys.size()) _keys.resize(entry->second + 1, 0);
        return entry->second;
    }

    // Adds the element just pushed for `token` to the list (at most three
    // identical ones after the last marker).
    void listFormatting(Token const& token)
    {
        uint32_t const k = key(token);
        if (_keys[k] >= 3) {
            size_t count = 0;
            size_t earliest = 0;
            for (size_t j = _list.size(); j-- > 0;) {
                if (_list[j].serial == 0) break;
                if (_list[j].key == k) {
                    ++count;
                    earliest = j;
                }
            }
            if (count >= 3) unlist(earliest);
        }
        uint32_t const s = _stack.back().serial;
        _list.push_back(Entry{s, token.tag, k});
        _listed[s] = 1;
        ++_keys[k];
    }

    void reconstruct()
    {
        if (_list.empty()) return;
        size_t k = _list.size() - 1;
        if (_list[k].serial == 0 || _onStack[_list[k].serial]) return;
        while (k > 0 && _list[k - 1].serial != 0 && !_onStack[_list[k - 1].serial]) --k;
        for (; k < _list.size() && !_tally.over(); ++k) {
            pushMade(_list[k].name);
            _listed[_list[k].serial] = 0;
            _list[k].serial = _stack.back().serial;
            _listed[_list[k].serial] = 1;
        }
    }

    // The adoption agency for an end tag (or the start tag of "a" or "nobr")
    // of the formatting element `subject`, as the editor's parser runs it:
    // when no entry of that name follows the last marker, nothing happens.
    void adoption(uint32_t subject)
    {
        Open const& last = _stack.back();
        if (html(last, subject) && !_listed[last.serial]) {
            pop();
            return;
        }
        for (int outer = 0; outer < 8; ++outer) {
            int32_t fi = -1;
            for (size_t j = _list.size(); j-- > 0;) {
                if (_list[j].serial == 0) return;
                if (_list[j].name == subject) {
                    fi = static_cast<int32_t>(j);
                    break;
                }
            }
            if (fi < 0) return;
            uint32_t const element = _list[static_cast<size_t>(fi)].serial;
            int32_t const fs = stackIndex(element, subject);
            if (fs < 0) {
                unlist(static_cast<size_t>(fi));
                return;
            }
            if (!inScope(subject)) return;
            size_t fb = 0;
            for (size_t j = static_cast<size_t>(fs) + 1; j < _stack.size(); ++j) {
                if (special(_stack[j])) {
                    fb = j;
                    break;
                }
            }
            if (fb == 0) {
                while (static_cast<int32_t>(_stack.size()) > fs) pop();
                int32_t const at = listIndex(element);
                if (at >= 0) unlist(static_cast<size_t>(at));
                return;
            }
            uint32_t const block = _stack[fb].serial;
            int32_t bookmark = fi;
            size_t saved = fb;
            bool lastIsBlock = true;
            // An element taken off the list this far down stays on the stack
            // where it is in the tree: what is taken off the stack below it
            // stays its ancestor.
            bool kept = false;
            for (int j = 0;;) {
                size_t const at = --saved;
                Open const node = _stack[at];
                if (node.ghost) continue;
                ++j;
                if (node.serial == element) break;
                int32_t const li = listIndex(node.serial);
                if (j > 3 && li != -1) {
                    unlist(static_cast<size_t>(li));
                    if (li < bookmark) --bookmark;
                    kept = true;
                    continue;
                }
                if (li == -1) {
                    if (kept) drop(at);
                    else removeAt(at);
                    continue;
                }
                // A copy takes the node's place in the list and on the stack.
                _tally.element();
                uint32_t const copy = serial();
                unindex(at);
                _listed[node.serial] = 0;
                _stack[at].serial = copy;
                index(at);
                _list[static_cast<size_t>(li)].serial = copy;
                _listed[copy] = 1;
                if (lastIsBlock) bookmark = li + 1;
                lastIsBlock = false;
            }
            // The copy of the formatting element goes below the furthest
            // block's children, and in the formatting element's place.
            _tally.element();
            uint32_t const copy = serial();
            int32_t const fiNow = listIndex(element);
            Entry entry = _list[static_cast<size_t>(fiNow)];
            if (fiNow < bookmark) --bookmark;
            unlist(static_cast<size_t>(fiNow));
            entry.serial = copy;
            _list.insert(_list.begin() + bookmark, entry);
            _listed[copy] = 1;
            ++_keys[entry.key];
            int32_t const feAt = stackIndex(element, subject);
            if (feAt >= 0 && kept) drop(static_cast<size_t>(feAt));
            else if (feAt >= 0) removeAt(static_cast<size_t>(feAt));
            size_t blockAt = 0;
            for (size_t j = _stack.size(); j-- > 0;) {
                if (_stack[j].serial == block) {
                    blockAt = j;
                    break;
                }
            }
            insertAt(blockAt + 1, Open{subject, Space::Html, false, copy, {}});
            if (_tally.over()) return;
        }
    }

    // --- insertion

    void insertHtml(Token const& token)
    {
        uint32_t name = token.tag == Image ? static_cast<uint32_t>(Img) : token.tag;
        push(name, Space::Html, false);
    }

    void insertForeign(Token const& token, Space space)
    {
        bool integration = false;
        if (space == Space::Svg) {
            integration = token.name == ForeignObject || token.name == Desc || token.name == Title;
        } else if (space == Space::Math && token.name == AnnotationXml) {
            if (std::string_view const* encoding = token.attribute("encoding")) {
                integration = equalsLower(*encoding, "text/html") || equalsLower(*encoding, "application/xhtml+xml");
            }
        }
        push(token.name, space, integration, token.written);
        if (token.selfClosing) pop();
    }

    void raw(Token const& token, Tokenizer::State state)
    {
        insertHtml(token);
        std::string name;
        for (Named const& entry : known)
            if (entry.tag == token.tag) name = std::string(entry.name);
        _tokens.state(state, name);
        _original = _mode;
        _mode = Mode::Text;
    }

    // The elements that set a mode when the parser picks its mode again.
    static constexpr std::array<Tag, 15> modeSetting = {Html,  Head,    Frameset, Select,  Td,
                                                        Th,    Tr,      Tbody,    Thead,   Tfoot,
                                                        Caption, Colgroup, Table, Template, Body};

    void resetMode()
    {
        for (size_t i = _stack.size(); i-- > 0;) {
            Open const& node = _stack[i];
            if (i == 0) {
                _mode = Mode::Body;
                return;
            }
            if (node.ghost) continue;
            Tag const tag = static_cast<Tag>(_names.gumbo(node.name));
            // The editor's parser picks its mode by the tag alone, whatever
            // the namespace: an element of svg or math named "th", "select"
            // or "head" puts it in a mode whose rules take that element for
            // HTML's, and its own checks then abort the process ("</table>"
            // closes a cell that is none). No such element is svg's or
            // math's own: the text is refused.
            if (node.space != Space::Html && tag != Body && among(tag, modeSetting)) {
                _breaks = true;
                return;
            }
            switch (tag) {
            case Select:
                for (size_t a = i; a-- > 1;) {
                    if (html(_stack[a], Template)) break;
                    if (html(_stack[a], Table)) {
                        _mode = Mode::SelectInTable;
                        return;
                    }
                }
                _mode = Mode::Select;
                return;
            case Td:
            case Th: _mode = Mode::Cell; return;
            case Tr: _mode = Mode::Row; return;
            case Tbody:
            case Thead:
            case Tfoot: _mode = Mode::TableBody; return;
            case Caption: _mode = Mode::Caption; return;
            case Colgroup: _mode = Mode::ColumnGroup; return;
            case Table: _mode = Mode::Table; return;
            case Template:
                if (_templateModes.empty()) break; // one in svg or math, no template
                _mode = _templateModes.back();
                return;
            case Body: _mode = Mode::Body; return;
            default: break;
            }
        }
        _mode = Mode::Body;
    }

    // --- dispatch: true to process the token again

    bool dispatch(Token& token)
    {
        Open const& node = _stack.back();
        bool htmlRules = _stack.size() == 1 || node.space == Space::Html;
        if (!htmlRules && node.space == Space::Math &&
            (node.name == Mi || node.name == Mo || node.name == Mn || node.name == Ms || node.name == Mtext)) {
            htmlRules = token.kind == Token::Text ||
                        (token.kind == Token::Start && token.tag != Mglyph && token.tag != Malignmark);
        }
        if (!htmlRules && node.space == Space::Math && node.name == AnnotationXml && token.kind == Token::Start &&
            token.tag == Svg)
            htmlRules = true;
        if (!htmlRules && node.integration && (token.kind == Token::Start || token.kind == Token::Text))
            htmlRules = true;
        return htmlRules ? inMode(token) : foreign(token);
    }

    bool foreign(Token& token)
    {
        Open const node = _stack.back();
        if (token.kind == Token::Text) return false;
        if (token.kind == Token::Start) {
            // In a fragment, the HTML tags that would end "svg" or "math"
            // become elements of it.
            insertForeign(token, node.space);
            return false;
        }
        int32_t const h = node.bound[HtmlElement];
        int32_t f = -1;
        for (Space space : {Space::Svg, Space::Math}) {
            auto& list = positions(token.written, space);
            if (!list.empty()) f = std::max(f, list.back());
        }
        if (f > h) {
            while (static_cast<int32_t>(_stack.size()) > f) pop();
            return false;
        }
        return inMode(token);
    }

    bool inMode(Token& token)
    {
        switch (_mode) {
        case Mode::Body: return inBody(token);
        case Mode::Table: return inTable(token);
        case Mode::Caption: return inCaption(token);
        case Mode::ColumnGroup: return inColumnGroup(token);
        case Mode::TableBody: return inTableBody(token);
        case Mode::Row: return inRow(token);
        case Mode::Cell: return inCell(token);
        case Mode::Select: return inSelect(token);
        case Mode::SelectInTable: return inSelectInTable(token);
        case Mode::Template: return inTemplate(token);
        case Mode::Text:
            if (token.kind == Token::End) {
                pop();
                _mode = _original;
            }
            return false;
        }
        return false;
    }

    // The start tags "in head" handles from the body and table modes; false
    // for any other token.
    bool inHead(Token& token)
    {
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Base:
            case Basefont:
            case Bgsound:
            case Link:
            case Meta:
                insertHtml(token);
                pop();
                return true;
            case Title: raw(token, Tokenizer::State::Rcdata); return true;
            case Noframes:
            case Style: raw(token, Tokenizer::State::Rawtext); return true;
            case Script: raw(token, Tokenizer::State::Script); return true;
            case Template:
                insertHtml(token);
                marker();
                _mode = Mode::Template;
                _templateModes.push_back(Mode::Template);
                return true;
            default: return false;
            }
        }
        if (token.kind == Token::End && token.tag == Template) {
            if (!templateOpen()) return true;
            generateAllImplied();
            popUntil(Template);
            clearToMarker();
            if (!_templateModes.empty()) _templateModes.pop_back();
            resetMode();
            return true;
        }
        return false;
    }

    bool inBody(Token& token)
    {
        if (token.kind == Token::Text) {
            if (token.content) reconstruct();
            return false;
        }
        if (inHead(token)) return false;
        if (token.kind == Token::Start) return startInBody(token);
        endInBody(token);
        return false;
    }

    bool startInBody(Token& token)
    {
        uint32_t const name = token.tag;
        switch (name) {
        case Html:
        case Body:
        case Frameset:
        case Caption:
        case Col:
        case Colgroup:
        case Frame:
        case Head:
        case Tbody:
        case Td:
        case Tfoot:
        case Th:
        case Thead:
        case Tr: return false;
        case Address:
        case Article:
        case Aside:
        case Blockquote:
        case Center:
        case Details:
        case Dir:
        case Div:
        case Dl:
        case Fieldset:
        case Figcaption:
        case Figure:
        case Footer:
        case Header:
        case Hgroup:
        case Main:
        case Menu:
        case Nav:
        case Ol:
        case P:
        case Section:
        case Summary:
        case Ul:
            closePInButtonScope();
            insertHtml(token);
            return false;
        case H1:
        case H2:
        case H3:
        case H4:
        case H5:
        case H6:
            closePInButtonScope();
            if (_stack.back().space == Space::Html && among(_stack.back().name, headings)) pop();
            insertHtml(token);
            return false;
        case Pre:
        case Listing:
            closePInButtonScope();
            insertHtml(token);
            return false;
        case Form:
            if (_form != 0 && !templateOpen()) return false;
            closePInButtonScope();
            insertHtml(token);
            if (!templateOpen()) _form = _stack.back().serial;
            return false;
        case Li:
        case Dd:
        case Dt: {
            Scope const stop = name == Li ? LiStop : DdStop;
            int32_t const at = _stack.back().bound[stop];
            if (at > 0) {
                Open const& node = _stack[static_cast<size_t>(at)];
                bool const same = name == Li ? html(node, Li) : (html(node, Dd) || html(node, Dt));
                if (same) {
                    generateImplied(node.name);
                    popUntil(node.name);
                }
            }
            closePInButtonScope();
            insertHtml(token);
            return false;
        }
        case Plaintext:
            closePInButtonScope();
            insertHtml(token);
            _tokens.state(Tokenizer::State::Plaintext, {});
            return false;
        case Button:
            if (inScope(Button)) popUntil(Button);
            reconstruct();
            insertHtml(token);
            return false;
        case A: {
            if (lastAnchor() >= 0) {
                adoption(A);
                int32_t const li = lastAnchor();
                if (li >= 0) {
                    uint32_t const element = _list[static_cast<size_t>(li)].serial;
                    unlist(static_cast<size_t>(li));
                    int32_t const si = stackIndex(element, A);
                    if (si >= 0) drop(static_cast<size_t>(si));
                }
            }
            reconstruct();
            insertHtml(token);
            listFormatting(token);
            return false;
        }
        case Nobr:
            reconstruct();
            if (inScope(Nobr)) {
                adoption(Nobr);
                reconstruct();
            }
            insertHtml(token);
            listFormatting(token);
            return false;
        case B:
        case Big:
        case Code:
        case Em:
        case Font:
        case I:
        case S:
        case Small:
        case Strike:
        case Strong:
        case Tt:
        case U:
            reconstruct();
            insertHtml(token);
            listFormatting(token);
            return false;
        case Applet:
        case Marquee:
        case Object:
            reconstruct();
            insertHtml(token);
            marker();
            return false;
        case Table:
            closePInButtonScope();
            insertHtml(token);
            _mode = Mode::Table;
            return false;
        case Area:
        case Br:
        case Embed:
        case Img:
        case Image:
        case Keygen:
        case Wbr:
        case Input:
            reconstruct();
            insertHtml(token);
            pop();
            return false;
        case Menuitem:
        case Param:
        case Source:
        case Track:
            insertHtml(token);
            pop();
            return false;
        case Hr:
            closePInButtonScope();
            insertHtml(token);
            pop();
            return false;
        case Isindex: {
            if (_form != 0 && !templateOpen()) return false;
            closePInButtonScope();
            pushMade(Form);
            if (!templateOpen()) _form = _stack.back().serial;
            pushMade(Hr);
            pop();
            // The editor's parser writes the label's text itself, with no
            // formatting elements reopened for it.
            pushMade(Label);
            pushMade(Input);
            pop();
            pop();
            pushMade(Hr);
            pop();
            pop();
            if (!templateOpen()) _form = 0;
            return false;
        }
        case Textarea: raw(token, Tokenizer::State::Rcdata); return false;
        case Xmp:
            closePInButtonScope();
            reconstruct();
            raw(token, Tokenizer::State::Rawtext);
            return false;
        case Iframe:
        case Noembed: raw(token, Tokenizer::State::Rawtext); return false;
        case Select:
            reconstruct();
            insertHtml(token);
            _mode = (_mode == Mode::Table || _mode == Mode::Caption || _mode == Mode::TableBody ||
                     _mode == Mode::Row || _mode == Mode::Cell)
                        ? Mode::SelectInTable
                        : Mode::Select;
            return false;
        case Optgroup:
        case Option:
            if (current(Option)) pop();
            reconstruct();
            insertHtml(token);
            return false;
        case Rb:
        case Rtc:
            if (inScope(Ruby)) generateImplied();
            insertHtml(token);
            return false;
        case Rp:
        case Rt:
            if (inScope(Ruby)) generateImplied(Rtc);
            insertHtml(token);
            return false;
        case Math:
        case Svg:
            reconstruct();
            insertForeign(token, name == Math ? Space::Math : Space::Svg);
            return false;
        default:
            reconstruct();
            insertHtml(token);
            return false;
        }
    }

    void endInBody(Token& token)
    {
        uint32_t const name = token.tag;
        switch (name) {
        case Body:
        case Html: return;
        case Address:
        case Article:
        case Aside:
        case Blockquote:
        case Button:
        case Center:
        case Details:
        case Dir:
        case Div:
        case Dl:
        case Fieldset:
        case Figcaption:
        case Figure:
        case Footer:
        case Header:
        case Hgroup:
        case Listing:
        case Main:
        case Menu:
        case Nav:
        case Ol:
        case Pre:
        case Section:
        case Summary:
        case Ul:
            if (!inScope(name)) return;
            generateImplied();
            popUntil(name);
            return;
        case Form: {
            if (!templateOpen()) {
                uint32_t const node = _form;
                _form = 0;
                if (node == 0) return;
                int32_t const at = stackIndex(node, Form);
                if (at < 0 || at < _stack.back().bound[Default]) return;
                generateImplied();
                int32_t const again = stackIndex(node, Form);
                if (again > 0) drop(static_cast<size_t>(again));
                return;
            }
            // In a template, only a form that is the current node once the
            // implied end tags are generated is closed.
            if (!inScope(Form)) return;
            generateImplied();
            if (current(Form)) pop();
            return;
        }
        case P:
            if (!inScope(P, ButtonScope)) pushMade(P);
            closeP();
            return;
        case Li:
            if (!inScope(Li, ListItem)) return;
            generateImplied(Li);
            popUntil(Li);
            return;
        case Dd:
        case Dt:
            if (!inScope(name)) return;
            generateImplied(name);
            popUntil(name);
            return;
        case H1:
        case H2:
        case H3:
        case H4:
        case H5:
        case H6: {
            bool any = false;
            for (Tag heading : headings) any = any || inScope(heading);
            if (!any) return;
            generateImplied();
            popUntilOneOf(headings);
            return;
        }
        case A:
        case B:
        case Big:
        case Code:
        case Em:
        case Font:
        case I:
        case Nobr:
        case S:
        case Small:
        case Strike:
        case Strong:
        case Tt:
        case U: adoption(name); return;
        case Applet:
        case Marquee:
        case Object:
            // The editor's parser looks for them in table scope.
            if (!inScope(name, TableScope)) return;
            generateImplied();
            popUntil(name);
            clearToMarker();
            return;
        case Br:
            reconstruct();
            pushMade(Br);
            pop();
            return;
        default: {
            int32_t const at = innermost(name);
            if (at <= 0) return;
            if (_stack.back().bound[Special] > at) return;
            generateImplied(name);
            while (static_cast<int32_t>(_stack.size()) > at) pop();
            return;
        }
        }
    }

    bool tableish() const
    {
        Open const& node = _stack.back();
        return node.space == Space::Html &&
               (node.name == Table || node.name == Tbody || node.name == Tfoot || node.name == Thead || node.name == Tr);
    }

    bool inTable(Token& token)
    {
        if (token.kind == Token::Text) {
            // With an element of svg or math current (text in an integration
            // point of a table), the editor's parser keeps the text pending
            // and writes it out at the next token without reopening the
            // formatting elements when that token goes by the foreign rules
            // (a comment, an end tag), and reopens them later instead: not
            // followed, so what follows is not known to be safe to parse.
            // White space alone it writes out without reopening anything.
            if (_stack.back().space != Space::Html) {
                _breaks = token.solid;
                return false;
            }
            if (tableish() && !token.solid) return false;
            return inBody(token);
        }
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Caption:
                clearToTable();
                marker();
                insertHtml(token);
                _mode = Mode::Caption;
                return false;
            case Colgroup:
                clearToTable();
                insertHtml(token);
                _mode = Mode::ColumnGroup;
                return false;
            case Col:
                clearToTable();
                pushMade(Colgroup);
                _mode = Mode::ColumnGroup;
                return true;
            case Tbody:
            case Tfoot:
            case Thead:
                clearToTable();
                insertHtml(token);
                _mode = Mode::TableBody;
                return false;
            case Td:
            case Th:
            case Tr:
                clearToTable();
                pushMade(Tbody);
                _mode = Mode::TableBody;
                return true;
            case Table:
                if (!inScope(Table, TableScope)) return false;
                popUntil(Table);
                resetMode();
                return true;
            case Style:
            case Script:
            case Template: inHead(token); return false;
            case Input: {
                std::string_view const* type = token.attribute("type");
                if (type != nullptr && equalsLower(*type, "hidden")) {
                    insertHtml(token);
                    pop();
                    return false;
                }
                return inBody(token);
            }
            case Form:
                if (templateOpen() || _form != 0) return false;
                insertHtml(token);
                _form = _stack.back().serial;
                pop();
                return false;
            default: return inBody(token);
            }
        }
        switch (token.tag) {
        case Table:
            if (!inScope(Table, TableScope)) return false;
            popUntil(Table);
            resetMode();
            return false;
        case Body:
        case Caption:
        case Col:
        case Colgroup:
        case Html:
        case Tbody:
        case Td:
        case Tfoot:
        case Th:
        case Thead:
        case Tr: return false;
        case Template: inHead(token); return false;
        default: return inBody(token);
        }
    }

    bool inCaption(Token& token)
    {
        auto close = [this]() {
            if (!inScope(Caption, TableScope)) return false;
            generateImplied();
            popUntil(Caption);
            clearToMarker();
            _mode = Mode::Table;
            return true;
        };
        if (token.kind == Token::End && token.tag == Caption) {
            close();
            return false;
        }
        if ((token.kind == Token::Start &&
             among(token.tag, std::array<Tag, 9>{Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr})) ||
            (token.kind == Token::End && token.tag == Table)) {
            return close();
        }
        if (token.kind == Token::End &&
            among(token.tag, std::array<Tag, 10>{Body, Col, Colgroup, Html, Tbody, Td, Tfoot, Th, Thead, Tr}))
            return false;
        return inBody(token);
    }

    bool inColumnGroup(Token& token)
    {
        if (token.kind == Token::Text && token.blank) return false;
        if (token.kind == Token::Start && token.tag == Html) return inBody(token);
        if (token.kind == Token::Start && token.tag == Col) {
            insertHtml(token);
            pop();
            return false;
        }
        if (token.kind == Token::End && token.tag == Colgroup) {
            if (!current(Colgroup)) return false;
            pop();
            _mode = Mode::Table;
            return false;
        }
        if (token.kind == Token::End && token.tag == Col) return false;
        if ((token.kind == Token::Start || token.kind == Token::End) && token.tag == Template) {
            inHead(token);
            return false;
        }
        if (!current(Colgroup)) return false;
        pop();
        _mode = Mode::Table;
        return true;
    }

    bool inTableBody(Token& token)
    {
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Tr:
                clearToTableBody();
                insertHtml(token);
                _mode = Mode::Row;
                return false;
            case Th:
            case Td:
                clearToTableBody();
                pushMade(Tr);
                _mode = Mode::Row;
                return true;
            case Caption:
            case Col:
            case Colgroup:
            case Tbody:
            case Tfoot:
            case Thead:
                if (!inScope(Tbody, TableScope) && !inScope(Thead, TableScope) && !inScope(Tfoot, TableScope))
                    return false;
                clearToTableBody();
                pop();
                _mode = Mode::Table;
                return true;
            default: return inTable(token);
            }
        }
        if (token.kind == Token::End) {
            switch (token.tag) {
            case Tbody:
            case Tfoot:
            case Thead:
                if (!inScope(token.tag, TableScope)) return false;
                clearToTableBody();
                pop();
                _mode = Mode::Table;
                return false;
            case Table:
                if (!inScope(Tbody, TableScope) && !inScope(Thead, TableScope) && !inScope(Tfoot, TableScope))
                    return false;
                clearToTableBody();
                pop();
                _mode = Mode::Table;
                return true;
            case Body:
            case Caption:
            case Col:
            case Colgroup:
            case Html:
            case Td:
            case Th:
            case Tr: return false;
            default: return inTable(token);
            }
        }
        return inTable(token);
    }

    bool inRow(Token& token)
    {
        auto endRow = [this]() {
            if (!inScope(Tr, TableScope)) return false;
            clearToRow();
            pop();
            _mode = Mode::TableBody;
            return true;
        };
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Th:
            case Td:
                clearToRow();
                insertHtml(token);
                _mode = Mode::Cell;
                marker();
                return false;
            case Caption:
            case Col:
            case Colgroup:
            case Tbody:
            case Tfoot:
            case Thead:
            case Tr: return endRow();
            default: return inTable(token);
            }
        }
        if (token.kind == Token::End) {
            switch (token.tag) {
            case Tr: endRow(); return false;
            case Table: return endRow();
            case Tbody:
            case Tfoot:
            case Thead:
                if (!inScope(token.tag, TableScope)) return false;
                return endRow();
            case Body:
            case Caption:
            case Col:
            case Colgroup:
            case Html:
            case Td:
            case Th: return false;
            default: return inTable(token);
            }
        }
        return inTable(token);
    }

    bool inCell(Token& token)
    {
        auto closeCell = [this]() {
            generateImplied();
            popUntilOneOf(std::array<Tag, 2>{Td, Th});
            clearToMarker();
            _mode = Mode::Row;
        };
        if (token.kind == Token::End && (token.tag == Td || token.tag == Th)) {
            if (!inScope(token.tag, TableScope)) return false;
            generateImplied();
            popUntil(token.tag);
            clearToMarker();
            _mode = Mode::Row;
            return false;
        }
        if (token.kind == Token::Start &&
            among(token.tag, std::array<Tag, 9>{Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr})) {
            if (!inScope(Td, TableScope) && !inScope(Th, TableScope)) return false;
            closeCell();
            return true;
        }
        if (token.kind == Token::End && among(token.tag, std::array<Tag, 5>{Body, Caption, Col, Colgroup, Html}))
            return false;
        if (token.kind == Token::End && among(token.tag, std::array<Tag, 5>{Table, Tbody, Tfoot, Thead, Tr})) {
            if (!inScope(token.tag, TableScope)) return false;
            closeCell();
            return true;
        }
        return inBody(token);
    }

    bool endSelect()
    {
        if (!inScope(Select, SelectScope)) return false;
        popUntil(Select);
        resetMode();
        return true;
    }

    bool inSelect(Token& token)
    {
        if (token.kind == Token::Text) return false;
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Html: return inBody(token);
            case Option:
                if (current(Option)) pop();
                insertHtml(token);
                return false;
            case Optgroup:
                if (current(Option)) pop();
                if (current(Optgroup)) pop();
                insertHtml(token);
                return false;
            case Select: endSelect(); return false;
            case Input:
            case Keygen:
            case Textarea: return endSelect();
            case Script:
            case Template: inHead(token); return false;
            default: return false;
            }
        }
        switch (token.tag) {
        case Optgroup:
            if (current(Option) && _stack.size() > 2 && html(_stack[_stack.size() - 2], Optgroup)) pop();
            if (current(Optgroup)) pop();
            return false;
        case Option:
            if (current(Option)) pop();
            return false;
        case Select: endSelect(); return false;
        case Template: inHead(token); return false;
        default: return false;
        }
    }

    bool inSelectInTable(Token& token)
    {
        static constexpr std::array<Tag, 8> parts = {Caption, Table, Tbody, Tfoot, Thead, Tr, Td, Th};
        if (token.kind == Token::Text || !among(token.tag, parts)) return inSelect(token);
        if (token.kind == Token::End && !inScope(token.tag, TableScope)) return false;
        // Only an HTML "select" sets this mode; without one the parser would
        // pop its root.
        if (innermost(Select) <= 0) {
            _breaks = true;
            return false;
        }
        popUntil(Select);
        resetMode();
        return true;
    }

    bool inTemplate(Token& token)
    {
        if (token.kind == Token::Text) return inBody(token);
        if (token.kind == Token::Start) {
            switch (token.tag) {
            case Base:
            case Basefont:
            case Bgsound:
            case Link:
            case Meta:
            case Noframes:
            case Script:
            case Style:
            case Template:
            case Title: inHead(token); return false;
            default: break;
            }
            Mode next = Mode::Body;
            switch (token.tag) {
            case Caption:
            case Colgroup:
            case Tbody:
            case Tfoot:
            case Thead: next = Mode::Table; break;
            case Col: next = Mode::ColumnGroup; break;
            case Tr: next = Mode::TableBody; break;
            case Td:
            case Th: next = Mode::Row; break;
            default: break;
            }
            if (!_templateModes.empty()) _templateModes.pop_back();
            _templateModes.push_back(next);
            _mode = next;
            return true;
        }
        if (token.tag == Template) inHead(token);
        return false;
    }

    Names _names;
    Tokenizer _tokens;
    Tally& _tally;
    std::vector<Open> _stack;
    std::vector<Entry> _list;
    std::vector<std::vector<int32_t>> _positions;
    std::vector<uint8_t> _onStack{0};
    std::vector<uint8_t> _listed{0};
    std::unordered_map<std::string, uint32_t> _keyNumbers;
    std::vector<uint32_t> _keys{0};
    std::vector<Mode> _templateModes;
    Mode _mode = Mode::Body;
    Mode _original = Mode::Body;
    uint32_t _form = 0;
    // The editor's parser would fail on the text, or build it in a way the
    // scan does not follow (and so cannot tell whether it fails further on).
    bool _breaks = false;
};

// ---------------------------------------------------------------------------
// libxml2's HTML parser: its tokenizer, the start tags that close the
// current element, the end tags that close up to the element they name
// unless one of higher rank is open above it, and the html, head, body and
// p elements it implies.

// {closed, closing}: a start tag `closing` ends a current element `closed`.
constexpr std::pair<Tag, Tag> closings[] = {
    {A, A}, {A, Fieldset}, {A, Table}, {A, Td}, {A, Th}, {Address, Dd}, {Address, Dl}, {Address, Dt},
    {Address, Form}, {Address, Li}, {Address, Ul}, {B, Center}, {B, P}, {B, Td}, {B, Th}, {Big, P},
    {Caption, Col}, {Caption, Colgroup}, {Caption, Tbody}, {Caption, Tfoot}, {Caption, Thead}, {Caption, Tr},
    {Col, Col}, {Col, Colgroup}, {Col, Tbody}, {Col, Tfoot}, {Col, Thead}, {Col, Tr}, {Colgroup, Colgroup},
    {Colgroup, Tbody}, {Colgroup, Tfoot}, {Colgroup, Thead}, {Colgroup, Tr}, {Dd, Dt}, {Dir, Dd}, {Dir, Dl},
    {Dir, Dt}, {Dir, Form}, {Dir, Ul}, {Dl, Form}, {Dl, Li}, {Dt, Dd}, {Dt, Dl}, {Font, Center}, {Font, Td},
    {Font, Th}, {Form, Form}, {H1, Fieldset}, {H1, Form}, {H1, Li}, {H1, P}, {H1, Table}, {H2, Fieldset},
    {H2, Form}, {H2, Li}, {H2, P}, {H2, Table}, {H3, Fieldset}, {H3, Form}, {H3, Li}, {H3, P}, {H3, Table},
    {H4, Fieldset}, {H4, Form}, {H4, Li}, {H4, P}, {H4, Table}, {H5, Fieldset}, {H5, Form}, {H5, Li}, {H5, P},
    {H5, Table}, {H6, Fieldset}, {H6, Form}, {H6, Li}, {H6, P}, {H6, Table}, {Head, A}, {Head, Abbr},
    {Head, Acronym}, {Head, Address}, {Head, B}, {Head, Bdo}, {Head, Big}, {Head, Blockquote}, {Head, Body},
    {Head, Br}, {Head, Center}, {Head, Cite}, {Head, Code}, {Head, Dd}, {Head, Dfn}, {Head, Dir}, {Head, Div},
    {Head, Dl}, {Head, Dt}, {Head, Em}, {Head, Fieldset}, {Head, Font}, {Head, Form}, {Head, Frameset},
    {Head, H1}, {Head, H2}, {Head, H3}, {Head, H4}, {Head, H5}, {Head, H6}, {Head, Hr}, {Head, I},
    {Head, Iframe}, {Head, Img}, {Head, Kbd}, {Head, Li}, {Head, Listing}, {Head, Map}, {Head, Menu}, {Head, Ol},
    {Head, P}, {Head, Pre}, {Head, Q}, {Head, S}, {Head, Samp}, {Head, Small}, {Head, Span}, {Head, Strike},
    {Head, Strong}, {Head, Sub}, {Head, Sup}, {Head, Table}, {Head, Tt}, {Head, U}, {Head, Ul}, {Head, Var},
    {Head, Xmp}, {Hr, Form}, {I, Center}, {I, P}, {I, Td}, {I, Th}, {Legend, Fieldset}, {Li, Li}, {Link, Body},
    {Link, Frameset}, {Listing, Dd}, {Listing, Dl}, {Listing, Dt}, {Listing, Fieldset}, {Listing, Form},
    {Listing, Li}, {Listing, Table}, {Listing, Ul}, {Menu, Dd}, {Menu, Dl}, {Menu, Dt}, {Menu, Form},
    {Menu, Ul}, {Ol, Form}, {Ol, Ul}, {Option, Optgroup}, {Option, Option}, {P, Address}, {P, Blockquote},
    {P, Body}, {P, Caption}, {P, Center}, {P, Col}, {P, Colgroup}, {P, Dd}, {P, Dir}, {P, Div}, {P, Dl},
    {P, Dt}, {P, Fieldset}, {P, Form}, {P, Frameset}, {P, H1}, {P, H2}, {P, H3}, {P, H4}, {P, H5}, {P, H6},
    {P, Head}, {P, Hr}, {P, Li}, {P, Listing}, {P, Menu}, {P, Ol}, {P, P}, {P, Pre}, {P, Table}, {P, Tbody},
    {P, Td}, {P, Tfoot}, {P, Th}, {P, Title}, {P, Tr}, {P, Ul}, {P, Xmp}, {Pre, Dd}, {Pre, Dl}, {Pre, Dt},
    {Pre, Fieldset}, {Pre, Form}, {Pre, Li}, {Pre, Table}, {Pre, Ul}, {S, P}, {Script, Noscript}, {Small, P},
    {Span, Td}, {Span, Th}, {Strike, P}, {Style, Body}, {Style, Frameset}, {Tbody, Tbody}, {Tbody, Tfoot},
    {Td, Tbody}, {Td, Td}, {Td, Tfoot}, {Td, Th}, {Td, Tr}, {Tfoot, Tbody}, {Th, Tbody}, {Th, Td}, {Th, Tfoot},
    {Th, Th}, {Th, Tr}, {Thead, Tbody}, {Thead, Tfoot}, {Title, Body}, {Title, Frameset}, {Tr, Tbody},
    {Tr, Tfoot}, {Tr, Tr}, {Tt, P}, {U, P}, {U, Td}, {U, Th}, {Ul, Address}, {Ul, Form}, {Ul, Menu}, {Ul, Ol},
    {Ul, Pre}, {Xmp, Dd}, {Xmp, Dl}, {Xmp, Dt}, {Xmp, Fieldset}, {Xmp, Form}, {Xmp, Li}, {Xmp, Table},
    {Xmp, Ul},
};

bool closes(uint32_t closing, uint32_t closed)
{
    if (closing >= Known || closed >= Known) return false;
    static std::vector<uint8_t> const table = [] {
        std::vector<uint8_t> table(static_cast<size_t>(Known) * Known, 0);
        for (auto const& [old, added] : closings) table[static_cast<size_t>(old) * Known + added] = 1;
        return table;
    }();
    return table[static_cast<size_t>(closed) * Known + closing] != 0;
}

// The rank of an end tag: it may close only elements of no higher rank.
int rank(uint32_t name)
{
    switch (name) {
    case Div: return 1;
    case Td:
    case Th: return 2;
    case Tr: return 3;
    case Thead:
    case Tbody:
    case Tfoot: return 4;
    case Table: return 5;
    case Head:
    case Body: return 6;
    case Html: return 7;
    default: return 0;
    }
}

constexpr int ranks = 8;

bool xmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters beyond ASCII that libxml2 takes for letters in a name (the
// base characters and ideographs of XML 1.0's fourth edition), and those
// that may follow in one (digits, combining characters and extenders).
constexpr std::pair<uint32_t, uint32_t> xmlLetters[] = {
    {0xC0,0xD6}, {0xD8,0xF6}, {0xF8,0x131}, {0x134,0x13E}, {0x141,0x148}, {0x14A,0x17E}, {0x180,0x1C3}, {0x1CD,0x1F0},
    {0x1F4,0x1F5}, {0x1FA,0x217}, {0x250,0x2A8}, {0x2BB,0x2C1}, {0x386,0x386}, {0x388,0x38A}, {0x38C,0x38C},
    {0x38E,0x3A1}, {0x3A3,0x3CE}, {0x3D0,0x3D6}, {0x3DA,0x3DA}, {0x3DC,0x3DC}, {0x3DE,0x3DE}, {0x3E0,0x3E0},
    {0x3E2,0x3F3}, {0x401,0x40C}, {0x40E,0x44F}, {0x451,0x45C}, {0x45E,0x481}, {0x490,0x4C4}, {0x4C7,0x4C8},
    {0x4CB,0x4CC}, {0x4D0,0x4EB}, {0x4EE,0x4F5}, {0x4F8,0x4F9}, {0x531,0x556}, {0x559,0x559}, {0x561,0x586},
    {0x5D0,0x5EA}, {0x5F0,0x5F2}, {0x621,0x63A}, {0x641,0x64A}, {0x671,0x6B7}, {0x6BA,0x6BE}, {0x6C0,0x6CE},
    {0x6D0,0x6D3}, {0x6D5,0x6D5}, {0x6E5,0x6E6}, {0x905,0x939}, {0x93D,0x93D}, {0x958,0x961}, {0x985,0x98C},
    {0x98F,0x990}, {0x993,0x9A8}, {0x9AA,0x9B0}, {0x9B2,0x9B2}, {0x9B6,0x9B9}, {0x9DC,0x9DD}, {0x9DF,0x9E1},
    {0x9F0,0x9F1}, {0xA05,0xA0A}, {0xA0F,0xA10}, {0xA13,0xA28}, {0xA2A,0xA30}, {0xA32,0xA33}, {0xA35,0xA36},
    {0xA38,0xA39}, {0xA59,0xA5C}, {0xA5E,0xA5E}, {0xA72,0xA74}, {0xA85,0xA8B}, {0xA8D,0xA8D}, {0xA8F,0xA91},
    {0xA93,0xAA8}, {0xAAA,0xAB0}, {0xAB2,0xAB3}, {0xAB5,0xAB9}, {0xABD,0xABD}, {0xAE0,0xAE0}, {0xB05,0xB0C},
    {0xB0F,0xB10}, {0xB13,0xB28}, {0xB2A,0xB30}, {0xB32,0xB33}, {0xB36,0xB39}, {0xB3D,0xB3D}, {0xB5C,0xB5D},
    {0xB5F,0xB61}, {0xB85,0xB8A}, {0xB8E,0xB90}, {0xB92,0xB95}, {0xB99,0xB9A}, {0xB9C,0xB9C}, {0xB9E,0xB9F},
    {0xBA3,0xBA4}, {0xBA8,0xBAA}, {0xBAE,0xBB5}, {0xBB7,0xBB9}, {0xC05,0xC0C}, {0xC0E,0xC10}, {0xC12,0xC28},
    {0xC2A,0xC33}, {0xC35,0xC39}, {0xC60,0xC61}, {0xC85,0xC8C}, {0xC8E,0xC90}, {0xC92,0xCA8}, {0xCAA,0xCB3},
    {0xCB5,0xCB9}, {0xCDE,0xCDE}, {0xCE0,0xCE1}, {0xD05,0xD0C}, {0xD0E,0xD10}, {0xD12,0xD28}, {0xD2A,0xD39},
    {0xD60,0xD61}, {0xE01,0xE2E}, {0xE30,0xE30}, {0xE32,0xE33}, {0xE40,0xE45}, {0xE81,0xE82}, {0xE84,0xE84},
    {0xE87,0xE88}, {0xE8A,0xE8A}, {0xE8D,0xE8D}, {0xE94,0xE97}, {0xE99,0xE9F}, {0xEA1,0xEA3}, {0xEA5,0xEA5},
    {0xEA7,0xEA7}, {0xEAA,0xEAB}, {0xEAD,0xEAE}, {0xEB0,0xEB0}, {0xEB2,0xEB3}, {0xEBD,0xEBD}, {0xEC0,0xEC4},
    {0xF40,0xF47}, {0xF49,0xF69}, {0x10A0,0x10C5}, {0x10D0,0x10F6}, {0x1100,0x1100}, {0x1102,0x1103}, {0x1105,0x1107},
    {0x1109,0x1109}, {0x110B,0x110C}, {0x110E,0x1112}, {0x113C,0x113C}, {0x113E,0x113E}, {0x1140,0x1140},
    {0x114C,0x114C}, {0x114E,0x114E}, {0x1150,0x1150}, {0x1154,0x1155}, {0x1159,0x1159}, {0x115F,0x1161},
    {0x1163,0x1163}, {0x1165,0x1165}, {0x1167,0x1167}, {0x1169,0x1169}, {0x116D,0x116E}, {0x1172,0x1173},
    {0x1175,0x1175}, {0x119E,0x119E}, {0x11A8,0x11A8}, {0x11AB,0x11AB}, {0x11AE,0x11AF}, {0x11B7,0x11B8},
    {0x11BA,0x11BA}, {0x11BC,0x11C2}, {0x11EB,0x11EB}, {0x11F0,0x11F0}, {0x11F9,0x11F9}, {0x1E00,0x1E9B},
    {0x1EA0,0x1EF9}, {0x1F00,0x1F15}, {0x1F18,0x1F1D}, {0x1F20,0x1F45}, {0x1F48,0x1F4D}, {0x1F50,0x1F57},
    {0x1F59,0x1F59}, {0x1F5B,0x1F5B}, {0x1F5D,0x1F5D}, {0x1F5F,0x1F7D}, {0x1F80,0x1FB4}, {0x1FB6,0x1FBC},
    {0x1FBE,0x1FBE}, {0x1FC2,0x1FC4}, {0x1FC6,0x1FCC}, {0x1FD0,0x1FD3}, {0x1FD6,0x1FDB}, {0x1FE0,0x1FEC},
    {0x1FF2,0x1FF4}, {0x1FF6,0x1FFC}, {0x2126,0x2126}, {0x212A,0x212B}, {0x212E,0x212E}, {0x2180,0x2182},
    {0x3007,0x3007}, {0x3021,0x3029}, {0x3041,0x3094}, {0x30A1,0x30FA}, {0x3105,0x312C}, {0x4E00,0x9FA5},
    {0xAC00,0xD7A3},
};

constexpr std::pair<uint32_t, uint32_t> xmlNameMarks[] = {
    {0xB7,0xB7}, {0x2D0,0x2D1}, {0x300,0x345}, {0x360,0x361}, {0x387,0x387}, {0x483,0x486}, {0x591,0x5A1},
    {0x5A3,0x5B9}, {0x5BB,0x5BD}, {0x5BF,0x5BF}, {0x5C1,0x5C2}, {0x5C4,0x5C4}, {0x640,0x640}, {0x64B,0x652},
    {0x660,0x669}, {0x670,0x670}, {0x6D6,0x6E4}, {0x6E7,0x6E8}, {0x6EA,0x6ED}, {0x6F0,0x6F9}, {0x901,0x903},
    {0x93C,0x93C}, {0x93E,0x94D}, {0x951,0x954}, {0x962,0x963}, {0x966,0x96F}, {0x981,0x983}, {0x9BC,0x9BC},
    {0x9BE,0x9C4}, {0x9C7,0x9C8}, {0x9CB,0x9CD}, {0x9D7,0x9D7}, {0x9E2,0x9E3}, {0x9E6,0x9EF}, {0xA02,0xA02},
    {0xA3C,0xA3C}, {0xA3E,0xA42}, {0xA47,0xA48}, {0xA4B,0xA4D}, {0xA66,0xA71}, {0xA81,0xA83}, {0xABC,0xABC},
    {0xABE,0xAC5}, {0xAC7,0xAC9}, {0xACB,0xACD}, {0xAE6,0xAEF}, {0xB01,0xB03}, {0xB3C,0xB3C}, {0xB3E,0xB43},
    {0xB47,0xB48}, {0xB4B,0xB4D}, {0xB56,0xB57}, {0xB66,0xB6F}, {0xB82,0xB83}, {0xBBE,0xBC2}, {0xBC6,0xBC8},
    {0xBCA,0xBCD}, {0xBD7,0xBD7}, {0xBE7,0xBEF}, {0xC01,0xC03}, {0xC3E,0xC44}, {0xC46,0xC48}, {0xC4A,0xC4D},
    {0xC55,0xC56}, {0xC66,0xC6F}, {0xC82,0xC83}, {0xCBE,0xCC4}, {0xCC6,0xCC8}, {0xCCA,0xCCD}, {0xCD5,0xCD6},
    {0xCE6,0xCEF}, {0xD02,0xD03}, {0xD3E,0xD43}, {0xD46,0xD48}, {0xD4A,0xD4D}, {0xD57,0xD57}, {0xD66,0xD6F},
    {0xE31,0xE31}, {0xE34,0xE3A}, {0xE46,0xE4E}, {0xE50,0xE59}, {0xEB1,0xEB1}, {0xEB4,0xEB9}, {0xEBB,0xEBC},
    {0xEC6,0xEC6}, {0xEC8,0xECD}, {0xED0,0xED9}, {0xF18,0xF19}, {0xF20,0xF29}, {0xF35,0xF35}, {0xF37,0xF37},
    {0xF39,0xF39}, {0xF3E,0xF3F}, {0xF71,0xF84}, {0xF86,0xF8B}, {0xF90,0xF95}, {0xF97,0xF97}, {0xF99,0xFAD},
    {0xFB1,0xFB7}, {0xFB9,0xFB9}, {0x20D0,0x20DC}, {0x20E1,0x20E1}, {0x3005,0x3005}, {0x302A,0x302F}, {0x3031,0x3035},
    {0x3099,0x309A}, {0x309D,0x309E}, {0x30FC,0x30FE},
};

bool among(uint32_t c, std::span<std::pair<uint32_t, uint32_t> const> ranges)
{
    auto const after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                        [](uint32_t value, auto const& range) { return value < range.first; });
    return after != ranges.begin() && c <= std::prev(after)->second;
}

// A character XML allows (from U+0080 on).
bool xmlCharacter(uint32_t c)
{
    return (c >= 0x80 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool xmlLetter(uint32_t c)
{
    if (c < 0x80) return letter(static_cast<unsigned char>(c));
    return among(c, xmlLetters);
}

bool xmlNameStart(uint32_t c)
{
    return xmlLetter(c) || c == '_' || c == ':';
}

bool xmlNameCharacter(uint32_t c)
{
    if (c == ' ' || c == '>' || c == '/') return false;
    if (c < 0x80) return letter(static_cast<unsigned char>(c)) || digit(static_cast<unsigned char>(c)) || c == '.' ||
                         c == '-' || c == '_' || c == ':';
    return among(c, xmlLetters) || among(c, xmlNameMarks);
}

class Libxml2 {
public:
    Libxml2(std::string_view text, bool document, Tally& tally) : _text(text), _document(document), _tally(tally) {}

    void run()
    {
        if (_document && foreignEncoding()) return lost();
        walk();
        if (_lost) lost();
    }

private:
    // The parser's content loop, step by step: the order of its checks
    // decides what a "<" starts.
    void walk()
    {
        if (!prolog()) return;
        uint32_t current = None;
        size_t depth = 0;
        while (_at < _text.size() && !_tally.over() && !_lost) {
            char const c = _text[_at];
            char const d = _at + 1 < _text.size() ? _text[_at + 1] : '\0';
            if (c == '<' && d == '/') {
                if (endTag() && (current != None || _stack.empty())) {
                    current = top();
                    depth = _stack.size();
                }
                continue;
            }
            if (c == '<' && (letter(d) || d == '_' || d == ':') && !_stack.empty() &&
                closes(nameAt(_at + 1, false), _stack.back().name)) {
                uint32_t const name = nameAt(_at + 1, false);
                while (!_stack.empty() && closes(name, _stack.back().name)) pop();
                continue;
            }
            if (!_stack.empty() && depth >= _stack.size() && current != top()) {
                current = top();
                depth = _stack.size();
                continue;
            }
            if (c != '\0' && (current == Script || current == Style)) {
                scriptContent();
                continue;
            }
            if (doctypeAt()) {
                if (!doctype()) return;
                if (_at >= _text.size()) return;
            }
            std::string_view const rest = _text.substr(_at);
            if (rest.starts_with("<!--")) {
                if (!comment()) return;
            } else if (rest.starts_with("<?")) {
                instruction();
            } else if (rest.size() > 1 && rest[0] == '<' && letter(rest[1])) {
                if (!startTag()) return;
                current = top();
                depth = _stack.size();
            } else if (rest[0] == '<') {
                ++_at; // text, and no paragraph for it
            } else if (rest[0] == '&') {
                reference();
            } else if (rest[0] == '\0') {
                return; // the parser stops at a NUL between tokens
            } else {
                characters();
            }
        }
    }

    struct Open {
        uint32_t name;
        std::array<int32_t, ranks> above; // innermost entry at or below of at least each rank
    };

    // The most libxml2 could make of a text that the scan cannot follow: as
    // much as any text of its length makes (every element but the implied
    // ones needs a "<" and a letter).
    void lost()
    {
        _tally.level(_text.size() / 2 + 4);
        _tally.element(_text.size() + 4);
    }

    // Whether the parser of a whole document takes the first bytes for the
    // mark of another encoding than UTF-8 (UTF-16, UCS-4, EBCDIC) and reads
    // the text in it, whatever encoding it was told.
    bool foreignEncoding() const
    {
        static constexpr std::string_view marks[] = {
            {"\xFE\xFF", 2},         {"\xFF\xFE", 2},         {"\x00\x00\x00\x3C", 4}, {"\x3C\x00\x00\x00", 4},
            {"\x00\x00\x3C\x00", 4}, {"\x00\x3C\x00\x00", 4}, {"\x4C\x6F\xA7\x94", 4}, {"\x3C\x00\x3F\x00", 4},
            {"\x00\x3C\x00\x3F", 4},
        };
        for (std::string_view mark : marks)
            if (_text.starts_with(mark)) return true;
        return false;
    }

    bool doctypeAt() const
    {
        return _text.size() - _at >= 9 && _text.substr(_at).starts_with("<!") &&
               equalsLower(_text.substr(_at + 2, 7), "doctype");
    }

    // Blanks, comments and processing instructions, a document type and
    // more of them before the content; false when the parser stops there.
    bool prolog()
    {
        // The byte order mark is taken off with the check of the first four
        // bytes for another encoding, which a whole document of fewer never
        // gets: there it stays, as text.
        if (_text.starts_with("\xEF\xBB\xBF") && (!_document || _text.size() >= 4)) _at = 3;
        auto misc = [this]() {
            _at = skipBlanks(_at);
            for (;;) {
                std::string_view const rest = _text.substr(_at);
                if (rest.starts_with("<!--")) {
                    if (!comment()) return false;
                } else if (rest.starts_with("<?")) {
                    instruction();
                } else {
                    return true;
                }
                _at = skipBlanks(_at);
            }
        };
        if (!misc()) return false;
        if (doctypeAt()) {
            if (!doctype()) return false;
        }
        return misc();
    }

    bool nameChar(char c, bool dot) const
    {
        return letter(c) || digit(c) || c == ':' || c == '-' || c == '_' || (dot && c == '.');
    }

    // The lower-case name at `at`; the scan position is not moved.
    uint32_t nameAt(size_t at, bool dot)
    {
        _name.clear();
        for (size_t p = at; p < _text.size() && nameChar(_text[p], dot); ++p) _name += lower(_text[p]);
        return _names(_name);
    }

    size_t nameEnd(size_t at) const
    {
        while (at < _text.size() && nameChar(_text[at], true)) ++at;
        return at;
    }

    size_t skipBlanks(size_t at) const
    {
        while (at < _text.size() && xmlBlank(_text[at])) ++at;
        return at;
    }

    size_t levels() const
    {
        size_t skipped = 0;
        if (!_stack.empty() && _stack[0].name == Html) ++skipped;
        if (_stack.size() > 1 && (_stack[1].name == Head || _stack[1].name == Body)) ++skipped;
        // Once everything was closed, a document's tree builder hangs what
        // follows under its first top-level element.
        return _stack.size() - skipped + (_restarted ? 1 : 0);
    }

    void push(uint32_t name)
    {
        if (name == Head && _seen < 3) _seen = 3;
        if (name == Body && _seen < 10) _seen = 10;
        Open open{name, {}};
        int const r = rank(name);
        for (int k = 0; k < ranks; ++k) {
            open.above[static_cast<size_t>(k)] =
                r >= k ? static_cast<int32_t>(_stack.size())
                       : (_stack.empty() ? -1 : _stack.back().above[static_cast<size_t>(k)]);
        }
        if (name >= _positions.size()) _positions.resize(std::max<size_t>(name + 1, _names.count()));
        _positions[name].push_back(static_cast<int32_t>(_stack.size()));
        _stack.push_back(open);
        _tally.level(levels());
    }

    void pushMade(uint32_t name)
    {
        _tally.element();
        push(name);
    }

    void pop()
    {
        _positions[_stack.back().name].pop_back();
        _stack.pop_back();
        if (_stack.empty() && _document) _restarted = true;
    }

    bool open(uint32_t name) const { return name < _positions.size() && !_positions[name].empty(); }

    uint32_t top() const { return _stack.empty() ? static_cast<uint32_t>(None) : _stack.back().name; }

    void implied(uint32_t name)
    {
        if (!_document || name == Html) return;
        if (_stack.empty()) pushMade(Html);
        if (name == Body || name == Head) return;
        if (_stack.size() <= 1 &&
            (name == Script || name == Style || name == Meta || name == Link || name == Title || name == Base)) {
            if (_seen >= 3) return;
            pushMade(Head);
        } else if (name != Noframes && name != Frame && name != Frameset) {
            if (_seen >= 10 || open(Body) || open(Head)) return;
            pushMade(Body);
        }
    }

    void paragraph()
    {
        if (!_stack.empty() && _stack.back().name != Html && _stack.back().name != Head) return;
        while (!_stack.empty() && closes(P, _stack.back().name)) pop();
        implied(P);
        pushMade(P);
    }

    // A character reference gives a paragraph unless it stands for no
    // character XML allows.
    void reference()
    {
        if (_at + 1 >= _text.size() || _text[_at + 1] != '#') {
            paragraph();
            ++_at;
            return;
        }
        size_t p = _at + 2;
        bool const hex = p < _text.size() && (_text[p] == 'x' || _text[p] == 'X');
        if (hex) ++p;
        uint32_t value = 0;
        for (; p < _text.size() && _text[p] != ';'; ++p) {
            char const c = _text[p];
            uint32_t d;
            if (digit(c)) d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else break;
            if (value < 0x110000) value = value * (hex ? 16 : 10) + d;
        }
        if (p < _text.size() && _text[p] == ';') ++p;
        _at = p;
        bool const character = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                               (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
        if (character) paragraph();
    }

    void characters()
    {
        size_t end = _at;
        bool blank = true;
        while (end < _text.size() && _text[end] != '<' && _text[end] != '&') {
            unsigned char const c = static_cast<unsigned char>(_text[end]);
            if (c < 0x80) {
                // Below the space, a NUL reads as a blank and the controls
                // that are no blanks are dropped.
                if (c > ' ') blank = false;
                ++end;
                continue;
            }
            read(end, false);
            Character const character = this->character(end, _reading);
            if (character.converting) converted(end);
            // Characters XML does not allow are dropped.
            if (xmlCharacter(character.code)) blank = false;
            end += character.length;
        }
        // Blanks before markup (or the end) are no content; once the parser
        // reports no text, no text is.
        if ((!blank && !_silent) || (end < _text.size() && _text[end] == '&')) paragraph();
        _at = end;
    }

    // False when the parser stops here.
    bool startTag()
    {
        size_t p = _at + 1;
        uint32_t const name = nameAt(p, true);
        p = nameEnd(p);
        while (!_stack.empty() && closes(name, _stack.back().name)) pop();
        implied(name);
        bool discard = false;
        if (name == Html && !_stack.empty()) {
            discard = true;
            ++_discarded;
        }
        if (name == Head && _stack.size() != 1) {
            discard = true;
            ++_discarded;
        }
        if (name == Body) {
            for (Open const& e : _stack) {
                if (e.name == Body) {
                    discard = true;
                    ++_discarded;
                }
            }
        }
        p = skipBlanks(p);
        while (p < _text.size() && _text[p] != '\0' && _text[p] != '>' &&
               !(_text[p] == '/' && p + 1 < _text.size() && _text[p + 1] == '>')) {
            char const c = _text[p];
            if (letter(c) || c == '_' || c == ':' || c == '.') {
                p = skipBlanks(nameEnd(p));
                if (p < _text.size() && _text[p] == '=') {
                    p = skipBlanks(p + 1);
                    if (p < _text.size() && (_text[p] == '"' || _text[p] == '\'')) {
                        char const quote = _text[p];
                        size_t q = p + 1;
                        while (q < _text.size() && _text[q] != '\0' && _text[q] != quote) ++q;
                        p = q < _text.size() && _text[q] == quote ? q + 1 : q;
                    } else {
                        while (p < _text.size() && _text[p] != '\0' && !xmlBlank(_text[p]) && _text[p] != '>') ++p;
                    }
                }
            } else {
                size_t const junk = p;
                while (p < _text.size() && _text[p] != '\0' && !xmlBlank(_text[p]) && _text[p] != '>' &&
                       !(_text[p] == '/' && p + 1 < _text.size() && _text[p + 1] == '>'))
                    ++p;
                step(junk, p);
            }
            p = skipBlanks(p);
        }
        if (!discard) push(name);
        if (_stack.empty()) {
            // A misplaced tag with nothing open: only its ">" is read.
            _at = p < _text.size() && _text[p] == '>' ? p + 1 : p;
            return p < _text.size() && _text[p] != '\0';
        }
        if (p + 1 < _text.size() && _text[p] == '/' && _text[p + 1] == '>') {
            if (!_stack.empty()) pop();
            _at = p + 2;
            return true;
        }
        if (p < _text.size() && _text[p] == '>') {
            _at = p + 1;
            static constexpr std::array<Tag, 13> empties = {Area,  Base,  Basefont, Br,   Col,  Frame, Hr,
                                                            Img,   Input, Isindex,  Link, Meta, Param};
            if (!discard && among(name, empties)) pop();
            return true;
        }
        return false; // the text ends (or a NUL stands) inside the tag
    }

    // True when it closed the element it names, the current one then.
    bool endTag()
    {
        size_t p = _at + 2;
        if (p >= _text.size() || !(letter(_text[p]) || _text[p] == '_' || _text[p] == ':' || _text[p] == '.')) {
            _at = p;
            return false;
        }
        uint32_t const name = nameAt(p, true);
        p = skipBlanks(nameEnd(p));
        size_t const rest = p;
        while (p < _text.size() && _text[p] != '\0' && _text[p] != '>') ++p;
        step(rest, p);
        if (p < _text.size() && _text[p] == '>') ++p;
        _at = p;
        if (_discarded > 0 && (name == Html || name == Body || name == Head)) {
            --_discarded;
            return false;
        }
        if (!open(name)) return false;
        int32_t const at = _positions[name].back();
        int const r = rank(name);
        if (r + 1 < ranks && _stack.back().above[static_cast<size_t>(r + 1)] > at) return false;
        while (static_cast<int32_t>(_stack.size()) > at) pop();
        return true;
    }

    void scriptContent()
    {
        size_t p = _at;
        for (;;) {
            p = _text.find("</", p);
            if (p == std::string_view::npos) {
                _at = _text.size();
                return;
            }
            if (p + 2 < _text.size() && letter(_text[p + 2])) break;
            p += 2;
        }
        _at = p;
    }

    bool comment()
    {
        size_t const from = _at + 4;
        size_t const plain = _text.find("-->", from);
        size_t const bang = _text.find("--!>", from);
        if (plain == std::string_view::npos && bang == std::string_view::npos) return false;
        if (bang == std::string_view::npos || (plain != std::string_view::npos && plain < bang)) _at = plain + 3;
        else _at = bang + 4;
        return true;
    }

    // How libxml2 reads the text. UTF-8 at first; the first byte that is
    // none makes it read the rest as Latin-1: at once where it reads
    // characters (text, comments, attribute values, names), and only at the
    // next byte beyond ASCII that it reads so where it merely steps over
    // bytes (what it ignores in tags and declarations, which checks the
    // bytes less strictly).
    enum class Reading : uint8_t { Utf8, Pending, Latin1 };

    // The length of the UTF-8 sequence at `at` as libxml2 reads characters
    // (0: none, an overlong form included), or as it steps over bytes.
    size_t utf8Length(size_t at, bool stepping) const
    {
        auto continuation = [this, at](size_t k) {
            return at + k < _text.size() && (static_cast<unsigned char>(_text[at + k]) & 0xC0) == 0x80;
        };
        auto bits = [this, at](size_t k) { return static_cast<unsigned char>(_text[at + k]) & 0x3Fu; };
        unsigned char const c = static_cast<unsigned char>(_text[at]);
        if (c < 0x80) return 1;
        if (stepping ? c == 0xC0 : (c & 0x40) == 0) return 0;
        if (!continuation(1)) return 0;
        if ((c & 0xE0) != 0xE0) return stepping || ((c & 0x1Fu) << 6 | bits(1)) >= 0x80 ? 2 : 0;
        if (!continuation(2)) return 0;
        if ((c & 0xF0) != 0xF0) return stepping || ((c & 0xFu) << 12 | bits(1) << 6 | bits(2)) >= 0x800 ? 3 : 0;
        if ((c & 0xF8) != 0xF0 || !continuation(3)) return 0;
        return stepping || ((c & 0x7u) << 18 | bits(1) << 12 | bits(2) << 6 | bits(3)) >= 0x10000 ? 4 : 0;
    }

    // The parser reads on up to `to`: characters, or stepping over bytes.
    void read(size_t to, bool stepping)
    {
        while (_readTo < to && _reading != Reading::Latin1) {
            if (static_cast<unsigned char>(_text[_readTo]) < 0x80) {
                ++_readTo;
            } else if (_reading == Reading::Pending) {
                if (!stepping) converted(_readTo);
                else ++_readTo;
            } else if (size_t const length = utf8Length(_readTo, stepping)) {
                // Stepping over a surrogate, U+FFFE, U+FFFF or beyond U+10FFFF
                // in a longer sequence is an error too.
                if (stepping && length > 2) {
                    uint32_t const code = decode(_readTo, length);
                    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF)
                        _silent = true;
                }
                _readTo += length;
            } else if (stepping) {
                // The error of stepping over a byte that is no UTF-8 makes
                // the parser report no more text (elements it still makes).
                _reading = Reading::Pending;
                _silent = true;
                ++_readTo;
            } else {
                _reading = Reading::Latin1;
            }
        }
        _readTo = std::max(_readTo, to);
    }

    // The character of the `length` bytes of UTF-8 at `at`.
    uint32_t decode(size_t at, size_t length) const
    {
        unsigned char const c = static_cast<unsigned char>(_text[at]);
        uint32_t code = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0xFu : c & 0x7u;
        for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(_text[at + k]) & 0x3Fu);
        return code;
    }

    // The parser converted the rest of the text to Latin-1 at `at`.
    void converted(size_t at)
    {
        // Converting after it stepped over a broken byte, the parser first
        // looks in the rest of the text for a charset named as a meta
        // element names one, and reads the rest in that encoding instead.
        if (_reading == Reading::Pending && namesCharset(at)) _lost = true;
        _reading = Reading::Latin1;
        _readTo = std::max(_readTo, at);
    }

    // Whether "http-equiv", then "content", then "charset=" and a character
    // of an encoding's name follow `at`, in any case.
    bool namesCharset(size_t at) const
    {
        auto find = [this](std::string_view word, size_t from) {
            for (size_t p = from; p + word.size() <= _text.size(); ++p)
                if (equalsLower(_text.substr(p, word.size()), word)) return p + word.size();
            return std::string_view::npos;
        };
        size_t p = find("http-equiv", at);
        if (p != std::string_view::npos) p = find("content", p);
        if (p != std::string_view::npos) p = find("charset=", p);
        if (p == std::string_view::npos || p >= _text.size()) return false;
        char const c = _text[p];
        return letter(c) || digit(c) || c == '-' || c == '_' || c == ':' || c == '/';
    }

    // What libxml2 ignores from `from` to `to` in a tag or declaration.
    void step(size_t from, size_t to)
    {
        read(from, false);
        read(to, true);
    }

    // A character as libxml2 reads it at `at` in `reading`: a NUL reads as a
    // blank, the end as 0. `converting`: reading it makes the parser convert
    // the rest of the text to Latin-1 under the reader (a byte that is no
    // UTF-8 then reads as the first byte of its Latin-1 form in UTF-8, 0xC2
    // or 0xC3).
    struct Character {
        uint32_t code;
        size_t length;
        bool converting;
    };

    Character character(size_t at, Reading reading) const
    {
        if (at >= _text.size()) return {0, 0, false};
        unsigned char const c = static_cast<unsigned char>(_text[at]);
        if (c == 0) return {' ', 1, false};
        if (c < 0x80 || reading == Reading::Latin1) return {c, 1, false};
        if (reading == Reading::Pending) return {c, 1, true};
        size_t const length = utf8Length(at, false);
        if (length == 0) return {0xC0u | (c >> 6), 1, true};
        return {decode(at, length), length, false};
    }

    // A name as libxml2 reads one in declarations (a processing
    // instruction's target, a document type's name) from `at`: whether it
    // reads one, and where it stops.
    struct Name {
        bool found;
        size_t end;
    };

    // How far ahead of the reader converted text certainly reaches.
    static constexpr size_t convertedAhead = 40;

    Name xmlName(size_t at)
    {
        read(at, false);
        // Once the parser converts the text, it converts it piece by piece
        // into buffers that move, and a name read character by character
        // starts over wherever the buffer moved under it: it may end, or be
        // none, at any of its characters. Only while the text is read as it
        // is (UTF-8) is the name certain.
        bool const settled = _reading == Reading::Utf8;
        // ASCII names are taken at once, but one that runs to the end of
        // the text (or of what was converted so far) is none; one that runs
        // into a NUL or a byte beyond ASCII is read again character by
        // character.
        if (at < _text.size() && (letter(_text[at]) || _text[at] == '_' || _text[at] == ':')) {
            size_t end = at + 1;
            while (end < _text.size() && nameChar(_text[end], true)) ++end;
            if (end == _text.size()) return {false, at};
            if (_text[end] != '\0' && static_cast<unsigned char>(_text[end]) < 0x80) {
                if (!settled && end - at >= convertedAhead) _lost = true;
                return {true, end};
            }
        }
        Character c = character(at, _reading);
        if (c.converting) converted(at);
        if (!xmlNameStart(c.code)) return {false, at};
        // Converted under a first character that is no UTF-8: the reader
        // starts over in the middle of it, at a continuation byte, which
        // starts no name and is no blank (text, as the byte itself would be).
        if (c.converting && settled) return {false, at};
        if (!settled) {
            _lost = true;
            return {false, at};
        }
        size_t end = at;
        for (;;) {
            end += c.length;
            c = character(end, _reading);
            if (c.converting) {
                converted(end);
                _lost = true;
                return {false, at};
            }
            if (!xmlNameCharacter(c.code)) return {true, end};
        }
    }

    void instruction()
    {
        size_t p = _at + 2;
        Name const name = xmlName(p);
        if (!name.found) {
            _at = name.end;
            return;
        }
        size_t const close = _text.find('>', name.end);
        _at = close == std::string_view::npos ? _text.size() : close + 1;
    }

    // A quoted literal at `p`; npos when it runs to the end or a NUL.
    size_t literal(size_t p) const
    {
        char const quote = _text[p];
        size_t q = p + 1;
        while (q < _text.size() && _text[q] != '\0' && _text[q] != quote) ++q;
        return q < _text.size() && _text[q] == quote ? q + 1 : std::string_view::npos;
    }

    bool quoteAt(size_t p) const { return p < _text.size() && (_text[p] == '"' || _text[p] == '\''); }

    bool doctype()
    {
        size_t p = skipBlanks(_at + 9);
        // Converted under the name, the parser steps over the rest of the
        // declaration from the middle of a character, and reads on in ways
        // the scan does not follow.
        Reading const reading = _reading;
        size_t const name = xmlName(p).end;
        if (_reading != reading) _lost = true;
        p = skipBlanks(name);
        std::string_view const rest = _text.substr(p);
        bool const system = rest.size() >= 6 && equalsLower(rest.substr(0, 6), "system");
        bool const isPublic = rest.size() >= 6 && equalsLower(rest.substr(0, 6), "public");
        if (system || isPublic) {
            p = skipBlanks(p + 6);
            if (quoteAt(p)) {
                p = literal(p);
                if (p == std::string_view::npos) return false;
            }
            if (isPublic) {
                p = skipBlanks(p);
                if (quoteAt(p)) {
                    p = literal(p);
                    if (p == std::string_view::npos) return false;
                }
            }
        }
        p = skipBlanks(p);
        while (p < _text.size() && _text[p] != '\0' && _text[p] != '>') ++p;
        if (p >= _text.size() || _text[p] == '\0') return false;
        step(name, p);
        _at = p + 1;
        return true;
    }

    std::string_view _text;
    bool _document;
    Tally& _tally;
    Names _names;
    std::string _name;
    size_t _at = 0;
    std::vector<Open> _stack;
    std::vector<std::vector<int32_t>> _positions;
    Reading _reading = Reading::Utf8;
    bool _silent = false; // the parser reports no more text
    size_t _readTo = 0; // how far the reading above was followed
    // Set where the parser's way on depends on how it buffers converted text:
    // the scan no longer follows it.
    bool _lost = false;
    bool _restarted = false;
    int _seen = 1;       // 3 once a head was opened, 10 once a body was
    size_t _discarded = 0; // misplaced html, head and body start tags
};

} // namespace

Nesting::Bounds Nesting::measure(std::string_view text, size_t levels, size_t elements)
{
    Bounds result;
    auto take = [&result](Tally const& tally) {
        result.levels = std::max(result.levels, tally.bounds().levels);
        result.elements = std::max(result.elements, tally.bounds().elements);
    };
    {
        Tally tally(levels, elements);
        Html5 html5(text, tally);
        html5.run();
        take(tally);
        result.breaksParser = html5.breaks();
    }
    for (bool document : {false, true}) {
        if (result.breaksParser || result.levels > levels || result.elements > elements) break;
        Tally tally(levels, elements);
        Libxml2(text, document, tally).run();
        take(tally);
    }
    return result;
}

bool Nesting::exceeds(std::string_view text, size_t limit)
{
    return measure(text, limit).levels > limit;
}

std::string Nesting::problem(size_t limit)
{
    return "nested too deeply: more than " + std::to_string(limit) + " levels";
}

std::string Nesting::elementsProblem(size_t limit)
{
    return "reopens too many elements: more than " + std::to_string(limit);
}

std::string Nesting::parserProblem()
{
    return "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts";
}

std::string Nesting::check(std::string_view text)
{
    Bounds const bounds = measure(text, maximum, maximumElements);
    if (bounds.breaksParser) return parserProblem();
    if (bounds.levels > maximum) return problem();
    if (bounds.elements > maximumElements) return elementsProblem();
    return {};
}

} // namespace Quillmere::Html
