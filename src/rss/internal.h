#pragma once

#include "rss/xmlattribute.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

// Small helpers of the feed reader's classes: element names, the Media RSS
// namespace, picture types and size attributes.

namespace Quillmere::RSS::Internal {

// The namespace of Media RSS, compared byte for byte.
inline constexpr std::string_view mediaNamespace = "http://search.yahoo.com/mrss/";

inline bool named(xmlNode const* node, char const* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<char const*>(node->name), name) == 0;
}

inline bool plain(xmlNode const* node)
{
    return node->ns == nullptr;
}

inline bool media(xmlNode const* node)
{
    return node->ns != nullptr && node->ns->href != nullptr &&
           reinterpret_cast<char const*>(node->ns->href) == mediaNamespace;
}

// True when the element has no "type" attribute or one that starts with
// "image/".
inline bool pictureType(xmlNode* node, bool missingCounts)
{
    XML::Attribute const type(node, "type");
    if (!type.exists()) return missingCounts;
    return type.value() != nullptr && std::strncmp(type.value(), "image/", 6) == 0;
}

// A plain unsigned decimal number; 0 for anything else or too large.
inline unsigned long number(std::string const& text)
{
    if (text.empty() || text.size() > 20) return 0;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        unsigned long const digit = static_cast<unsigned long>(c - '0');
        if (value > (ULONG_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace Quillmere::RSS::Internal
