#pragma once

#include "rss/image.h"
#include "rss/xmlnode.h"

#include <string>

// One item of an RSS 2.0 channel: title, link, description (each as
// XML::Node::textContent writes it, references still escaped) and at most
// one picture. A plain value: intentionally copyable.

namespace Quillmere::RSS {

class Item {
public:
    Item() = default;

    // Reads the children of an "item" element in order: "title", "link" and
    // "description" without a namespace set their field (a later one wins);
    // an "enclosure" whose type starts with "image/" sets the image (one
    // without a type is no picture); a Media RSS "content" without a type or
    // with an image type sets the image, and so does the first such content
    // of a Media RSS "group". The last picture found wins.
    explicit Item(XML::Node const& item);

    virtual ~Item() = default;

    std::string title;
    std::string link;
    std::string description;
    Image image;
};

} // namespace Quillmere::RSS
