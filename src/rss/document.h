#pragma once

#include "rss/item.h"

#include <cstddef>
#include <string>
#include <vector>

// An RSS 2.0 feed read from downloaded bytes: the channel's title, link and
// description and its items. Nothing of the parsed XML is kept: the fields
// are copies, and the tree is freed before the constructor returns.
//
// Bytes that are no well-formed XML, a root that is not rss version "2.0",
// or a missing or empty channel give an empty document, not an error: a feed
// block shows nothing for them. So do bytes beyond the bounds of cost.h,
// which are never parsed (Cost::excess() tells the problem), among them
// every feed that declares entities. Nothing is ever loaded while parsing,
// from the network or from files: no external subset, no entity.
//
// A plain value: intentionally copyable. REQUIRES: libxml2 was initialised
// (XML::available()). Thread safety: distinct documents may be read on
// distinct threads.

namespace Quillmere::RSS {

class Document {
public:
    // Reads `size` bytes at `data` (null, or beyond the bounds: empty).
    // Throws std::runtime_error only when libxml2 cannot be bound.
    Document(char const* data, size_t size);

    virtual ~Document() = default;

    std::string title;
    std::string link;
    std::string description;
    std::vector<Item> items;
};

} // namespace Quillmere::RSS
