// How the writer escapes what it writes: text content and attribute values
// as libxml2 escapes them (references for "<", ">" and "&", URI escaping of
// addresses, the quoting of values), the text written where references are
// not decoded, and the repair of bytes that are no UTF-8 on the way.

#include "html/writer.h"

#include "filter/utf8.h"
#include "html/writerinternal.h"
#include "toolbox/blockbytes.h"
#include "toolbox/wordbytes.h"

#include <array>
#include <cstring>
#include <string>

namespace Quillmere::Html::Dom {

using WriterInternal::chars;

namespace {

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

// Whether any of the eight bytes of `word` needs a look when text is
// escaped: a control byte (tab and line ends are looked at, and pass), one
// above ASCII, "<", ">", "&", or a quotation mark when those are escaped.
bool needsLook(uint64_t word, bool quote)
{
    using namespace Toolbox::WordBytes;
    return (bytesBelow(word, 0x20) | highBytes(word) | bytesOf(word, '<') | bytesOf(word, '>') |
            bytesOf(word, '&') | (quote ? bytesOf(word, '"') : 0)) != 0;
}

// The same for the 16 bytes at `at`, a bit for each that needs a look (the
// lowest for the first byte). Control bytes and those above ASCII are the
// ones outside 0x20 to 0x7F; "<" and ">" are the two bytes that make ">"
// with bit 1 set, and "&" and '"' the two that make "&" with bit 2 set.
unsigned looks(xmlChar const* at, bool quote)
{
    using namespace Toolbox::BlockBytes;
    Block const bytes = load(at);
    Block const amp = quote ? bytesOfIgnoring(bytes, '&', 0x04) : bytesOf(bytes, '&');
    return mask(bytesOutside(bytes, 0x20, 0x7F) | (bytesOfIgnoring(bytes, '>', 0x02) | amp));
}

// The first byte of the bits of `mask` (bytes from `at` on) that is not of
// class Plain; null for none.
xmlChar const* firstLook(xmlChar const* at, unsigned mask, Class const* classes)
{
    for (; mask != 0; mask &= mask - 1) {
        xmlChar const* const byte = at + __builtin_ctz(mask);
        if (classes[*byte] != Class::Plain) return byte;
    }
    return nullptr;
}

// The first byte from `at` on that escaping must look at (the end of the
// text, at `end`, is one): any but those of class Plain. `text` is where
// the text begins: the last bytes of one of 16 or more are looked at with
// the 16 before its end.
xmlChar const* nextLook(xmlChar const* at, xmlChar const* text, xmlChar const* end, Class const* classes, bool quote)
{
    for (; end - at >= 16; at += 16) {
        if (xmlChar const* const look = firstLook(at, looks(at, quote), classes)) return look;
    }
    if (at == end) return end;
    if (end - text >= 16) {
        auto const before = static_cast<unsigned>(16 - (end - at));
        xmlChar const* const look = firstLook(at, looks(end - 16, quote) >> before, classes);
        return look != nullptr ? look : end;
    }
    for (;;) {
        if (end - at < 8) {
            while (classes[*at] == Class::Plain) ++at;
            return at;
        }
        if (needsLook(Toolbox::WordBytes::load(at), quote)) {
            xmlChar const* const stop = at + 8;
            while (at < stop && classes[*at] == Class::Plain) ++at;
            if (at < stop) return at;
        } else {
            at += 8;
        }
    }
}

} // namespace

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
    // for the double ones when it holds both. Most values are one text,
    // measured once and looked through for the marks with its length known.
    xmlNode const* const only = attribute->children;
    bool const one = only->next == nullptr && WriterInternal::isPiece(only) && only->content != nullptr;
    size_t const size = one ? std::strlen(chars(only->content)) : 0;
    bool doubled = one && std::memchr(only->content, '"', size) != nullptr;
    bool single = one && std::memchr(only->content, '\'', size) != nullptr;
    for (xmlNode const* child = one ? nullptr : attribute->children; child != nullptr; child = child->next) {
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
    auto const verbatim = [this, both](char const* data, size_t count) {
        if (both) withQuotes(data, count);
        else characters(data, count);
    };
    bool const references = _characters == Characters::References;
    put(quote);
    if (one) escape(only->content, size, true, references, both, direct, verbatim);
    else pieces(attribute->children, 0, references, both, direct, verbatim);
    put(quote);
}

template <typename Emit, typename Verbatim>
void Writer::pieces(xmlNode const* first, size_t skip, bool references, bool quote, Emit const& emit,
                    Verbatim const& verbatim)
{
    for (xmlNode const* child = first; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content == nullptr) continue;
            xmlChar const* const text = child->content + (child == first ? skip : 0);
            escape(text, std::strlen(chars(text)), true, references, quote, emit, verbatim);
        } else if (child->type == XML_ENTITY_REF_NODE) {
            verbatim("&", 1);
            if (child->name != nullptr) verbatim(chars(child->name), std::strlen(chars(child->name)));
            verbatim(";", 1);
        }
    }
}

void Writer::escapedText(xmlChar const* text)
{
    auto const direct = [this](char const* data, size_t size) { put(data, size); };
    escape(text, std::strlen(chars(text)), false, _characters == Characters::References, false, direct, direct);
}

template <typename Emit, typename Verbatim>
void Writer::escape(xmlChar const* text, size_t size, bool attribute, bool references, bool quote, Emit const& emit,
                    Verbatim const& verbatim)
{
    // Almost all text is UTF-8, and is written as it is read. From the
    // first byte on that is not, the rest is repaired first: as the whole
    // text repaired would be written, since a repair never spans an ASCII
    // byte or a well-formed sequence.
    xmlChar const* const fault = escapeChecked(text, size, true, attribute, references, quote, emit, verbatim);
    if (fault == nullptr) return;
    std::string const repaired = Filter::Utf8::repaired(chars(fault), size - static_cast<size_t>(fault - text));
    escapeChecked(reinterpret_cast<xmlChar const*>(repaired.c_str()), repaired.size(), false, attribute, references,
                  quote, emit, verbatim);
}

template <typename Emit, typename Verbatim>
xmlChar const* Writer::escapeChecked(xmlChar const* text, size_t size, bool checking, bool attribute, bool references,
                                     bool quote, Emit const& emit, Verbatim const& verbatim)
{
    Class const* const classes =
        (_html ? (quote ? htmlQuotedClasses : htmlClasses) : (quote ? xmlQuotedClasses : xmlClasses)).of.data();
    xmlChar const* const end = text + size;
    xmlChar const* run = text;
    xmlChar const* at = text;
    // Where the UTF-8 checked so far ends: a byte above ASCII from here on
    // begins a sequence.
    xmlChar const* checked = text;
    for (;;) {
        at = nextLook(at, text, end, classes, quote);
        Class const kind = classes[*at];
        if (kind == Class::High) {
            if (checking && at >= checked) {
                size_t const length = Filter::Utf8::sequence(chars(at), strnlen(chars(at), 4));
                if (length == 0) {
                    if (at != run) emit(chars(run), static_cast<size_t>(at - run));
                    return at;
                }
                checked = at + length;
            }
            // Written as it is where neither references nor an XML
            // document's escaping take it.
            if (!references && !hexadecimalText()) {
                at = checked > at ? checked : at + 1;
                continue;
            }
        }
        if (at != run) emit(chars(run), static_cast<size_t>(at - run));
        switch (kind) {
        case Class::End:
            return nullptr;
        case Class::Less:
        case Class::Amp: {
            size_t const length = attribute ? verbatimAt(at) : 0;
            if (length != 0) {
                if (checking && !Filter::Utf8::wellFormed(chars(at), length)) return at;
                verbatim(chars(at), length);
                at += length;
                break;
            }
            if (kind == Class::Less) emit("&lt;", 4);
            else emit("&amp;", 5);
            ++at;
            break;
        }
        case Class::Greater:
            emit("&gt;", 4);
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
            char reference[16];
            size_t written = 0;
            at += high(at, reference, written);
            if (written != 0) emit(reference, written);
            break;
        }
        }
        run = at;
    }
}

size_t Writer::verbatimAt(xmlChar const* at) const
{
    // Only in HTML: a server-side include, but inside raw text, which it
    // could end; a script entity of HTML 4.
    if (!_html) return 0;
    char const* const text = chars(at);
    char const* end = nullptr;
    if (at[0] == '<' && at[1] == '!' && at[2] == '-' && at[3] == '-' && _frames.back().reading != Reading::Text) {
        end = std::strstr(text, "-->");
        if (end != nullptr) end += 3;
    } else if (at[0] == '&' && at[1] == '{') {
        end = std::strchr(text, '}');
        if (end != nullptr) end += 1;
    }
    return end != nullptr ? static_cast<size_t>(end - text) : 0;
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
        if (literal) plain(bytes, count, false, true);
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
        if (literal) plain(data, static_cast<size_t>(mark - data), false, true);
        else characters(data, static_cast<size_t>(mark - data));
        put("&quot;", 6);
        size -= static_cast<size_t>(mark - data) + 1;
        data = mark + 1;
    }
    if (literal) plain(data, size, false, true);
    else characters(data, size);
}

void Writer::plain(xmlChar const* text, bool greater, bool repair)
{
    if (text == nullptr) return;
    if (!greater && _pendingSize == 0) {
        // Mostly a name, a few bytes of ASCII: copied while there is room,
        // the rest from its first byte above ASCII on as any text. (As a
        // signed byte, one of ASCII but NUL is above zero.)
        char* cursor = _cursor;
        while (cursor != _end && static_cast<signed char>(*text) > 0) *cursor++ = static_cast<char>(*text++);
        _cursor = cursor;
        if (*text == '\0') return;
    }
    plain(chars(text), std::strlen(chars(text)), greater, repair);
}

void Writer::plain(char const* data, size_t size, bool greater, bool repair)
{
    using namespace Toolbox::WordBytes;
    if (_pendingSize != 0) {
        // The start of a character of the text before, which never came
        // whole.
        _pendingSize = 0;
        append("&#65533;", 8);
    }
    bool const asIs = _characters == Characters::Utf8 && !repair;
    size_t at = 0;
    if (!greater) {
        // Most of such text is ASCII (or written as it is): at once, or
        // looked at from its first byte above ASCII on.
        at = asIs ? size : 0;
        for (; size - at >= 8; at += 8) {
            if (highBytes(load(data + at)) != 0) break;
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
        // written as it is), no ">" when that is written otherwise.
        if (size - at >= 8) {
            uint64_t const word = load(data + at);
            if ((asIs || highBytes(word) == 0) && (!greater || bytesOf(word, '>') == 0)) {
                at += 8;
                continue;
            }
        }
        auto const c = static_cast<unsigned char>(data[at]);
        if (c < 0x80 || asIs) {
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

} // namespace Quillmere::Html::Dom
