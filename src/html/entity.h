#pragma once

#include <string>

// Named character references of HTML decoded into UTF-8.
//
// Only references written in lower-case ASCII letters between "&" and ";"
// are read (the forms that texts of feeds carry); names with capitals or
// digits and numeric references stay as written, and so does a reference
// whose name the table does not know.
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
    // `text` with each reference "&" + lower-case letters + ";" whose name is
    // in the table replaced by its character; everything else is copied
    // unchanged, in one pass (replacements are not scanned again).
    static std::string decode(std::string const& text);

    // The character of the reference `name` (without "&" and ";"), null when
    // the table does not know it.
    static char const* lookup(char const* name, size_t size);
};

} // namespace Quillmere::Html::Dom
