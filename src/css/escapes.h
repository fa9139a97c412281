#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Escapes of CSS text, read and written.
//
// Reading (decode): a backslash followed by one to six hexadecimal digits
// stands for the character with that code point, written as UTF-8; one white
// space character after the digits (carriage return and line feed counting
// as one) belongs to the escape. Code point 0, surrogates and values above
// U+10FFFF give U+FFFD. A backslash before a line break (inside a string) is
// a line continuation and gives nothing; before any other character it gives
// that character; at the very end it gives nothing.
//
// Writing: identifiers, hash names and strings are written so that the
// scanner reads them back as the same token with the same decoded text.
// Characters that need an escape are written as a backslash and the
// character, or, for control characters and everything outside ASCII, as a
// backslash and six lower-case hexadecimal digits of the code point (a byte
// that begins no valid UTF-8 sequence is written as its own value).
//
// All functions append to `out` and are safe from several threads.

namespace Quillmere::CSS::Internal {

// Appends `text` with its escapes decoded.
void decode(std::string& out, char const* text, size_t length);

// Appends the ASCII letters of `text` in lower case, other bytes unchanged.
void lower(std::string& out, char const* text, size_t length);

// Lower-cases the ASCII letters of `text` in place.
void lower(std::string& text);

// Appends `text` decoded and then lower-cased (ASCII letters).
void decodeLower(std::string& out, char const* text, size_t length);

// Appends the code point as UTF-8 (invalid code points as U+FFFD).
void appendUtf8(std::string& out, uint32_t codePoint);

// Appends `text` as an identifier (start rules apply: no leading digit, no
// leading "-" before a digit or "-").
void writeIdentifier(std::string& out, std::string_view text);

// Appends `text` as the name after "#" (digits and "-" may lead).
void writeName(std::string& out, std::string_view text);

// Appends `text` between double quotes; the quote and the backslash are
// escaped with a backslash.
void writeString(std::string& out, std::string_view text);

// True when `text` ends with a hex escape as the writers above make it (a
// backslash that is not itself escaped, and six hexadecimal digits): a
// blank written right after it would be read as part of the escape.
bool endsWithHexEscape(std::string_view text);

} // namespace Quillmere::CSS::Internal
