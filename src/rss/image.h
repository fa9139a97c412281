#pragma once

#include "rss/xmlnode.h"

#include <string>

// The picture of a feed item, from an RSS enclosure or a Media RSS content
// element. Every field is empty (or 0) when the item has none; the feed
// block shows it only when both type and url are given.
//
// A plain value: intentionally copyable; nothing is shared with the tree.

namespace Quillmere::RSS {

class Image {
public:
    // No picture.
    Image() = default;

    // The picture an "enclosure" element (type, url, length) or a Media RSS
    // "content" element (type, url, fileSize) describes; no picture for any
    // other element. A size that is no plain decimal number (or does not fit)
    // reads as 0: it is only a hint.
    explicit Image(XML::Node const& element);

    virtual ~Image() = default;

    std::string type; // the "type" attribute, a MIME type such as image/jpeg
    std::string url;  // the "url" attribute
    unsigned long size = 0; // the size in bytes; 0 when absent
};

} // namespace Quillmere::RSS
