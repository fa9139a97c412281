#include "html/writer.h"

#include "filter/result.h"
#include "filter/utf8.h"
#include "toolbox/budget.h"
#include "xml/library.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <string_view>

namespace Quillmere::Html::Dom {

namespace {

// Text held for a chain is handed on in blocks of this size.
constexpr size_t blockSize = 16384;

// What the writer needs to know of an element of HTML 4: written as its
// start tag alone, children left out (empty); written without end tag when
// it has no children (bare); on lines of its own when formatting (block).
// Elements it does not know have none of these, nor have those that HTML
// writes inline.
struct Kind {
    bool empty = false;
    bool bare = false;
    bool block = false;
};

struct Known {
    std::string_view name;
    Kind kind;
};

constexpr Kind block{false, false, true};
constexpr Kind emptyBlock{true, false, true};
constexpr Kind emptyInline{true, false, false};

// Sorted by name, in lower case.
constexpr Known known[] = {
    {"address", block},     {"area", emptyBlock},  {"base", emptyBlock},  {"basefont", emptyInline},
    {"blockquote", block},  {"body", block},       {"br", emptyInline},   {"caption", block},
    {"center", block},      {"col", emptyBlock},   {"colgroup", block},   {"dd", block},
    {"dir", block},         {"div", block},        {"dl", block},         {"dt", block},
    {"fieldset", block},    {"form", block},       {"frame", emptyBlock}, {"frameset", block},
    {"h1", block},          {"h2", block},         {"h3", block},         {"h4", block},
    {"h5", block},          {"h6", block},         {"head", block},       {"hr", emptyBlock},
    {"html", block},        {"img", emptyInline},  {"input", emptyInline}, {"isindex", emptyBlock},
    {"legend", block},      {"li", {false, true, true}}, {"link", emptyBlock}, {"menu", block},
    {"meta", emptyBlock},   {"noframes", block},   {"noscript", block},   {"ol", block},
    {"optgroup", block},    {"option", block},     {"p", block},          {"param", emptyBlock},
    {"pre", block},         {"style", block},      {"table", block},      {"tbody", block},
    {"td", block},          {"tfoot", block},      {"th", block},         {"thead", block},
    {"title", block},       {"tr", block},         {"ul", block},
};

static_assert(std::is_sorted(std::begin(known), std::end(known),
                             [](Known const& a, Known const& b) { return a.name < b.name; }));

// The longest name of the table.
constexpr size_t longestName = 10;

// Where the names of the table that begin with each letter start: those of
// letter c from bucket[c - 'a'] to bucket[c - 'a' + 1].
constexpr std::array<unsigned char, 27> buckets = [] {
    std::array<unsigned char, 27> start{};
    size_t at = 0;
    for (size_t letter = 0; letter <= 26; ++letter) {
        while (at < std::size(known) && static_cast<size_t>(known[at].name[0] - 'a') < letter) ++at;
        start[letter] = static_cast<unsigned char>(at);
    }
    return start;
}();

// `c`, in lower case where it is an ASCII capital.
constexpr unsigned char lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// `name` in lower case (ASCII letters only), in `buffer`; empty for none,
// and for a name longer than the buffer, which is none of those looked for.
template <size_t Size>
std::string_view lowered(xmlChar const* name, char (&buffer)[Size])
{
    if (name == nullptr) return {};
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length == Size) return {};
        buffer[length] = static_cast<char>(lowerAscii(name[length]));
    }
    return {buffer, length};
}

// The kind of the element named `name`, without regard to ASCII case.
Kind kindOf(xmlChar const* name)
{
    char buffer[longestName];
    std::string_view const key = lowered(name, buffer);
    if (key.empty() || key[0] < 'a' || key[0] > 'z') return {};
    size_t const letter = static_cast<size_t>(key[0] - 'a');
    for (size_t at = buckets[letter]; at < buckets[letter + 1]; ++at) {
        if (known[at].name == key) return known[at].kind;
    }
    return {};
}

// Whether `name` (which may be null) is `lower` without regard to ASCII case.
bool same(xmlChar const* name, std::string_view lower)
{
    if (name == nullptr) return false;
    for (char const c : lower) {
        if (lowerAscii(*name++) != static_cast<unsigned char>(c)) return false;
    }
    return *name == '\0';
}

// What an attribute's name means to the writer: one that HTML 4 writes as
// its name alone, one whose value is a URI, "name" (a URI on a alone), or
// none of these.
enum class Role { Other, Boolean, Uri, Name };

Role roleOf(xmlChar const* name)
{
    // The longest of the names is 8 letters.
    char buffer[8];
    std::string_view const key = lowered(name, buffer);
    struct Named {
        std::string_view name;
        Role role;
    };
    static constexpr Named roles[] = {
        {"checked", Role::Boolean},  {"compact", Role::Boolean},  {"declare", Role::Boolean},
        {"defer", Role::Boolean},    {"disabled", Role::Boolean}, {"ismap", Role::Boolean},
        {"multiple", Role::Boolean}, {"nohref", Role::Boolean},   {"noresize", Role::Boolean},
        {"noshade", Role::Boolean},  {"nowrap", Role::Boolean},   {"readonly", Role::Boolean},
        {"selected", Role::Boolean}, {"href", Role::Uri},         {"action", Role::Uri},
        {"src", Role::Uri},          {"name", Role::Name},
    };
    for (Named const& named : roles) {
        if (named.name == key) return named.role;
    }
    return Role::Other;
}

// The names of HTML 4 for characters of Latin-1 from U+00A0 on, and for the
// others above ASCII, by code point.
constexpr char const* latin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct Named {
    uint32_t code;
    char const* name;
};

constexpr Named named[] = {
    {0x0152, "OElig"},   {0x0153, "oelig"},    {0x0160, "Scaron"},  {0x0161, "scaron"},  {0x0178, "Yuml"},
    {0x0192, "fnof"},    {0x02C6, "circ"},     {0x02DC, "tilde"},   {0x0391, "Alpha"},   {0x0392, "Beta"},
    {0x0393, "Gamma"},   {0x0394, "Delta"},    {0x0395, "Epsilon"}, {0x0396, "Zeta"},    {0x0397, "Eta"},
    {0x0398, "Theta"},   {0x0399, "Iota"},     {0x039A, "Kappa"},   {0x039B, "Lambda"},  {0x039C, "Mu"},
    {0x039D, "Nu"},      {0x039E, "Xi"},       {0x039F, "Omicron"}, {0x03A0, "Pi"},      {0x03A1, "Rho"},
    {0x03A3, "Sigma"},   {0x03A4, "Tau"},      {0x03A5, "Upsilon"}, {0x03A6, "Phi"},     {0x03A7, "Chi"},
    {0x03A8, "Psi"},     {0x03A9, "Omega"},    {0x03B1, "alpha"},   {0x03B2, "beta"},    {0x03B3, "gamma"},
    {0x03B4, "delta"},   {0x03B5, "epsilon"},  {0x03B6, "zeta"},    {0x03B7, "eta"},     {0x03B8, "theta"},
    {0x03B9, "iota"},    {0x03BA, "kappa"},    {0x03BB, "lambda"},  {0x03BC, "mu"},      {0x03BD, "nu"},
    {0x03BE, "xi"},      {0x03BF, "omicron"},  {0x03C0, "pi"},      {0x03C1, "rho"},     {0x03C2, "sigmaf"},
    {0x03C3, "sigma"},   {0x03C4, "tau"},      {0x03C5, "upsilon"}, {0x03C6, "phi"},     {0x03C7, "chi"},
    {0x03C8, "psi"},     {0x03C9, "omega"},    {0x03D1, "thetasym"}, {0x03D2, "upsih"},  {0x03D6, "piv"},
    {0x2002, "ensp"},    {0x2003, "emsp"},     {0x2009, "thinsp"},  {0x200C, "zwnj"},    {0x200D, "zwj"},
    {0x200E, "lrm"},     {0x200F, "rlm"},      {0x2013, "ndash"},   {0x2014, "mdash"},   {0x2018, "lsquo"},
    {0x2019, "rsquo"},   {0x201A, "sbquo"},    {0x201C, "ldquo"},   {0x201D, "rdquo"},   {0x201E, "bdquo"},
    {0x2020, "dagger"},  {0x2021, "Dagger"},   {0x2022, "bull"},    {0x2026, "hellip"},  {0x2030, "permil"},
    {0x2032, "prime"},   {0x2033, "Prime"},    {0x2039, "lsaquo"},  {0x203A, "rsaquo"},  {0x203E, "oline"},
    {0x2044, "frasl"},   {0x20AC, "euro"},     {0x2111, "image"},   {0x2118, "weierp"},  {0x211C, "real"},
    {0x2122, "trade"},   {0x2135, "alefsym"},  {0x2190, "larr"},    {0x2191, "uarr"},    {0x2192, "rarr"},
    {0x2193, "darr"},    {0x2194, "harr"},     {0x21B5, "crarr"},   {0x21D0, "lArr"},    {0x21D1, "uArr"},
    {0x21D2, "rArr"},    {0x21D3, "dArr"},     {0x21D4, "hArr"},    {0x2200, "forall"},  {0x2202, "part"},
    {0x2203, "exist"},   {0x2205, "empty"},    {0x2207, "nabla"},   {0x2208, "isin"},    {0x2209, "notin"},
    {0x220B, "ni"},      {0x220F, "prod"},     {0x2211, "sum"},     {0x2212, "minus"},   {0x2217, "lowast"},
    {0x221A, "radic"},   {0x221D, "prop"},     {0x221E, "infin"},   {0x2220, "ang"},     {0x2227, "and"},
    {0x2228, "or"},      {0x2229, "cap"},      {0x222A, "cup"},     {0x222B, "int"},     {0x2234, "there4"},
    {0x223C, "sim"},     {0x2245, "cong"},     {0x2248, "asymp"},   {0x2260, "ne"},      {0x2261, "equiv"},
    {0x2264, "le"},      {0x2265, "ge"},       {0x2282, "sub"},     {0x2283, "sup"},     {0x2284, "nsub"},
    {0x2286, "sube"},    {0x2287, "supe"},     {0x2295, "oplus"},   {0x2297, "otimes"},  {0x22A5, "perp"},
    {0x22C5, "sdot"},    {0x2308, "lceil"},    {0x2309, "rceil"},   {0x230A, "lfloor"},  {0x230B, "rfloor"},
    {0x2329, "lang"},    {0x232A, "rang"},     {0x25CA, "loz"},     {0x2660, "spades"},  {0x2663, "clubs"},
    {0x2665, "hearts"},  {0x2666, "diams"},
};

static_assert(std::is_sorted(std::begin(named), std::end(named),
                             [](Named const& a, Named const& b) { return a.code < b.code; }));

// The HTML 4 name of code point `code` above ASCII; null when it has none.
char const* nameOf(uint32_t code)
{
    if (code >= 0xA0 && code <= 0xFF) return latin1[code - 0xA0];
    auto const found = std::lower_bound(std::begin(named), std::end(named), code,
                                        [](Named const& entry, uint32_t code) { return entry.code < code; });
    return found != std::end(named) && found->code == code ? found->name : nullptr;
}

// "&", the decimal digits of `value` and ";" at `out` (which holds 12
// bytes); answers their number.
size_t decimal(uint32_t value, char* out)
{
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = 0;
    out[length++] = '&';
    out[length++] = '#';
    while (count > 0) out[length++] = digits[--count];
    out[length++] = ';';
    return length;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at
// `data`.
uint32_t decode(unsigned char const* data, size_t length)
{
    if (length == 1) return data[0];
    uint32_t code = data[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (data[i] & 0x3F);
    return code;
}

// How text is escaped, byte by byte: copied (Plain); the end of the text
// (End); "<", ">", "&" and, where it is escaped, '"' (Quote); control
// characters, left out (Drop); a carriage return of an XML document
// (Return); bytes above ASCII (High).
enum class Class : unsigned char { Plain, End, Less, Greater, Amp, Quote, Drop, Return, High };

struct Classes {
    std::array<Class, 256> of;
    // `quote`: a double quotation mark becomes "&quot;" too (in a value
    // that holds both kinds).
    constexpr Classes(bool html, bool quote) : of()
    {
        for (size_t c = 0; c < 256; ++c) {
            of[c] = c >= 0x80 ? Class::High : c < 0x20 ? Class::Drop : Class::Plain;
        }
        of[0] = Class::End;
        of['\t'] = of['\n'] = Class::Plain;
        of['\r'] = html ? Class::Plain : Class::Return;
        of['<'] = Class::Less;
        of['>'] = Class::Greater;
        of['&'] = Class::Amp;
        if (quote) of['"'] = Class::Quote;
    }
};

constexpr Classes htmlClasses(true, false);
constexpr Classes htmlQuotedClasses(true, true);
constexpr Classes xmlClasses(false, false);
constexpr Classes xmlQuotedClasses(false, true);

// Bytes that URI escaping keeps: letters, digits, the marks of RFC 2396
// and those of libxml2's list for HTML attributes.
struct Unescaped {
    std::array<bool, 256> of;
    constexpr Unescaped() : of()
    {
        for (size_t c = 0; c < 256; ++c) {
            of[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }
        for (char const c : std::string_view("-_.!~*'()@/:=?;#%&,+<>")) of[static_cast<unsigned char>(c)] = true;
    }
};

constexpr Unescaped unescaped;

// Blanks that a URI attribute drops in front, as escaped text (HTML keeps a
// carriage return as it is, XML turns it into a reference), and the
// control characters that escaping leaves out before them.
bool leading(unsigned char c, bool html)
{
    return c == ' ' || c == '\t' || c == '\n' || (c == '\r' && html) || (c != '\0' && c != '\r' && c < 0x20);
}

// The name libxml2 gives text nodes whose text is written unescaped.
xmlChar const* unescapedTextName()
{
    static xmlChar const* const name = []() -> xmlChar const* {
        auto const& library = XML::library();
        if (!library.valid()) return nullptr;
        return static_cast<xmlChar const*>(dlsym(library.handle()->pointer(), "xmlStringTextNoenc"));
    }();
    return name;
}

// Text, or a reference that stands in text: formatting puts no line feed
// next to either.
bool isText(xmlNode const* node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_ENTITY_REF_NODE;
}

char const* chars(xmlChar const* text)
{
    return reinterpret_cast<char const*>(text);
}

// Whether an HTML5 parser ends a childless li written without its end tag
// where the tree ends it: at the start tag of a li right after it, or at
// the end tag of its list. Elsewhere what follows would be read into it.
bool endsBare(xmlNode const* li, xmlNode const* parent)
{
    xmlNode const* const next = li->next;
    if (next != nullptr) return next->type == XML_ELEMENT_NODE && next->ns == nullptr && same(next->name, "li");
    return parent != nullptr && parent->type == XML_ELEMENT_NODE && parent->ns == nullptr &&
           (same(parent->name, "ul") || same(parent->name, "ol") || same(parent->name, "menu") ||
            same(parent->name, "dir"));
}

// Text nodes and CDATA sections: the pieces of which neighbouring ones make
// one text to a reader.
bool isPiece(xmlNode const* node)
{
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

// Whether the `size` bytes at `data` are `lower` without regard to ASCII
// case. REQUIRES: `size` bytes of `lower` exist.
bool caseEqual(char const* data, char const* lower, size_t size)
{
    for (size_t at = 0; at < size; ++at) {
        if (lowerAscii(static_cast<unsigned char>(data[at])) != static_cast<unsigned char>(lower[at])) return false;
    }
    return true;
}

// Whether "</" and the `length` bytes of `name` (in any case) stand at `at`.
bool endTagAt(char const* data, size_t size, size_t at, char const* name, size_t length)
{
    return at + 2 + length <= size && data[at + 1] == '/' && caseEqual(data + at + 2, name, length);
}

// The offset of the first "<" of the `size` bytes at `data` from `from` on;
// `size` for none.
size_t lessFrom(char const* data, size_t size, size_t from)
{
    auto const* const found = static_cast<char const*>(std::memchr(data + from, '<', size - from));
    return found != nullptr ? static_cast<size_t>(found - data) : size;
}

// The number of backslashes right before `at`.
size_t backslashesBefore(char const* data, size_t at)
{
    size_t count = 0;
    while (count < at && data[at - 1 - count] == '\\') ++count;
    return count;
}

// Whether the text of a script, read by an HTML5 parser, ends the script
// before its end tag, or leaves the parser where that end tag ends nothing
// (after a "<!--" and a "<script" that nothing closed again): the states of
// HTML5's script data, escaped and double escaped.
bool scriptEndsAmiss(char const* data, size_t size)
{
    // "<script" (or "</script") at `at` with a blank, "/" or ">" after it
    // in the text (what follows the text is the end tag's "<").
    auto const tagAt = [data, size](size_t at, bool end) {
        size_t const name = at + (end ? 2 : 1);
        if (name + 6 >= size || (end && data[at + 1] != '/') || !caseEqual(data + name, "script", 6)) return false;
        char const next = data[name + 6];
        return next == ' ' || next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == '/' ||
               next == '>';
    };
    enum class State { Data, Escaped, Double } state = State::Data;
    size_t dashes = 0;
    for (size_t at = 0; at < size; ++at) {
        char const c = data[at];
        if (state == State::Data) {
            if (c != '<') continue;
            if (tagAt(at, true)) return true;
            if (at + 3 < size && data[at + 1] == '!' && data[at + 2] == '-' && data[at + 3] == '-') {
                state = State::Escaped;
                dashes = 2;
                at += 3;
            }
            continue;
        }
        if (c == '-') {
            ++dashes;
            continue;
        }
        if (c == '>' && dashes >= 2) {
            state = State::Data;
            dashes = 0;
            continue;
        }
        dashes = 0;
        if (c != '<') continue;
        if (state == State::Escaped) {
            if (tagAt(at, true)) return true;
            // The blank, "/" or ">" after the name is read next.
            if (tagAt(at, false)) {
                state = State::Double;
                at += 6;
            }
        } else if (tagAt(at, true)) {
            state = State::Escaped;
            at += 7;
        }
    }
    return state == State::Double;
}

// The names the reading of an HTML5 parser turns on.
enum class Tag : unsigned char {
    Other,
    Svg,
    Math,
    Select,
    Template,
    Style,
    Script,
    RawText,
    Plaintext,
    Integration,
    MathText,
    Mglyph,
    AnnotationXml,
};

Tag tagOf(xmlNode const* element)
{
    // A prefixed name is written so, and is none of them.
    if (element->ns != nullptr && element->ns->prefix != nullptr) return Tag::Other;
    char lower[14];
    size_t const length = lowered(element->name, lower).size();
    auto const equal = [&lower](char const* text, size_t size) { return std::memcmp(lower, text, size) == 0; };
    // By length: most names are looked at once, or not at all. svg's
    // foreignObject, desc and title are integration points.
    switch (length) {
    case 2:
        return lower[0] == 'm' && (lower[1] == 'i' || lower[1] == 'o' || lower[1] == 'n' || lower[1] == 's')
                   ? Tag::MathText
                   : Tag::Other;
    case 3:
        return equal("svg", 3) ? Tag::Svg : equal("xmp", 3) ? Tag::RawText : Tag::Other;
    case 4:
        return equal("math", 4) ? Tag::Math : equal("desc", 4) ? Tag::Integration : Tag::Other;
    case 5:
        return equal("style", 5)   ? Tag::Style
               : equal("title", 5) ? Tag::Integration
               : equal("mtext", 5) ? Tag::MathText
                                   : Tag::Other;
    case 6:
        return equal("select", 6)   ? Tag::Select
               : equal("script", 6) ? Tag::Script
               : equal("iframe", 6) ? Tag::RawText
               : equal("mglyph", 6) ? Tag::Mglyph
                                    : Tag::Other;
    case 7:
        return equal("noembed", 7) ? Tag::RawText : Tag::Other;
    case 8:
        return equal("template", 8) ? Tag::Template : equal("noframes", 8) ? Tag::RawText : Tag::Other;
    case 9:
        return equal("plaintext", 9) ? Tag::Plaintext : Tag::Other;
    case 10:
        return equal("malignmark", 10) ? Tag::Mglyph : Tag::Other;
    case 13:
        return equal("foreignobject", 13) ? Tag::Integration : Tag::Other;
    case 14:
        return equal("annotation-xml", 14) ? Tag::AnnotationXml : Tag::Other;
    default:
        return Tag::Other;
    }
}

// Whether an annotation-xml element holds HTML: its encoding is text/html
// or application/xhtml+xml, in any case.
bool holdsHtml(xmlNode const* element)
{
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns != nullptr || !same(attribute->name, "encoding")) continue;
        std::string value;
        for (xmlNode const* piece = attribute->children; piece != nullptr; piece = piece->next) {
            if (isPiece(piece) && piece->content != nullptr) value += chars(piece->content);
        }
        auto const* text = reinterpret_cast<xmlChar const*>(value.c_str());
        return same(text, "text/html") || same(text, "application/xhtml+xml");
    }
    return false;
}

} // namespace

Writer::Writer(std::string& text, Characters characters) : _out(text), _characters(characters)
{
    _frames.reserve(32);
}

Writer::Writer(Filter::Result* target, Characters characters)
    : _out(_held), _target(target), _characters(characters)
{
    _held.resize(blockSize);
    _cursor = _held.data();
    _end = _cursor + blockSize;
    _frames.reserve(32);
}

Writer::~Writer()
{
    // Shrinking never throws.
    if (_target == nullptr && _cursor != nullptr) _out.resize(static_cast<size_t>(_cursor - _out.data()));
}

void Writer::document(xmlDoc const* document, bool format)
{
    if (document == nullptr) return;
    _document = document;
    // libxml2 writes any document as HTML here.
    _html = true;
    _format = format;
    walk(reinterpret_cast<xmlNode const*>(document));
}

void Writer::node(xmlDoc const* document, xmlNode const* node, bool format)
{
    if (node == nullptr) return;
    _document = document;
    _html = document != nullptr && document->type == XML_HTML_DOCUMENT_NODE;
    _format = format;
    walk(node);
}

void Writer::flush()
{
    size_t const held = _cursor != nullptr ? static_cast<size_t>(_cursor - _out.data()) : 0;
    if (_target == nullptr) {
        // The string is the caller's again until more is written.
        if (_cursor != nullptr) _out.resize(held);
        _cursor = _end = nullptr;
        return;
    }
    if (held == 0) return;
    _cursor = _held.data();
    _target->append(_held.data(), held, false);
    _handed += held;
    // Written into a message: an answer too large is found while it grows,
    // and a request past its deadline stops writing.
    Toolbox::Budget::charge(Toolbox::Limit::answer, _handed);
    Toolbox::Budget::tick();
}

void Writer::room(size_t size)
{
    if (_target != nullptr) {
        flush();
        return;
    }
    // A string grows to twice its size, as std::string would; written up
    // to its end while the caller has it.
    size_t const used = _cursor != nullptr ? static_cast<size_t>(_cursor - _out.data()) : _out.size();
    _out.resize(std::max(2 * _out.size(), used + size + 256));
    _cursor = _out.data() + used;
    _end = _out.data() + _out.size();
}

Writer::Frame Writer::frameOf(xmlNode const* element, Frame parent)
{
    // Inside raw text a reader sees no elements: all is text.
    if (parent.reading == Reading::Text) return {Reading::Text, Raw::None};
    Tag const tag = tagOf(element);
    enum class Space { Html, Svg, MathMl } space = Space::Html;
    switch (parent.reading) {
    case Reading::Svg:
        space = Space::Svg;
        break;
    case Reading::MathMl:
        space = Space::MathMl;
        break;
    case Reading::Annotation:
        space = tag == Tag::Svg ? Space::Svg : Space::MathMl;
        break;
    case Reading::MathText:
        if (tag == Tag::Mglyph) {
            space = Space::MathMl;
            break;
        }
        [[fallthrough]];
    case Reading::Html:
        space = tag == Tag::Svg ? Space::Svg : tag == Tag::Math ? Space::MathMl : Space::Html;
        break;
    case Reading::Select:
        // A select passes over svg and math, and reads on as before.
    case Reading::Text:
        break;
    }
    if (space == Space::Svg) return {tag == Tag::Integration ? Reading::Html : Reading::Svg, Raw::None};
    if (space == Space::MathMl) {
        if (tag == Tag::MathText) return {Reading::MathText, Raw::None};
        if (tag == Tag::AnnotationXml) return {holdsHtml(element) ? Reading::Html : Reading::Annotation, Raw::None};
        return {Reading::MathMl, Raw::None};
    }
    // Inside a select, only a script's text is read as it is.
    bool const select = parent.reading == Reading::Select;
    Reading const reading = tag == Tag::Select     ? Reading::Select
                            : tag == Tag::Template ? Reading::Html
                            : select               ? Reading::Select
                                                   : Reading::Html;
    switch (tag) {
    case Tag::Script: return {Reading::Text, Raw::Script};
    case Tag::Style: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Style};
    case Tag::RawText: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Other};
    case Tag::Plaintext: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Plaintext};
    default: return {reading, Raw::None};
    }
}

Writer::Frame Writer::frameOf(xmlNode const* node)
{
    std::vector<xmlNode const*> ancestors;
    for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) ancestors.push_back(node);
    Frame frame{Reading::Html, Raw::None};
    for (size_t at = ancestors.size(); at > 0; --at) frame = frameOf(ancestors[at - 1], frame);
    return frame;
}

void Writer::walk(xmlNode const* root)
{
    xmlNode const* current = root;
    xmlNode const* parent = root->parent;
    _root = root;
    _frames.clear();
    _frames.push_back(frameOf(parent));
    for (;;) {
        bool descend = false;
        switch (current->type) {
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCUMENT_NODE: {
            auto const* document = reinterpret_cast<xmlDoc const*>(current);
            if (document->intSubset != nullptr) doctype(document->intSubset);
            if (current->children == nullptr) {
                put('\n');
            } else {
                descend = current->parent == parent;
                if (descend) _frames.push_back(Frame{Reading::Html, Raw::None});
            }
            break;
        }
        case XML_ELEMENT_NODE:
            descend = element(current, parent);
            if (descend) _frames.push_back(frameOf(current, _frames.back()));
            break;
        case XML_ATTRIBUTE_NODE:
            attribute(reinterpret_cast<xmlAttr const*>(current));
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            text(current, parent);
            break;
        case XML_COMMENT_NODE:
            if (current->content != nullptr) {
                put("<!--", 4);
                plain(current->content);
                put("-->", 3);
            }
            break;
        case XML_PI_NODE:
            // An HTML5 parser reads it as a comment up to its first ">".
            if (current->name != nullptr) {
                put("<?", 2);
                plain(current->name, true);
                if (current->content != nullptr) {
                    put(' ');
                    plain(current->content, true);
                }
                put('>');
            }
            break;
        case XML_ENTITY_REF_NODE:
            put('&');
            raw(current->name);
            put(';');
            break;
        default:
            break;
        }
        if (descend) {
            parent = current;
            current = current->children;
            continue;
        }
        // On to the next sibling, closing the elements left on the way.
        for (;;) {
            if (current == root) return;
            if (current->next != nullptr) {
                current = current->next;
                break;
            }
            current = parent;
            parent = current->parent;
            if (current->type == XML_HTML_DOCUMENT_NODE || current->type == XML_DOCUMENT_NODE) {
                put('\n');
            } else {
                endTag(current, parent);
            }
            _frames.pop_back();
        }
    }
}

void Writer::doctype(xmlDtd const* type)
{
    put("<!DOCTYPE ", 10);
    plain(type->name);
    if (type->ExternalID != nullptr) {
        put(" PUBLIC ", 8);
        quoted(type->ExternalID, true);
        if (type->SystemID != nullptr) {
            put(' ');
            quoted(type->SystemID, true);
        }
    } else if (type->SystemID != nullptr && std::strcmp(chars(type->SystemID), "about:legacy-compat") != 0) {
        put(" SYSTEM ", 8);
        quoted(type->SystemID, true);
    }
    put(">\n", 2);
}

bool Writer::element(xmlNode const* element, xmlNode const* parent)
{
    Kind const kind = element->ns == nullptr ? kindOf(element->name) : Kind{};
    put('<');
    name(element);
    for (xmlNs const* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->type != XML_LOCAL_NAMESPACE || ns->href == nullptr) continue;
        if (ns->prefix != nullptr && std::strcmp(chars(ns->prefix), "xml") == 0) continue;
        if (ns->prefix != nullptr) {
            put(" xmlns:", 7);
            plain(ns->prefix);
        } else {
            put(" xmlns", 6);
        }
        put('=');
        quoted(ns->href, false);
    }
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        this->attribute(attribute);
    }
    if (kind.empty) {
        put('>');
    } else if (element->children == nullptr) {
        // A li (the one bare kind) leaves it out only where a reader ends
        // the li anyway.
        if (kind.bare && endsBare(element, parent)) {
            put('>');
        } else {
            put("></", 3);
            name(element);
            put('>');
        }
    } else {
        put('>');
        if (_format && kind.block && !isText(element->children) && element->children != element->last &&
            element->name != nullptr && element->name[0] != 'p') {
            put('\n');
        }
        return true;
    }
    if (_format && kind.block && element->next != nullptr) lineAfter(element, parent);
    return false;
}

void Writer::endTag(xmlNode const* element, xmlNode const* parent)
{
    Kind const kind = _format && element->ns == nullptr ? kindOf(element->name) : Kind{};
    if (kind.block && !isText(element->last) && element->children != element->last && element->name != nullptr &&
        element->name[0] != 'p') {
        put('\n');
    }
    put("</", 2);
    name(element);
    put('>');
    if (kind.block && element->next != nullptr) lineAfter(element, parent);
}

void Writer::lineAfter(xmlNode const* element, xmlNode const* parent)
{
    // Not before text, nor inside p, pre or param, nor between nodes of the
    // document itself (which has no name).
    if (!isText(element->next) && parent != nullptr && parent->name != nullptr && parent->name[0] != 'p') put('\n');
}

void Writer::name(xmlNode const* node)
{
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        plain(node->ns->prefix);
        put(':');
    }
    plain(node->name);
}

void Writer::attribute(xmlAttr const* attribute)
{
    put(' ');
    if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
        plain(attribute->ns->prefix);
        put(':');
    }
    plain(attribute->name);
    if (attribute->children == nullptr) return;
    Role const role = roleOf(attribute->name);
    if (role == Role::Boolean) return;
    xmlNode const* const element = attribute->parent;
    bool const uri = attribute->ns == nullptr && element != nullptr && element->ns == nullptr &&
                     (role == Role::Uri || (role == Role::Name && same(element->name, "a")));
    put('=');
    value(attribute, uri);
}

template <typename Emit, typename Verbatim>
void Writer::pieces(xmlNode const* first, size_t skip, bool references, bool quote, Emit const& emit,
                    Verbatim const& verbatim)
{
    for (xmlNode const* child = first; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content == nullptr) continue;
            escape(child->content + (child == first ? skip : 0), true, references, quote, emit, verbatim);
        } else if (child->type == XML_ENTITY_REF_NODE) {
            verbatim("&", 1);
            if (child->name != nullptr) verbatim(chars(child->name), std::strlen(chars(child->name)));
            verbatim(";", 1);
        }
    }
}

void Writer::value(xmlAttr const* attribute, bool uri)
{
    auto const direct = [this](char const* data, size_t size) { put(data, size); };
    if (uri) {
        // Blanks in front go (and what escaping leaves out among them);
        // every byte but those URIs keep becomes "%" and two hexadecimal
        // digits, so no quotation mark is left.
        xmlNode const* first = attribute->children;
        size_t skip = 0;
        for (; first != nullptr; first = first->next, skip = 0) {
            if (first->type == XML_ENTITY_REF_NODE) break;
            if (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) continue;
            if (first->content == nullptr) continue;
            while (leading(first->content[skip], _html)) ++skip;
            if (first->content[skip] != '\0') break;
        }
        auto const escaped = [this](char const* data, size_t size) {
            static constexpr char hex[] = "0123456789ABCDEF";
            size_t run = 0;
            for (size_t at = 0; at < size; ++at) {
                auto const c = static_cast<unsigned char>(data[at]);
                if (unescaped.of[c]) continue;
                put(data + run, at - run);
                char const percent[3] = {'%', hex[c >> 4], hex[c & 0xF]};
                put(percent, 3);
                run = at + 1;
            }
            put(data + run, size - run);
        };
        put('"');
        pieces(first, skip, false, false, escaped, escaped);
        put('"');
        return;
    }
    // Quoted as libxml2 quotes: in double quotation marks, in single ones
    // when the value holds a double one and no single one, and with "&quot;"
    // for the double ones when it holds both.
    bool doubled = false;
    bool single = false;
    for (xmlNode const* child = attribute->children; child != nullptr; child = child->next) {
        xmlChar const* text = child->type == XML_ENTITY_REF_NODE ? child->name
                              : child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE
                                  ? child->content
                                  : nullptr;
        if (text == nullptr) continue;
        char const* const mark = chars(text) + std::strcspn(chars(text), "\"'");
        if (*mark == '\0') continue;
        doubled = doubled || *mark == '"' || std::strchr(mark, '"') != nullptr;
        single = single || *mark == '\'' || std::strchr(mark, '\'') != nullptr;
    }
    bool const both = doubled && single;
    char const quote = doubled && !single ? '\'' : '"';
    auto const verbatim = [this, both](char const* data, size_t size) {
        if (both) withQuotes(data, size);
        else characters(data, size);
    };
    put(quote);
    pieces(attribute->children, 0, _characters == Characters::References, both, direct, verbatim);
    put(quote);
}

void Writer::text(xmlNode const* text, xmlNode const* parent)
{
    Raw const raw = _frames.back().raw;
    if (raw != Raw::None && parent != nullptr) {
        rawText(text, raw, parent->name);
        return;
    }
    if (text->content == nullptr) return;
    xmlChar const* const unescapedName = unescapedTextName();
    if (unescapedName != nullptr && text->name == unescapedName && text->type == XML_TEXT_NODE) {
        this->raw(text->content);
        return;
    }
    auto const direct = [this](char const* data, size_t size) { put(data, size); };
    escape(text->content, false, _characters == Characters::References, false, direct, direct);
}

void Writer::rawText(xmlNode const* text, Raw raw, xmlChar const* name)
{
    // Written with the first of its run, which a reader reads as one text.
    if (text != _root && isPiece(text->prev)) return;
    std::string joined;
    char const* data = "";
    if (text == _root || !isPiece(text->next)) {
        if (text->content != nullptr) data = chars(text->content);
    } else {
        for (xmlNode const* piece = text; isPiece(piece); piece = piece->next) {
            if (piece->content != nullptr) joined += chars(piece->content);
        }
        data = joined.c_str();
    }
    size_t const size = joined.empty() ? std::strlen(data) : joined.size();
    switch (raw) {
    case Raw::Style:
        // CSS reads "\3c" as "<" in strings, addresses and names.
        lessEscaped(data, size, "\\3c", [](char const* bytes, size_t count, size_t at) {
            return endTagAt(bytes, count, at, "style", 5);
        });
        return;
    case Raw::Script:
        if (!scriptEndsAmiss(data, size)) break;
        // No "<script" and no "</script" left: the text neither ends early
        // nor leaves the reader where the end tag ends nothing. Script
        // strings, regular expressions and JSON read "\u003C" as "<".
        lessEscaped(data, size, "\\u003C", [](char const* bytes, size_t count, size_t at) {
            return (at + 7 <= count && caseEqual(bytes + at + 1, "script", 6)) ||
                   endTagAt(bytes, count, at, "script", 6);
        });
        return;
    case Raw::Other: {
        // No escape keeps such a text: one that holds the element's end tag
        // is written escaped.
        char buffer[16];
        std::string_view const lower = lowered(name, buffer);
        bool ends = false;
        for (size_t at = lessFrom(data, size, 0); !lower.empty() && !ends && at < size;
             at = lessFrom(data, size, at + 1)) {
            ends = endTagAt(data, size, at, lower.data(), lower.size());
        }
        if (!ends) break;
        auto const direct = [this](char const* bytes, size_t count) { put(bytes, count); };
        escape(reinterpret_cast<xmlChar const*>(data), false, _characters == Characters::References, false, direct,
               direct);
        return;
    }
    case Raw::Plaintext:
    case Raw::None:
        break;
    }
    plain(data, size);
}

template <typename Ends>
void Writer::lessEscaped(char const* data, size_t size, std::string_view escape, Ends const& ends)
{
    size_t run = 0;
    for (size_t at = lessFrom(data, size, 0); at < size; at = lessFrom(data, size, at + 1)) {
        if (!ends(data, size, at)) continue;
        plain(data + run, at - run);
        // After an odd number of backslashes, the last of them begins the
        // escape in place of its own.
        size_t const odd = backslashesBefore(data, at) % 2;
        put(escape.data() + odd, escape.size() - odd);
        run = at + 1;
    }
    plain(data + run, size - run);
}

template <typename Emit, typename Verbatim>
void Writer::escape(xmlChar const* text, bool attribute, bool references, bool quote, Emit const& emit,
                    Verbatim const& verbatim)
{
    Class const* const classes =
        (_html ? (quote ? htmlQuotedClasses : htmlClasses) : (quote ? xmlQuotedClasses : xmlClasses)).of.data();
    // An XML document without an encoding gets characters above ASCII as
    // hexadecimal references.
    bool hexadecimal = !_html && !_latin1 && (_document == nullptr || _document->encoding == nullptr);
    bool highPlain = !references && !hexadecimal;
    unsigned char const* run = text;
    unsigned char const* at = text;
    unsigned char const* const end = text + std::strlen(reinterpret_cast<char const*>(text));
    auto const plain = [&](unsigned char c) {
        Class const kind = classes[c];
        return kind == Class::Plain || (kind == Class::High && highPlain);
    };
    for (;;) {
        // Eight bytes at a time while none of them needs a look: no control
        // byte (tab and line ends are looked at, and pass), none above
        // ASCII unless those pass as they are, no "<", ">", "&", and no
        // quotation mark when those are escaped.
        if (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, at, 8);
            constexpr uint64_t ones = 0x0101010101010101u;
            constexpr uint64_t highs = 0x8080808080808080u;
            auto const zero = [](uint64_t w) { return (w - ones) & ~w & highs; };
            uint64_t const found = ((word - ones * 0x20) & ~word & highs) | (highPlain ? 0 : word & highs) |
                                   zero(word ^ (ones * '<')) | zero(word ^ (ones * '>')) |
                                   zero(word ^ (ones * '&')) | (quote ? zero(word ^ (ones * '"')) : 0);
            if (found == 0) {
                at += 8;
                continue;
            }
            unsigned char const* const stop = at + 8;
            while (at < stop && plain(*at)) ++at;
            if (at == stop) continue;
        } else if (plain(*at)) {
            ++at;
            continue;
        }
        Class const kind = classes[*at];
        if (at != run) emit(reinterpret_cast<char const*>(run), static_cast<size_t>(at - run));
        switch (kind) {
        case Class::End:
            return;
        case Class::Less:
            // A server-side include in an attribute stays as written, but
            // inside raw text, which it could end.
            if (attribute && _html && at[1] == '!' && at[2] == '-' && at[3] == '-' &&
                _frames.back().reading != Reading::Text) {
                if (char const* end = std::strstr(reinterpret_cast<char const*>(at), "-->")) {
                    auto const* after = reinterpret_cast<unsigned char const*>(end) + 3;
                    verbatim(reinterpret_cast<char const*>(at), static_cast<size_t>(after - at));
                    at = after;
                    break;
                }
            }
            emit("&lt;", 4);
            ++at;
            break;
        case Class::Greater:
            emit("&gt;", 4);
            ++at;
            break;
        case Class::Amp:
            // So does "&{...}" of an attribute (a script entity of HTML 4).
            if (attribute && _html && at[1] == '{') {
                if (char const* end = std::strchr(reinterpret_cast<char const*>(at), '}')) {
                    auto const* after = reinterpret_cast<unsigned char const*>(end) + 1;
                    verbatim(reinterpret_cast<char const*>(at), static_cast<size_t>(after - at));
                    at = after;
                    break;
                }
            }
            emit("&amp;", 5);
            ++at;
            break;
        case Class::Quote:
            emit("&quot;", 6);
            ++at;
            break;
        case Class::Drop:
            ++at;
            break;
        case Class::Return:
            emit("&#13;", 5);
            ++at;
            break;
        case Class::Plain:
        case Class::High: {
            if (!hexadecimal) {
                if (_pendingSize != 0) {
                    // What is held back takes up the bytes one by one.
                    characters(reinterpret_cast<char const*>(at), 1);
                    ++at;
                } else {
                    at += reference(reinterpret_cast<char const*>(at), strnlen(reinterpret_cast<char const*>(at), 4));
                }
                break;
            }
            // Hexadecimal: each character XML allows as "&#xHEX;", any other
            // byte as a decimal reference of its own.
            char reference[16];
            size_t const available = strnlen(reinterpret_cast<char const*>(at), 4);
            size_t length = Filter::Utf8::sequence(reinterpret_cast<char const*>(at), available);
            uint32_t const code = length > 1 ? decode(at, length) : 0;
            size_t written;
            if (length > 1 && code != 0xFFFE && code != 0xFFFF) {
                static constexpr char hex[] = "0123456789ABCDEF";
                char digits[8];
                size_t count = 0;
                for (uint32_t value = code; value != 0; value >>= 4) digits[count++] = hex[value & 0xF];
                written = 0;
                reference[written++] = '&';
                reference[written++] = '#';
                reference[written++] = 'x';
                while (count > 0) reference[written++] = digits[--count];
                reference[written++] = ';';
            } else {
                // libxml2 takes the document for Latin-1 from here on, and
                // writes such bytes as they are.
                length = 1;
                written = decimal(*at, reference);
                _latin1 = true;
                hexadecimal = false;
                highPlain = !references;
            }
            emit(reference, written);
            at += length;
            break;
        }
        }
        run = at;
    }
}

void Writer::raw(xmlChar const* text)
{
    if (text != nullptr) characters(chars(text), std::strlen(chars(text)));
}

void Writer::quoted(xmlChar const* text, bool literal)
{
    char const* const data = chars(text);
    size_t const size = std::strlen(data);
    auto const write = [this, literal](char const* bytes, size_t count) {
        if (literal) plain(bytes, count);
        else characters(bytes, count);
    };
    if (std::memchr(data, '"', size) == nullptr) {
        put('"');
        write(data, size);
        put('"');
    } else if (std::memchr(data, '\'', size) == nullptr) {
        put('\'');
        write(data, size);
        put('\'');
    } else {
        put('"');
        withQuotes(data, size, literal);
        put('"');
    }
}

void Writer::withQuotes(char const* data, size_t size, bool literal)
{
    for (char const* mark; (mark = static_cast<char const*>(std::memchr(data, '"', size))) != nullptr;) {
        if (literal) plain(data, static_cast<size_t>(mark - data));
        else characters(data, static_cast<size_t>(mark - data));
        put("&quot;", 6);
        size -= static_cast<size_t>(mark - data) + 1;
        data = mark + 1;
    }
    if (literal) plain(data, size);
    else characters(data, size);
}

void Writer::plain(xmlChar const* text, bool greater)
{
    if (text != nullptr) plain(chars(text), std::strlen(chars(text)), greater);
}

void Writer::plain(char const* data, size_t size, bool greater)
{
    if (_pendingSize != 0) {
        // The start of a character of the text before, which never came
        // whole.
        _pendingSize = 0;
        append("&#65533;", 8);
    }
    bool const utf8 = _characters == Characters::Utf8;
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    size_t at = 0;
    if (!greater) {
        // Most of such text is ASCII (or written as it is): at once, or
        // looked at from its first byte above ASCII on.
        at = utf8 ? size : 0;
        for (uint64_t word; size - at >= 8; at += 8) {
            std::memcpy(&word, data + at, 8);
            if ((word & highs) != 0) break;
        }
        while (at < size && static_cast<unsigned char>(data[at]) < 0x80) ++at;
        if (at == size) {
            append(data, size);
            return;
        }
    }
    size_t run = 0;
    while (at < size) {
        // Eight bytes at a time while none needs a look: ASCII (or any byte
        // in UTF-8 as it is), no ">" when that is written otherwise.
        if (size - at >= 8) {
            uint64_t word;
            std::memcpy(&word, data + at, 8);
            uint64_t const greaters = word ^ (ones * '>');
            bool const kept = (utf8 || (word & highs) == 0) &&
                              (!greater || ((greaters - ones) & ~greaters & highs) == 0);
            if (kept) {
                at += 8;
                continue;
            }
        }
        auto const c = static_cast<unsigned char>(data[at]);
        if (c < 0x80 || utf8) {
            if (c == '>' && greater) {
                append(data + run, at - run);
                append("&gt;", 4);
                run = at + 1;
            }
            ++at;
            continue;
        }
        size_t const length = Filter::Utf8::sequence(data + at, size - at);
        if (length != 0) {
            at += length;
            continue;
        }
        append(data + run, at - run);
        append("\xEF\xBF\xBD", 3);
        at += Filter::Utf8::subpart(data + at, size - at);
        run = at;
    }
    append(data + run, size - run);
}

void Writer::characters(char const* data, size_t size)
{
    if (_characters == Characters::Utf8) {
        append(data, size);
        return;
    }
    while (_pendingSize != 0 && size != 0) {
        // The bytes held back first, with as many of these as a character
        // can take (which may leave the start of another held back).
        char joined[sizeof _pending + 4];
        size_t const taken = std::min<size_t>(size, 4);
        std::memcpy(joined, _pending, _pendingSize);
        std::memcpy(joined + _pendingSize, data, taken);
        size_t const length = _pendingSize + taken;
        _pendingSize = 0;
        characters(joined, length);
        data += taken;
        size -= taken;
    }
    size_t run = 0;
    for (size_t at = 0; at < size;) {
        // ASCII, eight bytes at a time.
        if (size - at >= 8) {
            uint64_t word;
            std::memcpy(&word, data + at, 8);
            if ((word & 0x8080808080808080u) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(data[at]) < 0x80) {
            ++at;
            continue;
        }
        append(data + run, at - run);
        at += reference(data + at, size - at);
        run = at;
    }
    append(data + run, size - run);
}

size_t Writer::reference(char const* data, size_t size)
{
    // As libxml2's "HTML" encoder reads UTF-8: a lead byte and as many
    // bytes after it as it announces, where a byte that continues nothing
    // ends the character early and is lost with it; a byte that leads
    // nothing is read once more, more leniently still, and written as a
    // decimal reference.
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    unsigned char const lead = bytes[0];
    if (lead < 0xC0 || lead >= 0xF8) return stray(bytes, size);
    size_t const trailing = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    if (size - 1 < trailing) {
        // The rest comes with the next text written; held back till then.
        std::memcpy(_pending, data, size);
        _pendingSize = static_cast<unsigned char>(size);
        return size;
    }
    uint32_t code = lead & (lead < 0xE0 ? 0x1Fu : lead < 0xF0 ? 0x0Fu : 0x07u);
    size_t at = 1;
    while (at <= trailing) {
        unsigned char const next = bytes[at++];
        if ((next & 0xC0) != 0x80) break;
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < 0x80) {
        append(static_cast<char>(code));
    } else if (char const* name = nameOf(code)) {
        append('&');
        append(name, std::strlen(name));
        append(';');
    } else {
        char text[16];
        append(text, decimal(code, text));
    }
    return at;
}

size_t Writer::stray(unsigned char const* bytes, size_t size)
{
    // A lead byte and its continuation bytes, unchecked beyond that; where
    // even this fails, libxml2 gives up and writes nothing more, the writer
    // writes U+FFFD for the byte and goes on.
    unsigned char const lead = bytes[0];
    size_t length = 0;
    uint32_t code = 0;
    auto const continues = [&](size_t at) { return at < size && (bytes[at] & 0xC0) == 0x80; };
    if (continues(1)) {
        if ((lead & 0xE0) != 0xE0) {
            length = 2;
            code = (lead & 0x1Fu) << 6 | (bytes[1] & 0x3Fu);
        } else if (continues(2) && (lead & 0xF0) != 0xF0) {
            length = 3;
            code = (lead & 0x0Fu) << 12 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
        } else if (continues(2) && (lead & 0xF8) == 0xF0 && continues(3)) {
            length = 4;
            code = (lead & 0x07u) << 18 | (bytes[1] & 0x3Fu) << 12 | (bytes[2] & 0x3Fu) << 6 | (bytes[3] & 0x3Fu);
        }
    }
    char text[16];
    if (length == 0 || code == 0) {
        append("&#65533;", 8);
        return 1;
    }
    append(text, decimal(code, text));
    return length;
}

void Writer::put(char const* data, size_t size)
{
    if (_pendingSize != 0 && size != 0) {
        characters(data, size);
        return;
    }
    append(data, size);
}

void Writer::put(char c)
{
    if (_pendingSize != 0) {
        characters(&c, 1);
        return;
    }
    append(c);
}

void Writer::append(char const* data, size_t size)
{
    // Never more than a block held for a chain, however long the text.
    while (size > static_cast<size_t>(_end - _cursor)) {
        if (_target != nullptr) {
            size_t const part = static_cast<size_t>(_end - _cursor);
            std::memcpy(_cursor, data, part);
            _cursor += part;
            data += part;
            size -= part;
        }
        room(size);
    }
    if (size != 0) std::memcpy(_cursor, data, size);
    _cursor += size;
}

void Writer::append(char c)
{
    if (_cursor == _end) room(1);
    *_cursor++ = c;
}

} // namespace Quillmere::Html::Dom
