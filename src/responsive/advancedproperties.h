#pragma once

#include "json/value.h"

// Free CSS properties and HTML attributes of a document, its content area,
// a block's content cell or a block's own parts: the members "css" (property
// name to value) and "attributes" (attribute name to value) of one object,
// written onto an element of the HTML tree.
//
// Shares the two objects (no copy) and reads them when writing. Values are
// used as text (a non-string value as its JSON text); null members are
// skipped. Immutable; intentionally copyable. One thread at a time, like
// every JSON value.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class AdvancedProperties {
public:
    // Takes the members "css" and "attributes" of `object` (which may be
    // null or no object: then there is nothing to write).
    explicit AdvancedProperties(JSON::Value const& object);
    AdvancedProperties(AdvancedProperties const&) = default;
    AdvancedProperties& operator=(AdvancedProperties const&) = default;
    virtual ~AdvancedProperties() = default;

    // Sets each member of "css", in the object's order, as a CSS property,
    // replacing a property of the same name.
    void css(Html::Dom::Element& element) const;

    // Sets each member of "attributes", in the object's order, as an
    // attribute, replacing a value already there.
    void attributes(Html::Dom::Element& element) const;

private:
    JSON::Value _css;
    JSON::Value _attributes;
};

} // namespace Quillmere::Responsive
