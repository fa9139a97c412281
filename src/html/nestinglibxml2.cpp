#include "html/nestinglibxml2.h"

#include "html/entity.h"
#include "toolbox/ascii.h"
#include "toolbox/wordbytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quillmere::Html::Internal {

namespace {

namespace WordBytes = Toolbox::WordBytes;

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

// Whether libxml2 reads the encoding `name` names with ASCII as ASCII and no
// byte of ASCII inside a character of another kind ("<", ">", "/", "=",
// "&", "-" and quotes never are; a letter or digit may end a character):
// then the scan's reading of the text holds for it. Names not known to be so
// are taken for encodings that are not.
bool asciiSafe(std::string_view name)
{
    std::string lowered;
    for (char c : name) lowered += lower(c);
    static constexpr std::string_view names[] = {
        "utf-8",  "utf8", "us-ascii", "ascii",     "shift_jis", "shift-jis", "sjis",   "ms_kanji", "gb2312", "gbk",
        "gb18030", "big5", "big5-hkscs", "tis-620", "koi8-r",   "koi8-u",    "euc-jp", "euc-kr",   "euc-cn", "cp932",
        "cp936",  "cp949", "cp950"};
    static constexpr std::string_view prefixes[] = {"iso-8859-", "iso8859-", "iso_8859-", "windows-", "cp125", "latin"};
    for (std::string_view known : names)
        if (lowered == known) return true;
    for (std::string_view prefix : prefixes)
        if (lowered.size() > prefix.size() && lowered.starts_with(prefix)) return true;
    return false;
}

// Whether `name` (lower case) is an element of HTML 4, whose table libxml2
// knows: any other start tag is an error it reports. The fixed tags are
// looked up once.
bool html4(std::string_view name)
{
    static std::unordered_set<std::string_view> const elements = {
        "a",        "abbr",   "acronym", "address",  "applet", "area",     "b",      "base",   "basefont",
        "bdo",      "big",    "blockquote", "body",  "br",     "button",   "caption", "center", "cite",
        "code",     "col",    "colgroup", "dd",      "del",    "dfn",      "dir",    "div",    "dl",
        "dt",       "em",     "embed",  "fieldset",  "font",   "form",     "frame",  "frameset", "h1",
        "h2",       "h3",     "h4",     "h5",        "h6",     "head",     "hr",     "html",   "i",
        "iframe",   "img",    "input",  "ins",       "isindex", "kbd",     "label",  "legend", "li",
        "link",     "map",    "menu",   "meta",      "noframes", "noscript", "object", "ol",   "optgroup",
        "option",   "p",      "param",  "pre",       "q",      "s",        "samp",   "script", "select",
        "small",    "span",   "strike", "strong",    "style",  "sub",      "sup",    "table",  "tbody",
        "td",       "textarea", "tfoot", "th",       "thead",  "title",    "tr",     "tt",     "u",
        "ul",       "var"};
    return elements.count(name) != 0;
}

bool html4(uint32_t tag)
{
    static std::vector<uint8_t> const known = [] {
        std::vector<uint8_t> known(Known, 0);
        for (uint32_t t = 0; t < Known; ++t) known[t] = html4(spelling(t)) ? 1 : 0;
        return known;
    }();
    return tag < Known && known[tag] != 0;
}

// The place of the entity `name` in libxml2's table of HTML 4's entities
// (and "apos"), which lists them in the order of their characters and is
// searched from its start: the number of names a look-up compares, all of
// them for a name it does not know.
size_t entityRank(std::string_view name)
{
    static std::unordered_map<std::string_view, size_t> const ranks = [] {
        std::vector<std::pair<uint32_t, std::string_view>> entities;
        for (size_t i = 0; Dom::map[i][0] != nullptr; ++i) {
            std::string_view const text = Dom::map[i][1];
            uint32_t code = 0;
            if (text.empty()) continue;
            auto const byte = [&text](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[k])); };
            size_t const length = text.size();
            if (byte(0) < 0x80) code = byte(0);
            else if (length >= 2 && byte(0) < 0xE0) code = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
            else if (length >= 3 && byte(0) < 0xF0)
                code = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            entities.emplace_back(code, Dom::map[i][0]);
        }
        std::sort(entities.begin(), entities.end());
        std::unordered_map<std::string_view, size_t> ranks;
        for (size_t i = 0; i < entities.size(); ++i) ranks.emplace(entities[i].second, i + 1);
        return ranks;
    }();
    auto const found = ranks.find(name);
    return found != ranks.end() ? found->second : ranks.size();
}

// The next "charset" (any case) from `from` in `text`, or npos.
size_t charsetAt(std::string_view text, size_t from)
{
    for (size_t p = from; p + 7 <= text.size(); ++p)
        if (equalsLower(text.substr(p, 7), "charset")) return p;
    return std::string_view::npos;
}

} // namespace

NestingLibxml2::NestingLibxml2(std::string_view text, bool document, Nesting::Reading reading, NestingTally& tally,
                               bool invalid)
    : _text(text),
      _invalid(invalid),
      _document(document),
      _reading(reading),
      _tally(tally),
      // A UTF-8 byte order mark in front makes libxml2 read UTF-8 whatever
      // it was told (a whole document's only when it has four bytes).
      _reader(text, reading != Nesting::Reading::Utf8 &&
                        !(text.starts_with("\xEF\xBB\xBF") && (!document || text.size() >= 4)))
{
}

void NestingLibxml2::run()
{
    if (_document && foreignEncoding()) return lost();
    if (_reading == Nesting::Reading::Undeclared && switchable()) return lost();
    walk();
    charge();
    if (_reader.lost()) lost();
}

void NestingLibxml2::controls(size_t from, size_t to)
{
    // Errors only while the parser reports any (in text, comments and
    // script: in tags it steps over them).
    if (!_invalid || from >= to || from >= _reader.silentFrom()) return;
    _tally.work(invalidXmlBytes(_text.substr(from, std::min(to, _reader.silentFrom()) - from)) *
                Steps::libxml2Error);
}


void NestingLibxml2::walk()
{
    if (!prolog()) return;
    uint32_t current = None;
    size_t depth = 0;
    while (_at < _text.size() && !_tally.over() && !_reader.lost()) {
        _tally.token();
        // The bytes read, a few thousand at a time (and the rest at the
        // end).
        if (_at - _charged >= 4096) charge();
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
            _tally.work(Steps::libxml2Token);
            scriptContent();
            text(Last::Cdata);
            continue;
        }
        if (c == '<' && d == '!' && doctypeAt()) {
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
            _tally.work(Steps::libxml2Less);
            ++_at; // text, and no paragraph for it
            text(Last::Text);
        } else if (rest[0] == '&') {
            reference();
            text(Last::Text);
        } else if (rest[0] == '\0') {
            return; // the parser stops at a NUL between tokens
        } else {
            _tally.work(Steps::libxml2Token);
            characters();
            text(Last::Text);
        }
    }
}

void NestingLibxml2::lost()
{
    _tally.level(_text.size() / 2 + 4);
    _tally.element(_text.size() + 4);
    // Each byte starts at most one node of its own (a text, an attribute,
    // an element), the implied ones aside.
    _tally.node(_text.size() + 4, NestingTally::Part::tag);
}

bool NestingLibxml2::foreignEncoding() const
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

bool NestingLibxml2::switchable() const
{
    // A charset after "charset=", anywhere: libxml2 looks for it in the raw
    // text at the first byte beyond ASCII.
    for (size_t p = charsetAt(_text, 0); p != std::string_view::npos; p = charsetAt(_text, p + 1)) {
        size_t q = skipBlanks(p + 7);
        if (q >= _text.size() || _text[q] != '=') continue;
        q = skipBlanks(q + 1);
        if (q < _text.size() && (_text[q] == '"' || _text[q] == '\'')) ++q;
        size_t end = q;
        while (end < _text.size() && (xmlNameByte(_text[end], true) || _text[end] == '/')) ++end;
        if (!asciiSafe(_text.substr(q, end - q))) return true;
    }
    // A meta element: its attribute values are read with their references
    // decoded, and "charset" there is taken however it is followed. A tag
    // ends at the first ">" outside quotes, and one "<meta" may stand inside
    // another's quotes: where the reading of a tag meets a place read before
    // in the same quoting, it ends where that earlier tag ended, and is the
    // tail of a tag that passed. So every byte is read at most once in each
    // of the three quotings, not once for every "<meta" before it.
    std::vector<uint8_t> read;
    for (size_t p = 0; (p = _text.find('<', p)) != std::string_view::npos; ++p) {
        if (p + 5 > _text.size() || !equalsLower(_text.substr(p + 1, 4), "meta")) continue;
        if (read.empty()) read.resize(_text.size());
        size_t end = p + 5;
        bool known = false;
        for (char quote = 0; end < _text.size() && (quote != 0 || _text[end] != '>'); ++end) {
            uint8_t const quoting = quote == 0 ? 1 : quote == '"' ? 2 : 4;
            if ((read[end] & quoting) != 0) {
                known = true;
                break;
            }
            read[end] |= quoting;
            if (quote == 0 && (_text[end] == '"' || _text[end] == '\'')) quote = _text[end];
            else if (_text[end] == quote) quote = 0;
        }
        if (known) continue;
        std::string_view const tag = _text.substr(p, end - p);
        if (tag.find('&') != std::string_view::npos) return true;
        for (size_t c = charsetAt(tag, 0); c != std::string_view::npos; c = charsetAt(tag, c + 1)) {
            size_t const q = c + 7;
            size_t r = q;
            while (r < tag.size() && xmlBlank(tag[r])) ++r;
            if (r >= tag.size() || tag[r] != '=') return true;
        }
    }
    return false;
}

bool NestingLibxml2::doctypeAt() const
{
    return _text.size() - _at >= 9 && _text.substr(_at).starts_with("<!") &&
           equalsLower(_text.substr(_at + 2, 7), "doctype");
}

bool NestingLibxml2::prolog()
{
    // The byte order mark is taken off with the check of the first four
    // bytes for another encoding, which a whole document of fewer never
    // gets: there it stays, as text.
    if (_text.starts_with("\xEF\xBB\xBF") && (!_document || _text.size() >= 4)) _at = 3;
    auto misc = [this]() {
        _at = skipBlanks(_at);
        for (;; _tally.token()) {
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

uint32_t NestingLibxml2::nameAt(size_t at, bool dot)
{
    // A start tag's name is read twice, without and with ".": the second
    // time costs nothing.
    if (at == _nameAt && (dot == _nameDot || !_nameDotted)) return _nameNumber;
    // The name with its dots, and where the first dot stands: read the
    // other way, a name with a "." (or before one) is another.
    size_t end = at;
    size_t firstDot = std::string_view::npos;
    for (uint8_t kind; end < _text.size() && ((kind = xmlByte(_text[end])) & (XmlName | XmlDot)) != 0; ++end) {
        if ((kind & XmlDot) != 0 && firstDot == std::string_view::npos) firstDot = end;
    }
    _nameDotted = firstDot != std::string_view::npos;
    if (!dot && _nameDotted) end = firstDot;
    // libxml2 reads at most the first hundred bytes of a name; what follows
    // is read as what comes after the name (in a start tag, attributes).
    end = std::min(end, at + maximumName);
    _nameDotted = _nameDotted && firstDot < at + maximumName;
    _nameEnd = end;
    uint64_t key = 0;
    for (size_t p = at; p < end && p - at < 7; ++p)
        key |= static_cast<uint64_t>(static_cast<uint8_t>(lower(_text[p]))) << (8 * (p - at));
    if (end - at <= 7) {
        _nameNumber = _names.packed(key | static_cast<uint64_t>(end - at) << 56);
    } else {
        _nameNumber = _names(lowered(at, end));
    }
    _nameAt = at;
    _nameDot = dot;
    return _nameNumber;
}

std::string_view NestingLibxml2::lowered(size_t begin, size_t end)
{
    _name.clear();
    for (size_t p = begin; p < end; ++p) _name += lower(_text[p]);
    return _name;
}

size_t NestingLibxml2::nameEnd(size_t at) const
{
    // Never past the bytes libxml2 reads of a name: the rest is read anew
    // (a long name is many), not read again for each piece.
    size_t const end = std::min(_text.size(), at + maximumName);
    while (at < end && xmlNameByte(_text[at], true)) ++at;
    return at;
}

size_t NestingLibxml2::skipBlanks(size_t at) const
{
    while (at < _text.size() && xmlBlank(_text[at])) ++at;
    return at;
}

size_t NestingLibxml2::levels() const
{
    size_t skipped = 0;
    if (!_stack.empty() && _stack[0].name == Html) ++skipped;
    if (_stack.size() > 1 && (_stack[1].name == Head || _stack[1].name == Body)) ++skipped;
    // Once everything was closed, a document's tree builder hangs what
    // follows under its first top-level element.
    return _stack.size() - skipped + (_restarted ? 1 : 0);
}

void NestingLibxml2::push(uint32_t name)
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
    _last = Last::Other;
}

void NestingLibxml2::pushMade(uint32_t name)
{
    _tally.element();
    push(name);
}

void NestingLibxml2::pop()
{
    _positions[_stack.back().name].pop_back();
    _stack.pop_back();
    _last = Last::Other;
    if (_stack.empty() && _document) _restarted = true;
}

void NestingLibxml2::implied(uint32_t name)
{
    if (!_document || name == Html) return;
    if (_stack.empty()) pushMade(Html);
    if (name == Body || name == Head) return;
    if (_stack.size() <= 1 &&
        (name == Script || name == Style || name == Meta || name == Link || name == Title || name == Base)) {
        if (_seen >= 3) return;
        pushMade(Head);
    } else if (name != Noframes && name != Frame && name != Frameset) {
        if (_seen >= 10) return;
        // Before any body the parser looks for one (or a head) among the
        // open elements.
        _tally.work(_stack.size() * Steps::libxml2Visit);
        if (open(Body) || open(Head)) return;
        pushMade(Body);
    }
}

void NestingLibxml2::paragraph()
{
    if (!_stack.empty() && _stack.back().name != Html && _stack.back().name != Head) return;
    while (!_stack.empty() && closes(P, _stack.back().name)) pop();
    implied(P);
    pushMade(P);
}

void NestingLibxml2::reference()
{
    _tally.work(referenceWork(_at));
    if (_at + 1 >= _text.size() || _text[_at + 1] != '#') {
        // A name is read whole (and its ";"), whatever it names: text. A
        // byte that is no UTF-8 makes the parser convert the rest to
        // Latin-1 there and read it as the name's first letter.
        paragraph();
        size_t p = _at + 1;
        if (p < _text.size() && (letter(_text[p]) || _text[p] == '_' || _text[p] == ':')) {
            while (p < _text.size() && xmlNameByte(_text[p], true)) ++p;
            if (p < _text.size() && _text[p] == ';') ++p;
        } else if (p < _text.size() && static_cast<unsigned char>(_text[p]) >= 0x80 &&
                   _reader.reading() == NestingXmlReader::Reading::Utf8) {
            _reader.read(p, false);
            if (_reader.character(p).converting) {
                _reader.converted(p);
                ++p;
            }
        }
        _at = p;
        return;
    }
    size_t p = _at + 2;
    bool const hex = p < _text.size() && (_text[p] == 'x' || _text[p] == 'X');
    if (hex) ++p;
    uint32_t value = 0;
    for (; p < _text.size() && _text[p] != ';'; ++p) {
        char const c = _text[p];
        int const d = hex ? Toolbox::Ascii::hexValue(c) : digit(c) ? c - '0' : -1;
        if (d < 0) break;
        if (value < 0x110000) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (p < _text.size() && _text[p] == ';') ++p;
    _at = p;
    bool const character = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                           (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    if (character) paragraph();
}

void NestingLibxml2::characters()
{
    size_t end = _at;
    bool blank = true;
    while (end < _text.size() && _text[end] != '<' && _text[end] != '&') {
        // A run of ASCII without "<" and "&" eight bytes at a time: the bulk
        // of most texts.
        end = plainRun(end, blank);
        if (end >= _text.size() || _text[end] == '<' || _text[end] == '&') break;
        unsigned char const c = static_cast<unsigned char>(_text[end]);
        if (c < 0x80) {
            // Below the space, a NUL reads as a blank (an error each) and
            // the controls that are no blanks are dropped.
            if (c > ' ') blank = false;
            ++end;
            continue;
        }
        _reader.read(end, false);
        NestingXmlReader::Character const character = _reader.character(end);
        if (character.converting) _reader.converted(end);
        // Characters XML does not allow are dropped.
        if (NestingXmlReader::allowed(character.code)) blank = false;
        end += character.length;
    }
    // Each NUL of the text an error (none once the parser reports
    // nothing more).
    size_t nuls = 0;
    for (void const* at = !_invalid || _reader.silent() ? nullptr : std::memchr(_text.data() + _at, '\0', end - _at);
         at != nullptr;) {
        ++nuls;
        size_t const next = static_cast<size_t>(static_cast<char const*>(at) - _text.data()) + 1;
        at = next < end ? std::memchr(_text.data() + next, '\0', end - next) : nullptr;
    }
    _tally.work(nuls * Steps::libxml2Nul);
    controls(_at, end);
    // Blanks before markup (or the end) are no content; once the parser
    // reports no text, no text is.
    if ((!blank && !_reader.silent()) || (end < _text.size() && _text[end] == '&')) paragraph();
    _at = end;
}

size_t NestingLibxml2::quoteOrNul(size_t at, char quote, size_t& ampersands) const
{
    for (;;) {
        for (; at + 8 <= _text.size(); at += 8) {
            uint64_t const word = WordBytes::load(_text.data() + at);
            if ((WordBytes::zeroBytes(word) | WordBytes::bytesOf(word, static_cast<unsigned char>(quote)) |
                 WordBytes::bytesOf(word, '&')) != 0)
                break;
        }
        // Byte by byte through the word that stopped the run.
        size_t const stop = std::min(at + 8, _text.size());
        for (; at < stop && _text[at] != '\0' && _text[at] != quote; ++at) ampersands += _text[at] == '&' ? 1 : 0;
        if (at < stop || at >= _text.size()) return at;
    }
}

size_t NestingLibxml2::plainRun(size_t at, bool& blank) const
{
    for (; at + 8 <= _text.size(); at += 8) {
        uint64_t const word = WordBytes::load(_text.data() + at);
        if ((WordBytes::highBytes(word) | WordBytes::bytesOf(word, '<') | WordBytes::bytesOf(word, '&')) != 0) break;
        // Some byte above the space: (byte + 0x5F) reaches 0x80 (all bytes
        // are below 0x80 here, so no carry crosses a place).
        if (blank && ((word + WordBytes::ones * 0x5F) & WordBytes::highs) != 0) blank = false;
    }
    for (; at < _text.size(); ++at) {
        unsigned char const c = static_cast<unsigned char>(_text[at]);
        if (c >= 0x80 || c == '<' || c == '&') break;
        if (c > ' ') blank = false;
    }
    return at;
}

bool NestingLibxml2::misplaced(uint32_t name)
{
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
        // Every open element is compared with it.
        _tally.work(_stack.size() * Steps::libxml2Visit);
        for (Open const& e : _stack) {
            if (e.name == Body) {
                discard = true;
                ++_discarded;
            }
        }
    }
    // Each one dropped is an error.
    if (discard) _tally.work(Steps::libxml2Error);
    return discard;
}

size_t NestingLibxml2::attributeValue(size_t p)
{
    // Every reference in the value is looked up.
    size_t references = 0;
    size_t const begin = p;
    if (p < _text.size() && (_text[p] == '"' || _text[p] == '\'')) {
        char const quote = _text[p];
        size_t const q = quoteOrNul(p + 1, quote, references);
        p = q < _text.size() && _text[q] == quote ? q + 1 : q;
    } else {
        for (; p < _text.size() && _text[p] != '\0' && !xmlBlank(_text[p]) && _text[p] != '>'; ++p)
            references += _text[p] == '&' ? 1 : 0;
    }
    for (size_t at = begin; references > 0 && at < p; ++at) {
        if (_text[at] != '&') continue;
        _tally.work(referenceWork(at));
        --references;
    }
    return p;
}

bool NestingLibxml2::known(uint32_t name, size_t begin, size_t end)
{
    if (name < Known) return html4(name);
    if (name >= _known.size()) _known.resize(std::max<size_t>(name + 1, _names.count()), 0);
    uint8_t& known = _known[name];
    if (known == 0) known = html4(lowered(begin, end)) ? 1 : 2;
    return known == 1;
}

uint64_t NestingLibxml2::referenceWork(size_t at) const
{
    size_t p = at + 1;
    if (p < _text.size() && _text[p] == '#') return Steps::libxml2NumericReference;
    while (p < _text.size() && (letter(_text[p]) || digit(_text[p]))) ++p;
    // "&" and no name is text; a name without its ";" is an error; a name
    // with one is looked up.
    if (p == at + 1) return 0;
    if (p >= _text.size() || _text[p] != ';') return Steps::libxml2Error;
    return Steps::libxml2Reference + entityRank(_text.substr(at + 1, p - at - 1)) * Steps::libxml2EntityLooked;
}

bool NestingLibxml2::startTag()
{
    uint32_t const name = nameAt(_at + 1, true);
    size_t p = _nameEnd;
    // A tag HTML 4 has not is an error.
    if (!known(name, _at + 1, p)) _tally.work(Steps::libxml2Error);
    while (!_stack.empty() && closes(name, _stack.back().name)) pop();
    implied(name);
    bool const discard = misplaced(name);
    p = skipBlanks(p);
    size_t attributes = 0;
    // Each attribute is compared with those before it, and added at the end
    // of the element's list of attributes (walked to its end).
    AttributeWork compared(Steps::libxml2AttributePair, Steps::libxml2Attribute);
    while (p < _text.size() && _text[p] != '\0' && _text[p] != '>' &&
           !(_text[p] == '/' && p + 1 < _text.size() && _text[p + 1] == '>')) {
        char const c = _text[p];
        if (letter(c) || c == '_' || c == ':' || c == '.') {
            if (++attributes > _tally.nodesLeft()) {
                // More than may still be counted: the scan ends here,
                // without comparing (and keeping the names of) them all.
                markup(1, attributes, 0);
                _at = _text.size();
                return false;
            }
            size_t const end = nameEnd(p);
            compared.add(_text.substr(p, end - p));
            p = skipBlanks(end);
            if (p < _text.size() && _text[p] == '=') {
                p = attributeValue(skipBlanks(p + 1));
            }
        } else {
            size_t const junk = p;
            while (p < _text.size() && _text[p] != '\0' && !xmlBlank(_text[p]) && _text[p] != '>' &&
                   !(_text[p] == '/' && p + 1 < _text.size() && _text[p + 1] == '>'))
                ++p;
            _reader.step(junk, p);
        }
        p = skipBlanks(p);
    }
    // The element and its attributes, a misplaced tag's too; each
    // duplicate an error.
    _tally.work(Steps::libxml2Token + compared.steps() + (compared.count() - compared.kept()) * Steps::libxml2Error);
    markup(1, attributes, 0);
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

bool NestingLibxml2::endTag()
{
    // Even one that closes nothing ends the text before it here: counted
    // anew, the text after it may only be counted twice.
    _last = Last::Other;
    size_t p = _at + 2;
    if (p >= _text.size() || !(letter(_text[p]) || _text[p] == '_' || _text[p] == ':' || _text[p] == '.')) {
        // No name: the parser steps over "</" as it does over a "<" that
        // starts nothing.
        _tally.work(Steps::libxml2Less);
        _at = p;
        return false;
    }
    _tally.work(Steps::libxml2Token);
    uint32_t const name = nameAt(p, true);
    p = skipBlanks(_nameEnd);
    size_t const rest = p;
    while (p < _text.size() && _text[p] != '\0' && _text[p] != '>') ++p;
    _reader.step(rest, p);
    if (p < _text.size() && _text[p] == '>') ++p;
    _at = p;
    if (_discarded > 0 && (name == Html || name == Body || name == Head)) {
        --_discarded;
        return false;
    }
    // The open elements are compared with the name down to its element
    // (all of them when it is not open, an error), and then looked at
    // again, each with its rank, down to it or to an element of higher
    // rank.
    if (!open(name)) {
        _tally.work(_stack.size() * Steps::libxml2Visit + Steps::libxml2Error);
        return false;
    }
    int32_t const at = _positions[name].back();
    int const r = rank(name);
    int32_t const blocked = r + 1 < ranks ? _stack.back().above[static_cast<size_t>(r + 1)] : -1;
    _tally.work((_stack.size() - static_cast<size_t>(at)) * Steps::libxml2Visit +
                (_stack.size() - static_cast<size_t>(std::max(at, blocked))) * Steps::libxml2Closing);
    if (blocked > at) return false;
    while (static_cast<int32_t>(_stack.size()) > at) pop();
    return true;
}

void NestingLibxml2::scriptContent()
{
    size_t p = _at;
    for (;;) {
        p = _text.find("</", p);
        if (p == std::string_view::npos) {
            p = _text.size();
            break;
        }
        if (p + 2 < _text.size() && letter(_text[p + 2])) break;
        p += 2;
    }
    controls(_at, p);
    _at = p;
}

bool NestingLibxml2::comment()
{
    _tally.work(Steps::libxml2Comment);
    markup(0, 0, 1);
    size_t const end = pastCommentEnd(_text, _at + 4);
    controls(_at + 4, end == std::string_view::npos ? _text.size() : end);
    if (end == std::string_view::npos) return false;
    _at = end;
    return true;
}

void NestingLibxml2::instruction()
{
    _tally.work(Steps::libxml2Comment);
    _last = Last::Other;
    size_t p = _at + 2;
    NestingXmlReader::Name const name = _reader.name(p);
    if (!name.found) {
        _at = name.end;
        return;
    }
    // Only one with a target is made a node.
    _tally.node(1, NestingTally::Part::text);
    size_t const close = _text.find('>', name.end);
    _at = close == std::string_view::npos ? _text.size() : close + 1;
}

size_t NestingLibxml2::literal(size_t p) const
{
    char const quote = _text[p];
    size_t q = p + 1;
    while (q < _text.size() && _text[q] != '\0' && _text[q] != quote) ++q;
    return q < _text.size() && _text[q] == quote ? q + 1 : std::string_view::npos;
}

bool NestingLibxml2::doctype()
{
    _tally.work(Steps::libxml2Token);
    markup(0, 0, 1);
    size_t p = skipBlanks(_at + 9);
    // Converted under the name, the parser steps over the rest of the
    // declaration from the middle of a character, and reads on in ways
    // the scan does not follow.
    NestingXmlReader::Reading const reading = _reader.reading();
    size_t const name = _reader.name(p).end;
    if (_reader.reading() != reading) _reader.lose();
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
    _reader.step(name, p);
    _at = p + 1;
    return true;
}

} // namespace Quillmere::Html::Internal
