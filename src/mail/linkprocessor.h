#pragma once

#include "html/node.h"

#include <functional>

// A node visitor that hands every element of one name ("a" for links) to a
// callback and does not descend into it, so an element nested in another
// of its kind is not seen; all other nodes are descended into. Used by
// reference (std::ref) with Node::traverse.
//
// Owns a copy of the callback. Intentionally copyable. Used by one thread.

namespace Quillmere::Mail {

class LinkProcessor {
public:
    // Visits the "a" elements.
    explicit LinkProcessor(std::function<void(Html::Dom::Node&)> callback)
        : LinkProcessor(std::move(callback), "a")
    {
    }

    LinkProcessor(LinkProcessor const&) = default;
    LinkProcessor& operator=(LinkProcessor const&) = default;
    virtual ~LinkProcessor() = default;

    // Calls the callback for an element of the name (compared without
    // regard to ASCII case) and answers false; true for every other node.
    bool operator()(Html::Dom::Node& node) const;

protected:
    // Visits the elements named `name` (a static text).
    LinkProcessor(std::function<void(Html::Dom::Node&)> callback, char const* name)
        : _callback(std::move(callback)), _name(name)
    {
    }

private:
    std::function<void(Html::Dom::Node&)> _callback;
    char const* _name;
};

// The same for images: visits every "img" element.
class ImageProcessor : public LinkProcessor {
public:
    explicit ImageProcessor(std::function<void(Html::Dom::Node&)> callback)
        : LinkProcessor(std::move(callback), "img")
    {
    }
};

} // namespace Quillmere::Mail
