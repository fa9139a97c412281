/*
 * Writes the members of two JSON objects onto an HTML element, one as CSS properties and the other
 * as attributes, reading them anew at each call.
 */
#include "responsive/advancedproperties.h"

#include "html/element.h"

namespace Quillmere::Responsive {

AdvancedProperties::AdvancedProperties(JSON::Value const& object)
    : _css(object.get("css")), _attributes(object.get("attributes"))
{
}

void AdvancedProperties::css(Html::Dom::Element& element) const
{
    _css.members([&element](char const* name, JSON::Value const& value) {
        char const* text = value.c_str();
        // Only a null pointer is skipped; an empty text is still passed to the element.
        if (text != nullptr) element.css(name, text);
    });
}

void AdvancedProperties::attributes(Html::Dom::Element& element) const
{
    _attributes.members([&element](char const* name, JSON::Value const& value) {
        char const* text = value.c_str();
        if (text != nullptr) element.attribute(name, text);
    });
}

} // namespace Quillmere::Responsive
