#pragma once

#include "xml/functions.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// The inline style of one element: its "style" attribute parsed once into
// properties sorted by name, edited, and written back once.
//
// Element::css() makes the object on its first call and shares it with the
// copies of that handle; the last share to go destroys it, which writes the
// attribute back when anything changed: every property with a non-empty
// value as name, ":", value and ";" in byte order of the names, without
// blanks. When nothing is left to write, the "style" attribute is removed.
//
// The object refers to the node without owning it. REQUIRES: the node
// outlives the object; no other code rewrites the node's "style" attribute
// while the object exists (its write-back would replace that text).
// Thread safety: one thread. Neither copyable nor movable.

namespace Quillmere::Html::Dom {

class InlineCss {
public:
    // Parses the "style" attribute of `node` (no attribute: no properties).
    // Names end at ":", values at ";"; both are trimmed of white space, a
    // later declaration of a name replaces an earlier one, and a trailing
    // name without ":" is dropped.
    explicit InlineCss(xmlNode* node);

    InlineCss(InlineCss const&) = delete;
    InlineCss& operator=(InlineCss const&) = delete;

    // Writes the attribute back when something changed. Never throws.
    virtual ~InlineCss();

    // Stores `value` under `property`; an empty value removes the property
    // (and changes nothing when it is not there).
    void set(std::string const& property, std::string const& value);

    // A copy of the properties, by name.
    std::map<std::string, std::string> properties() const;

    // True once set() stored or removed a property.
    bool changed() const { return _changed; }

    // The text the write-back would store (empty when it would remove the
    // attribute).
    std::string text() const;

private:
    using Property = std::pair<std::string, std::string>;

    // The property named `name`, or where it would go.
    std::vector<Property>::iterator place(std::string const& name);

    xmlNode* _node;
    // Sorted by name in byte order, each name once: an element has a few
    // properties, and a flat list costs no allocation per property.
    std::vector<Property> _properties;
    bool _changed = false;
};

} // namespace Quillmere::Html::Dom
