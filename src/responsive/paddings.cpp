#include "responsive/paddings.h"

#include "html/element.h"
#include "json/value.h"

#include <algorithm>
#include <limits>
#include <string>

namespace Quillmere::Responsive {

namespace {

int32_t clamp(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

Paddings::Paddings(JSON::Value const& json)
{
    if (json.isInteger()) {
        _left = _right = _top = _bottom = clamp(json.numeric());
    } else if (json.isObject()) {
        _left = clamp(json.get("left").numeric());
        _right = clamp(json.get("right").numeric());
        _top = clamp(json.get("top").numeric());
        _bottom = clamp(json.get("bottom").numeric());
    }
}

Paddings::Paddings(int32_t left, int32_t right, int32_t top, int32_t bottom)
    : _left(clamp(left)), _right(clamp(right)), _top(clamp(top)), _bottom(clamp(bottom))
{
}

int32_t Paddings::inside(int32_t width) const
{
    return clamp(int64_t{width} - _left - _right);
}

void Paddings::css(Html::Dom::Element& element) const
{
    element.css("padding-left", std::to_string(_left) + "px");
    element.css("padding-right", std::to_string(_right) + "px");
    element.css("padding-top", std::to_string(_top) + "px");
    element.css("padding-bottom", std::to_string(_bottom) + "px");
}

} // namespace Quillmere::Responsive
