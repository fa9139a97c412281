#include "responsive/background.h"

#include "html/element.h"
#include "responsive/camelcase.h"

namespace Quillmere::Responsive {

char const* Background::color() const
{
    JSON::Value const background = _object.get("background");
    if (background.isObject()) {
        // The member lives in _object, so its text outlives the handle.
        JSON::Value const color = background.get("color");
        if (!color.isNull()) return color.c_str();
    }
    return CamelCase(_object).get("backgroundColor", "background-color").c_str();
}

void Background::css(Html::Dom::Element& element) const
{
    char const* value = color();
    if (value != nullptr) element.css("background-color", value);
}

} // namespace Quillmere::Responsive
