#include "karvolin/jsonescaper.h"

#include "toolbox/ascii.h"

#include <cstring>

namespace Karvolin::Internal {

namespace {

using Quillmere::Toolbox::Ascii::hexValue;

// The four hexadecimal digits at `text`, or -1. REQUIRES: 4 readable bytes
// or a NUL among them (the text is NUL-terminated).
long hex4(char const* text)
{
    long result = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        result = result * 16 + digit;
    }
    return result;
}

void appendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

} // namespace

std::string& JsonEscaper::encode(std::string& text) const
{
    static char const digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\b': result += "\\b"; break;
        case '\t': result += "\\t"; break;
        case '\n': result += "\\n"; break;
        case '\f': result += "\\f"; break;
        case '\r': result += "\\r"; break;
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        default:
            if (byte < 0x20) {
                // JSON knows no \x escape: other control bytes need \u00XX.
                result += "\\u00";
                result += digits[byte >> 4];
                result += digits[byte & 0x0f];
            } else {
                result += c;
            }
        }
    }
    text.swap(result);
    return text;
}

std::string& JsonEscaper::decode(std::string& text) const
{
    // The text is read up to its first NUL byte.
    char const* input = text.c_str();
    size_t size = std::strlen(input);
    std::string result;
    result.reserve(size);
    size_t i = 0;
    while (i < size) {
        char const* backslash = static_cast<char const*>(std::memchr(input + i, '\\', size - i));
        if (backslash == nullptr) {
            result.append(input + i, size - i);
            break;
        }
        size_t at = static_cast<size_t>(backslash - input);
        result.append(input + i, at - i);
        // input[at + 1] is at worst the terminating NUL.
        char kind = input[at + 1];
        size_t next = at + 2;
        switch (kind) {
        case '"': case '/': case '\\': result += kind; break;
        case 'b': result += '\b'; break;
        case 'f': result += '\f'; break;
        case 'n': result += '\n'; break;
        case 'r': result += '\r'; break;
        case 't': result += '\t'; break;
        case 'x': {
            // hexValue() is -1 for the NUL, so the second byte is only read
            // when the first is a digit.
            int high = hexValue(input[at + 2]);
            int low = high < 0 ? -1 : hexValue(input[at + 3]);
            if (low < 0) {
                text.swap(result);
                return text;
            }
            result += static_cast<char>(high * 16 + low);
            next = at + 4;
            break;
        }
        case 'u': {
            long code = hex4(input + at + 2);
            if (code < 0) {
                text.swap(result);
                return text;
            }
            next = at + 6;
            if (code >= 0xd800 && code < 0xdc00) {
                // A high surrogate joins the low one that follows it.
                long low = input[next] == '\\' && input[next + 1] == 'u' ? hex4(input + next + 2) : -1;
                if (low >= 0xdc00 && low < 0xe000) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    next += 6;
                } else {
                    code = 0xfffd;
                }
            } else if (code >= 0xdc00 && code < 0xe000) {
                // A lone low surrogate has no UTF-8 form.
                code = 0xfffd;
            }
            appendUtf8(result, static_cast<unsigned long>(code));
            break;
        }
        default:
            // An escape that cannot be read ends the decoding here.
            text.swap(result);
            return text;
        }
        i = next;
    }
    text.swap(result);
    return text;
}

} // namespace Karvolin::Internal
