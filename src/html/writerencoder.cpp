// libxml2's "HTML" encoder, as the writer needs it: characters above ASCII
// in text and attribute values as the named references of HTML 4 or as
// decimal ones, bytes that are no UTF-8 read as leniently as that encoder
// reads them, and the hexadecimal references of an XML document's text.

#include "html/writer.h"

#include "filter/utf8.h"
#include "html/writerinternal.h"
#include "toolbox/wordbytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace Quillmere::Html::Dom {

using WriterInternal::chars;
using WriterInternal::decimal;

namespace {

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

// The code point of the well-formed UTF-8 sequence of `length` bytes at
// `data`.
uint32_t decode(unsigned char const* data, size_t length)
{
    if (length == 1) return data[0];
    uint32_t code = data[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (data[i] & 0x3F);
    return code;
}

// "&#x", the hexadecimal digits of `value` and ";" at `out` (which holds 12
// bytes); answers their number.
size_t hexadecimal(uint32_t value, char* out)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char digits[8];
    size_t count = 0;
    for (; value != 0; value >>= 4) digits[count++] = hex[value & 0xF];
    size_t length = 0;
    out[length++] = '&';
    out[length++] = '#';
    out[length++] = 'x';
    while (count > 0) out[length++] = digits[--count];
    out[length++] = ';';
    return length;
}

} // namespace

bool Writer::hexadecimalText() const
{
    // An XML document without an encoding gets characters above ASCII as
    // hexadecimal references, until a character XML does not allow turns
    // it to Latin-1.
    return !_html && !_latin1 && (_document == nullptr || _document->encoding == nullptr);
}

size_t Writer::high(unsigned char const* at, char (&out)[16], size_t& written)
{
    written = 0;
    if (!hexadecimalText()) {
        // What is held back takes up the bytes one by one.
        if (_pendingSize != 0) {
            characters(chars(at), 1);
            return 1;
        }
        return reference(chars(at), strnlen(chars(at), 4));
    }
    // Each character XML allows as "&#xHEX;", any other byte as a decimal
    // reference of its own.
    size_t const length = Filter::Utf8::sequence(chars(at), strnlen(chars(at), 4));
    uint32_t const code = length > 1 ? decode(at, length) : 0;
    if (length > 1 && code != 0xFFFE && code != 0xFFFF) {
        written = hexadecimal(code, out);
        return length;
    }
    // libxml2 takes the document for Latin-1 from here on, and writes such
    // bytes as they are.
    written = decimal(*at, out);
    _latin1 = true;
    return 1;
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
        if (size - at >= 8 && Toolbox::WordBytes::highBytes(Toolbox::WordBytes::load(data + at)) == 0) {
            at += 8;
            continue;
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

} // namespace Quillmere::Html::Dom
