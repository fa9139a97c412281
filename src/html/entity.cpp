/*
 * Turns character references in a text into UTF-8. decode() walks from one "&" to the next and
 * sends each candidate down one of two paths: numeric() reads the digits, has character() settle
 * the code point and append() encode it, while a name is checked for its form and then found by
 * lookup() through a binary search of the sorted table. Either path yields the replacement and the
 * position of the closing ";", or the candidate is passed over and later copied as plain text. The
 * search depends on the order of the table, so a new entry must go in its sorted place.
 */
#include "html/entity.h"

#include "toolbox/ascii.h"

#include <cstring>

namespace Quillmere::Html::Dom {

// Sorted by the bytes of the names, so capitals come first.
char const* const map[254][2] = {
    {"AElig", "\u00C6"},
    {"Aacute", "\u00C1"},
    {"Acirc", "\u00C2"},
    {"Agrave", "\u00C0"},
    {"Alpha", "\u0391"},
    {"Aring", "\u00C5"},
    {"Atilde", "\u00C3"},
    {"Auml", "\u00C4"},
    {"Beta", "\u0392"},
    {"Ccedil", "\u00C7"},
    {"Chi", "\u03A7"},
    {"Dagger", "\u2021"},
    {"Delta", "\u0394"},
    {"ETH", "\u00D0"},
    {"Eacute", "\u00C9"},
    {"Ecirc", "\u00CA"},
    {"Egrave", "\u00C8"},
    {"Epsilon", "\u0395"},
    {"Eta", "\u0397"},
    {"Euml", "\u00CB"},
    {"Gamma", "\u0393"},
    {"Iacute", "\u00CD"},
    {"Icirc", "\u00CE"},
    {"Igrave", "\u00CC"},
    {"Iota", "\u0399"},
    {"Iuml", "\u00CF"},
    {"Kappa", "\u039A"},
    {"Lambda", "\u039B"},
    {"Mu", "\u039C"},
    {"Ntilde", "\u00D1"},
    {"Nu", "\u039D"},
    {"OElig", "\u0152"},
    {"Oacute", "\u00D3"},
    {"Ocirc", "\u00D4"},
    {"Ograve", "\u00D2"},
    {"Omega", "\u03A9"},
    {"Omicron", "\u039F"},
    {"Oslash", "\u00D8"},
    {"Otilde", "\u00D5"},
    {"Ouml", "\u00D6"},
    {"Phi", "\u03A6"},
    {"Pi", "\u03A0"},
    {"Prime", "\u2033"},
    {"Psi", "\u03A8"},
    {"Rho", "\u03A1"},
    {"Scaron", "\u0160"},
    {"Sigma", "\u03A3"},
    {"THORN", "\u00DE"},
    {"Tau", "\u03A4"},
    {"Theta", "\u0398"},
    {"Uacute", "\u00DA"},
    {"Ucirc", "\u00DB"},
    {"Ugrave", "\u00D9"},
    {"Upsilon", "\u03A5"},
    {"Uuml", "\u00DC"},
    {"Xi", "\u039E"},
    {"Yacute", "\u00DD"},
    {"Yuml", "\u0178"},
    {"Zeta", "\u0396"},
    {"aacute", "\u00E1"},
    {"acirc", "\u00E2"},
    {"acute", "\u00B4"},
    {"aelig", "\u00E6"},
    {"agrave", "\u00E0"},
    {"alefsym", "\u2135"},
    {"alpha", "\u03B1"},
    {"amp", "&"},
    {"and", "\u2227"},
    {"ang", "\u2220"},
    {"apos", "'"},
    {"aring", "\u00E5"},
    {"asymp", "\u2248"},
    {"atilde", "\u00E3"},
    {"auml", "\u00E4"},
    {"bdquo", "\u201E"},
    {"beta", "\u03B2"},
    {"brvbar", "\u00A6"},
    {"bull", "\u2022"},
    {"cap", "\u2229"},
    {"ccedil", "\u00E7"},
    {"cedil", "\u00B8"},
    {"cent", "\u00A2"},
    {"chi", "\u03C7"},
    {"circ", "\u02C6"},
    {"clubs", "\u2663"},
    {"cong", "\u2245"},
    {"copy", "\u00A9"},
    {"crarr", "\u21B5"},
    {"cup", "\u222A"},
    {"curren", "\u00A4"},
    {"dArr", "\u21D3"},
    {"dagger", "\u2020"},
    {"darr", "\u2193"},
    {"deg", "\u00B0"},
    {"delta", "\u03B4"},
    {"diams", "\u2666"},
    {"divide", "\u00F7"},
    {"eacute", "\u00E9"},
    {"ecirc", "\u00EA"},
    {"egrave", "\u00E8"},
    {"empty", "\u2205"},
    {"emsp", "\u2003"},
    {"ensp", "\u2002"},
    {"epsilon", "\u03B5"},
    {"equiv", "\u2261"},
    {"eta", "\u03B7"},
    {"eth", "\u00F0"},
    {"euml", "\u00EB"},
    {"euro", "\u20AC"},
    {"exist", "\u2203"},
    {"fnof", "\u0192"},
    {"forall", "\u2200"},
    {"frac12", "\u00BD"},
    {"frac14", "\u00BC"},
    {"frac34", "\u00BE"},
    {"frasl", "\u2044"},
    {"gamma", "\u03B3"},
    {"ge", "\u2265"},
    {"gt", ">"},
    {"hArr", "\u21D4"},
    {"harr", "\u2194"},
    {"hearts", "\u2665"},
    {"hellip", "\u2026"},
    {"iacute", "\u00ED"},
    {"icirc", "\u00EE"},
    {"iexcl", "\u00A1"},
    {"igrave", "\u00EC"},
    {"image", "\u2111"},
    {"infin", "\u221E"},
    {"int", "\u222B"},
    {"iota", "\u03B9"},
    {"iquest", "\u00BF"},
    {"isin", "\u2208"},
    {"iuml", "\u00EF"},
    {"kappa", "\u03BA"},
    {"lArr", "\u21D0"},
    {"lambda", "\u03BB"},
    {"lang", "\u27E8"},
    {"laquo", "\u00AB"},
    {"larr", "\u2190"},
    {"lceil", "\u2308"},
    {"ldquo", "\u201C"},
    {"le", "\u2264"},
    {"lfloor", "\u230A"},
    {"lowast", "\u2217"},
    {"loz", "\u25CA"},
    {"lrm", "\u200E"},
    {"lsaquo", "\u2039"},
    {"lsquo", "\u2018"},
    {"lt", "<"},
    {"macr", "\u00AF"},
    {"mdash", "\u2014"},
    {"micro", "\u00B5"},
    {"middot", "\u00B7"},
    {"minus", "\u2212"},
    {"mu", "\u03BC"},
    {"nabla", "\u2207"},
    {"nbsp", "\u00A0"},
    {"ndash", "\u2013"},
    {"ne", "\u2260"},
    {"ni", "\u220B"},
    {"not", "\u00AC"},
    {"notin", "\u2209"},
    {"nsub", "\u2284"},
    {"ntilde", "\u00F1"},
    {"nu", "\u03BD"},
    {"oacute", "\u00F3"},
    {"ocirc", "\u00F4"},
    {"oelig", "\u0153"},
    {"ograve", "\u00F2"},
    {"oline", "\u203E"},
    {"omega", "\u03C9"},
    {"omicron", "\u03BF"},
    {"oplus", "\u2295"},
    {"or", "\u2228"},
    {"ordf", "\u00AA"},
    {"ordm", "\u00BA"},
    {"oslash", "\u00F8"},
    {"otilde", "\u00F5"},
    {"otimes", "\u2297"},
    {"ouml", "\u00F6"},
    {"para", "\u00B6"},
    {"part", "\u2202"},
    {"permil", "\u2030"},
    {"perp", "\u22A5"},
    {"phi", "\u03C6"},
    {"pi", "\u03C0"},
    {"piv", "\u03D6"},
    {"plusmn", "\u00B1"},
    {"pound", "\u00A3"},
    {"prime", "\u2032"},
    {"prod", "\u220F"},
    {"prop", "\u221D"},
    {"psi", "\u03C8"},
    {"quot", "\""},
    {"rArr", "\u21D2"},
    {"radic", "\u221A"},
    {"rang", "\u27E9"},
    {"raquo", "\u00BB"},
    {"rarr", "\u2192"},
    {"rceil", "\u2309"},
    {"rdquo", "\u201D"},
    {"real", "\u211C"},
    {"reg", "\u00AE"},
    {"rfloor", "\u230B"},
    {"rho", "\u03C1"},
    {"rlm", "\u200F"},
    {"rsaquo", "\u203A"},
    {"rsquo", "\u2019"},
    {"sbquo", "\u201A"},
    {"scaron", "\u0161"},
    {"sdot", "\u22C5"},
    {"sect", "\u00A7"},
    {"shy", "\u00AD"},
    {"sigma", "\u03C3"},
    {"sigmaf", "\u03C2"},
    {"sim", "\u223C"},
    {"spades", "\u2660"},
    {"sub", "\u2282"},
    {"sube", "\u2286"},
    {"sum", "\u2211"},
    {"sup", "\u2283"},
    {"sup1", "\u00B9"},
    {"sup2", "\u00B2"},
    {"sup3", "\u00B3"},
    {"supe", "\u2287"},
    {"szlig", "\u00DF"},
    {"tau", "\u03C4"},
    {"there4", "\u2234"},
    {"theta", "\u03B8"},
    {"thetasym", "\u03D1"},
    {"thinsp", "\u2009"},
    {"thorn", "\u00FE"},
    {"tilde", "\u02DC"},
    {"times", "\u00D7"},
    {"trade", "\u2122"},
    {"uArr", "\u21D1"},
    {"uacute", "\u00FA"},
    {"uarr", "\u2191"},
    {"ucirc", "\u00FB"},
    {"ugrave", "\u00F9"},
    {"uml", "\u00A8"},
    {"upsih", "\u03D2"},
    {"upsilon", "\u03C5"},
    {"uuml", "\u00FC"},
    {"weierp", "\u2118"},
    {"xi", "\u03BE"},
    {"yacute", "\u00FD"},
    {"yen", "\u00A5"},
    {"yuml", "\u00FF"},
    {"zeta", "\u03B6"},
    {"zwj", "\u200D"},
    {"zwnj", "\u200C"},
    {nullptr, nullptr},
};

namespace {

// The closing pair of nulls is left out: 254 rows give 253 entries. Were it counted, the search
// could reach it and call strlen on null.
constexpr size_t entries = sizeof map / sizeof map[0] - 1;

} // namespace

// A binary search over the table. The name is compared by its size, so it needs no terminating
// zero and can point into the middle of a longer text, as decode() makes it do.
char const* Entity::lookup(char const* name, size_t size)
{
    size_t low = 0, high = entries;
    // If the name is in the table, its index is at least low and less than high; when the two
    // meet, it is not there.
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        char const* candidate = map[middle][0];
        size_t length = std::strlen(candidate);
        int order = std::memcmp(candidate, name, length < size ? length : size);
        // Equal over the shorter length, so the shorter one sorts first, as in the table. Looking
        // for "sup", the candidate "sup1" matches in 3 bytes but is longer, which gives 1 and
        // moves the search down; looking for "sube", the candidate "sub" gives -1 and moves it up.
        if (order == 0) order = length < size ? -1 : (length > size ? 1 : 0);
        if (order == 0) return map[middle][1];
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

namespace {

// The characters that the HTML standard reads numeric references to the C1
// controls 0x80 to 0x9F as (texts written in windows-1252 put them there);
// 0 where the code point stands for itself.
constexpr char32_t windows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t replacement = 0xFFFD;

// The character a numeric reference stands for: nothing (0), code points
// beyond Unicode and surrogates are no characters and become U+FFFD.
char32_t character(char32_t code, bool overflow)
{
    if (overflow || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return replacement;
    // For example, 0x80 reads index 0 and becomes U+20AC, while 0x81 finds a 0 at index 1 and
    // stays U+0081.
    if (code >= 0x80 && code <= 0x9F && windows1252[code - 0x80] != 0) return windows1252[code - 0x80];
    return code;
}

// Appends the code point as one to four bytes of UTF-8. It does not check for surrogates or values
// past 0x10FFFF; character() has replaced those before the call.
void append(std::string& result, char32_t code)
{
    if (code < 0x80) {
        result += static_cast<char>(code);
    } else if (code < 0x800) {
        result += static_cast<char>(0xC0 | (code >> 6));
        result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For U+20AC the three bytes are 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82
        // AC.
        result += static_cast<char>(0xE0 | (code >> 12));
        result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        result += static_cast<char>(0xF0 | (code >> 18));
        result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The value of `c` as a digit of a hexadecimal or a decimal reference; -1
// for none.
int digit(char c, bool hex)
{
    if (hex) return Toolbox::Ascii::hexValue(c);
    return Toolbox::Ascii::isDigit(c) ? c - '0' : -1;
}

// Plain ASCII ranges, so the locale plays no part and the bytes of a multi-byte UTF-8 character
// end a name.
bool alphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads the numeric reference whose "&#" stands at `at`: on success appends
// its character and answers the position of its ";", else answers npos.
size_t numeric(std::string const& text, size_t at, std::string& result)
{
    // This may already be the end of the text, when it closes with "&#"; hence the size is tested
    // before each character is read.
    size_t end = at + 2;
    bool const hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
    if (hex) ++end;
    // Kept to tell a reference without digits, such as "&#;" or "&#x;", from one whose value is 0.
    size_t const first = end;
    char32_t code = 0;
    bool overflow = false;
    for (int value; end < text.size() && (value = digit(text[end], hex)) >= 0; ++end) {
        // Any number of digits may follow; past Unicode's end it is no
        // character anyway, so the value stops growing there.
        if (!overflow) code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
        // Tested after each digit, so the multiplication starts from 0x10FFFF at most; times 16
        // plus 15 that is 0x10FFFFF, which fits in 32 bits.
        if (code > 0x10FFFF) overflow = true;
    }
    // Nothing has been appended to the result yet, so a refused reference leaves it untouched.
    if (end == first || end == text.size() || text[end] != ';') return std::string::npos;
    append(result, character(code, overflow));
    return end;
}

} // namespace

std::string Entity::decode(std::string const& text)
{
    std::string result;
    // Enough for the whole result: a reference that gets replaced takes at least 4 bytes, as in
    // "&lt;", and a character at most 4 in UTF-8, so the result does not outgrow the text.
    result.reserve(text.size());
    // Everything before this position is already in the result. A refused reference does not move
    // it, and so is copied along with the plain text around it.
    size_t copied = 0;
    // Within this method the name hides the function character(), which is reached only through
    // numeric().
    std::string character;
    // After a refusal the search resumes right behind the "&", not behind the name: in "&foo&amp;"
    // the first name stops at the second "&" and is refused, and the second reference is still
    // found, giving "&foo&".
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
        size_t end = std::string::npos;
        character.clear();
        if (at + 1 < text.size() && text[at + 1] == '#') {
            end = numeric(text, at, character);
        } else {
            size_t name = at + 1;
            while (name < text.size() && alphanumeric(text[name])) ++name;
            // Refuses an "&" with no name behind it, as in "a & b", a name that runs to the end of
            // the text, and one ended by something other than ";".
            if (name == at + 1 || name == text.size() || text[name] != ';') continue;
            // An unknown name stays as written.
            char const* const known = lookup(text.data() + at + 1, name - at - 1);
            if (known == nullptr) continue;
            character = known;
            end = name;
        }
        // Reached with npos only when numeric() refused the reference.
        if (end == std::string::npos) continue;
        // In "a&lt;b" the reference starts at 1 and ends at 4: "a" and "<" are appended, copied
        // becomes 5, and the append after the loop adds "b".
        result.append(text, copied, at - copied).append(character);
        copied = end + 1;
        // The next search starts behind the ";", so "&amp;lt;" gives "&lt;" and not "<".
        at = end;
    }
    // Copies the rest, which is the whole text when no reference was replaced and nothing when the
    // last one ended it.
    result.append(text, copied, std::string::npos);
    return result;
}

} // namespace Quillmere::Html::Dom
