/*
 * Translates between escaped CSS text and plain UTF-8. Decoding copies runs without a backslash
 * whole and turns each escape into bytes, with appendUtf8 replacing invalid code points. The
 * writers go byte by byte, keep what may stand bare, and hand control and non-ASCII bytes to
 * writeEscaped, which reads a whole UTF-8 sequence and emits it as one fixed-width hex escape.
 * That fixed width is what endsWithHexEscape relies on to recognise such an ending.
 */
#include "css/escapes.h"

#include "toolbox/ascii.h"

namespace Quillmere::CSS::Internal {

namespace {

using Toolbox::Ascii::hexValue;
using Toolbox::Ascii::isDigit;

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The code point of the UTF-8 sequence at text[i] and its length; length 0
// when no valid sequence starts there.
uint32_t readUtf8(std::string_view text, size_t i, size_t& length)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    auto continuation = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    unsigned char lead = byte(i);
    length = 0;
    // Leads C0 and C1 are left out because they could only spell code points below 0x80, which
    // take one byte.
    if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
        length = 2;
        return (uint32_t(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
        uint32_t cp = (uint32_t(lead & 0x0F) << 12) | (uint32_t(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        // Refuses overlong forms and surrogates; length is still 0 here, which marks the sequence
        // as invalid. E2 82 AC passes as 0x20AC.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        length = 3;
        return cp;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
        uint32_t cp = (uint32_t(lead & 0x07) << 18) | (uint32_t(byte(i + 1) & 0x3F) << 12)
            | (uint32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
        // F0 can begin an overlong form and F4 a value past the Unicode range, so the lead byte
        // alone does not settle it.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        length = 4;
        return cp;
    }
    return 0;
}

void writeHex(std::string& out, uint32_t value)
{
    static char const digits[] = "0123456789abcdef";
    out += '\\';
    // Shifts 20 to 0 give six digits, the most an escape can hold, so a hex digit that follows is
    // not taken into it: 0xE9 becomes \0000e9.
    for (int shift = 20; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Writes the byte at text[i] (and the rest of its UTF-8 sequence) as a hex
// escape; answers the number of bytes written.
size_t writeEscaped(std::string& out, std::string_view text, size_t i)
{
    size_t length = 0;
    // ASCII bytes skip the decoder and leave length at 0, so they share the one-byte path with
    // bytes that start no valid sequence.
    uint32_t cp = static_cast<unsigned char>(text[i]) >= 0x80 ? readUtf8(text, i, length) : 0;
    if (length == 0) {
        writeHex(out, static_cast<unsigned char>(text[i]));
        return 1;
    }
    writeHex(out, cp);
    return length;
}

bool isNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Writes `text` as name characters; `identifier` adds the start rules.
void writeNameChars(std::string& out, std::string_view text, bool identifier)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool digit = isDigit(text[i]);
        if (identifier && i == 0 && digit) {
            // A backslash before the bare digit would be read as a hex escape, so the digit's code
            // is written: 1a becomes \000031a.
            writeHex(out, c);
            ++i;
        } else if (identifier && i == 0 && c == '-'
                   && (text.size() == 1 || text[1] == '-' || isDigit(text[1]))) {
            out += "\\-";
            ++i;
        } else if (isNameChar(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c > 0x20 && c < 0x7F) {
            // Hex digits were taken by the branches above, so the character after this backslash
            // cannot start a hex escape.
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else {
            i += writeEscaped(out, text, i);
        }
    }
}

} // namespace

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // 0xE9 gives C3 A9: the top bits, 3, go into the lead byte and the low six bits, 0x29,
        // into the continuation byte.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void decode(std::string& out, char const* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        size_t start = i;
        while (i < length && text[i] != '\\') ++i;
        out.append(text + start, i - start);
        if (i == length) break;
        ++i; // the backslash
        if (i == length) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (hexValue(text[i]) >= 0) {
            uint32_t value = 0;
            int digits = 0;
            // The cap of six digits ends the escape, so \0000411 is the letter A followed by 1; it
            // also keeps value within 24 bits.
            while (i < length && digits < 6 && hexValue(text[i]) >= 0) {
                value = value * 16 + static_cast<uint32_t>(hexValue(text[i]));
                ++i;
                ++digits;
            }
            appendUtf8(out, value);
            // Tested before the single white space, which would take the carriage return alone and
            // leave the line feed in the text.
            if (i < length && text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') {
                i += 2;
            } else if (i < length && isWhite(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
        } else if (c == '\n' || c == '\f') {
            ++i;
        } else if (c == '\r') {
            ++i;
            if (i < length && text[i] == '\n') ++i;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
}

void lower(std::string& out, char const* text, size_t length)
{
    size_t start = out.size();
    out.append(text, length);
    for (size_t i = start; i < out.size(); ++i) out[i] = Toolbox::Ascii::lower(out[i]);
}

void lower(std::string& text)
{
    for (char& c : text) c = Toolbox::Ascii::lower(c);
}

void decodeLower(std::string& out, char const* text, size_t length)
{
    size_t start = out.size();
    // Decoding comes first because an escape can yield a capital: \41 gives A, which must still be
    // lowered.
    decode(out, text, length);
    for (size_t i = start; i < out.size(); ++i) out[i] = Toolbox::Ascii::lower(out[i]);
}

void writeIdentifier(std::string& out, std::string_view text)
{
    writeNameChars(out, text, true);
}

void writeName(std::string& out, std::string_view text)
{
    writeNameChars(out, text, false);
}

void writeString(std::string& out, std::string_view text)
{
    out += '"';
    bool escaped = false; // the last thing written was a hex escape
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            // A blank right after a hex escape would be read as its end.
            if (c == ' ' && escaped) out += ' ';
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
            escaped = false;
            ++i;
        } else {
            i += writeEscaped(out, text, i);
            escaped = true;
        }
    }
    out += '"';
}

bool endsWithHexEscape(std::string_view text)
{
    if (text.size() < 7) return false;
    for (size_t i = text.size() - 6; i < text.size(); ++i) {
        if (hexValue(text[i]) < 0) return false;
    }
    // An odd run of backslashes before the digits ends with one that escapes.
    size_t backslashes = 0;
    for (size_t i = text.size() - 6; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
    // One backslash before 00000a makes an escape; two are an escaped backslash followed by plain
    // digits, so the answer is false.
    return backslashes % 2 == 1;
}

} // namespace Quillmere::CSS::Internal
