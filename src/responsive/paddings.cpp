#include "responsive/paddings.h"

#include "html/element.h"
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace Quillmere::Responsive {

namespace {

int32_t clamp(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// A side as CSS: its number followed by "px".
std::string pixels(int32_t value)
{
    char text[16];
    char* const end = std::to_chars(text, text + sizeof(text) - 2, value).ptr;
    end[0] = 'p';
    end[1] = 'x';
    return std::string(text, end + 2);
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
    // Every block writes its paddings and margins: the names are made once,
    // and each value is written in place rather than joined from parts.
    static std::string const names[] = {"padding-left", "padding-right", "padding-top", "padding-bottom"};
    int32_t const sides[] = {_left, _right, _top, _bottom};
    for (size_t side = 0; side < 4; ++side) element.css(names[side], pixels(sides[side]));
}

} // namespace Quillmere::Responsive
