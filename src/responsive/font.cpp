/*
 * Writes the font settings held in a JSON object into the inline style of an element. All values
 * are looked up first, with fallbacks chosen by the document version, and then each one that is
 * not null becomes a CSS property.
 */
#include "responsive/font.h"

#include "html/element.h"
#include "responsive/camelcase.h"

namespace Quillmere::Responsive {

void Font::css(Html::Dom::Element& element) const
{
    // Old documents were laid out with these defaults built in.
    bool const defaults = _version <= 17;
    // The two flags never overlap: at version 17 a given weight is ignored, at 18 a missing family
    // gets no fallback.
    bool const modern = _version >= 18;

    // Each text points into _font, which outlives this call.
    auto text = [](JSON::Value const& value, char const* fallback) -> char const* {
        char const* found = value.c_str();
        return found != nullptr ? found : fallback;
    };

    char const* family = text(_font.get("family"), defaults ? "Arial, Helvetica, sans-serif" : nullptr);
    char const* color = text(_font.get("color"), defaults ? "#000000" : nullptr);
    char const* lineHeight = text(CamelCase(_font).get("lineHeight", "line-height"), defaults ? "1em" : nullptr);
    char const* weight = modern ? _font.get("weight").c_str() : nullptr;
    char const* style = modern ? _font.get("style").c_str() : nullptr;
    // Has no default in either range, so a missing size leaves "font-size" unset.
    char const* size = _font.get("size").c_str();

    if (family != nullptr) element.css("font-family", family);
    if (color != nullptr) element.css("color", color);
    if (lineHeight != nullptr) element.css("line-height", lineHeight);
    if (weight != nullptr) element.css("font-weight", weight);
    if (style != nullptr) element.css("font-style", style);
    if (size != nullptr) element.css("font-size", size);
}

} // namespace Quillmere::Responsive
