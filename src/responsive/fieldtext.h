#pragma once

#include <string>
#include <string_view>

// Checks and quoting for the texts a document hands to the message header:
// field names and values that come from documents and recipients' data,
// and the way problem texts show such a text.

namespace Quillmere::Responsive::Internal {

// A header field name: one or more bytes from 33 to 126, no colon.
inline bool validFieldName(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 33 || byte > 126 || byte == ':') return false;
    }
    return true;
}

// A text that can be written as (part of) a field value: no CR, LF or NUL,
// so that it can never end its field and start another.
inline bool validFieldValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The text between double quotes for a problem text: control bytes, the
// quote and the backslash written as escapes, at most 200 bytes of it.
inline std::string quoted(std::string_view text)
{
    static constexpr size_t limit = 200;
    static constexpr char digits[] = "0123456789abcdef";
    std::string result = "\"";
    for (size_t index = 0; index < text.size() && index < limit; ++index) {
        auto const byte = static_cast<unsigned char>(text[index]);
        if (byte == '"' || byte == '\\') {
            result += '\\';
            result += static_cast<char>(byte);
        } else if (byte < 32 || byte == 127) {
            result += "\\x";
            result += digits[byte >> 4];
            result += digits[byte & 15];
        } else {
            result += static_cast<char>(byte);
        }
    }
    if (text.size() > limit) result += "...";
    result += '"';
    return result;
}

} // namespace Quillmere::Responsive::Internal
