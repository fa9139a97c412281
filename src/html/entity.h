#pragma once

#include <string>

// Character references of HTML decoded into UTF-8: the named references of
// the table below and numeric ones.
//
// A named reference is "&", ASCII letters and digits, ";"; its name is
// matched exactly, so "&Eacute;" and "&eacute;" are different characters,
// and a name the table does not know stays as written. A numeric reference
// is "&#" and decimal digits or "&#x" and hexadecimal digits, then ";"; it
// gives its code point as the HTML standard reads it: 0, code points beyond
// U+10FFFF and surrogates give U+FFFD, and 0x80 to 0x9F the windows-1252
// characters the standard assigns them. Anything else, including a reference
// without its ";", stays as written.
//
// Thread safety: the table is constant and decode() keeps no state; any
// thread may call it.

namespace Quillmere::Html::Dom {

// The table of references: 253 pairs of name (without "&" and ";") and the
// UTF-8 text it stands for, in ascending byte order of the names, ended by a
// pair of nulls. The names are those of HTML 4.01 and "apos"; the characters
// are those that the HTML standard's named character references give them.
extern char const* const map[254][2];

class Entity {
public:
    // `text` with each reference replaced by its character (see above);
    // everything else is copied unchanged, in one pass (replacements are not
    // scanned again).
    static std::string decode(std::string const& text);

    // The character of the reference `name` (without "&" and ";"), null when
    // the table does not know it.
    static char const* lookup(char const* name, size_t size);
};

} // namespace Quillmere::Html::Dom
