#pragma once

// The token codes of the CSS scanner (scanner.l).
//
// Codes 1000 and up name the tokens of the CSS 2.1 lexical grammar and the
// three extra tokens this scanner adds (ATKEYWORD, DELIM, UNICODE_RANGE).
// Any other single byte is returned as its own value read as a signed char
// (so bytes 0x80 to 0x9F give negative codes); 0 is the end of the text.

namespace Quillmere::CSS::Token {

inline constexpr int End = 0;
inline constexpr int S = 1000;             // white space
inline constexpr int CDO = 1001;           // "<!--"
inline constexpr int CDC = 1002;           // "-->"
inline constexpr int INCLUDES = 1003;      // "~="
inline constexpr int DASHMATCH = 1004;     // "|="
inline constexpr int STRING = 1005;        // quoted string, quotes included
inline constexpr int BAD_STRING = 1006;    // string without its closing quote
inline constexpr int IDENT = 1007;         // identifier
inline constexpr int HASH = 1008;          // "#" and name characters
inline constexpr int IMPORT_SYM = 1009;    // "@import"
inline constexpr int PAGE_SYM = 1010;      // "@page"
inline constexpr int MEDIA_SYM = 1011;     // "@media"
inline constexpr int CHARSET_SYM = 1012;   // "@charset " (one blank)
inline constexpr int IMPORTANT_SYM = 1013; // "!" ... "important"
inline constexpr int EMS = 1014;           // number "em"
inline constexpr int EXS = 1015;           // number "ex"
inline constexpr int LENGTH = 1016;        // number px, cm, mm, in, pt, pc
inline constexpr int TIME = 1017;          // number ms, s
inline constexpr int FREQ = 1018;          // number hz, khz
inline constexpr int DIMENSION = 1019;     // number and any other identifier
inline constexpr int PERCENTAGE = 1020;    // number "%"
inline constexpr int NUMBER = 1021;        // number
inline constexpr int URI = 1022;           // "url(" ... ")"
inline constexpr int BAD_URI = 1023;       // "url(" without a fitting ")"
inline constexpr int FUNCTION = 1024;      // identifier "(" (parenthesis included)
inline constexpr int ATKEYWORD = 1025;     // "@" identifier, before a backslash
inline constexpr int DELIM = 1026;         // lone "#", "@", "-" or "<"
inline constexpr int UNICODE_RANGE = 1027; // "u+" hex digits, before "-"
inline constexpr int ANGLE = 1028;         // number deg, rad, grad

} // namespace Quillmere::CSS::Token
