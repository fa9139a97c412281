#pragma once

#include "toolbox/ascii.h"
#include "xml/functions.h"

#include <string>
#include <string_view>

// What the selector engine reads of a libxml2 node: kind, name and
// attributes, read in place without copies where libxml2 allows it.
//
// Thread safety: reading only; one tree is read by one thread at a time.

namespace Quillmere::CSS::Internal {

// True for an element node.
inline bool isElement(xmlNode const* node)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// Finds the attribute `name` (compared byte for byte) of the element `node`.
// Answers false for an absent attribute and for nodes that are no elements;
// otherwise `value` views the attribute's value, which stays valid until the
// attribute changes or `scratch` is used again (a value that libxml2 keeps in
// pieces is joined into scratch).
bool attribute(xmlNode const* node, char const* name, std::string& scratch, std::string_view& value);

// True when a and b hold the same text with ASCII letters compared without
// regard to case (class words are compared with every class of a selector).
using Toolbox::Ascii::equalNoCase;

// The same for the NUL-terminated text `a`, without measuring it first.
// Inline: every compound that names an element compares the name of each
// element it is tried on.
inline bool equalNoCase(char const* a, std::string_view b)
{
    size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == '\0' || Toolbox::Ascii::lower(a[i]) != Toolbox::Ascii::lower(b[i])) return false;
    }
    return a[i] == '\0';
}

// True for the white space of HTML attribute lists (blank, tab, line feed,
// form feed, carriage return).
inline bool isSpace(char c)
{
    // Every byte above the blank is no space: one test for most letters.
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
}

// Calls `visit` with every non-empty piece of `list` separated by white space
// until it answers true; answers whether one did.
template <typename Visit>
bool anyPiece(std::string_view list, Visit&& visit)
{
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && isSpace(list[i])) ++i;
        size_t start = i;
        while (i < list.size() && !isSpace(list[i])) ++i;
        if (i > start && visit(list.substr(start, i - start))) return true;
    }
    return false;
}

} // namespace Quillmere::CSS::Internal
