/*
 * Converts text to form-style percent-encoding and back, one byte at a time. Both directions build
 * a separate result and swap it into the caller's string, so the reference they return is the
 * argument itself, now changed.
 */
#include "karvolin/urlescaper.h"

#include "toolbox/ascii.h"

namespace Karvolin::Internal {

namespace {

using Quillmere::Toolbox::Ascii::hexValue;

bool unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

} // namespace

std::string& UrlEscaper::encode(std::string& text) const
{
    static char const digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // A plain char may be negative, which would make the shift below index outside the digits.
        // "/" is 0x2F and becomes "%2F".
        auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            result += c;
        } else if (byte == ' ') {
            result += '+';
        } else {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 0x0f];
        }
    }
    text.swap(result);
    return text;
}

std::string& UrlEscaper::decode(std::string& text) const
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // The decoded byte goes straight to the result and is not read again, so "%2B" gives
            // "+" and not a space.
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            result += ' ';
        } else {
            result += c;
        }
    }
    text.swap(result);
    return text;
}

} // namespace Karvolin::Internal
