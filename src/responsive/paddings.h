#pragma once

#include <cstdint>

// Four distances in pixels around a block (its "margin" or its "padding"):
// one integer for all four sides, or an object with "left", "right", "top"
// and "bottom". Values are never negative (a negative value becomes 0) and
// stay within 32 bits (a larger one becomes the largest 32-bit number).
//
// A plain value; immutable; intentionally copyable.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class Paddings {
public:
    // All four sides 0.
    Paddings() = default;

    // An integer JSON value (not a fraction) sets all four sides; an object
    // sets each side from its member read as a number (a boolean 0 or 1, a
    // fraction cut toward zero, a string as a decimal number); a missing
    // member and every other value give 0.
    explicit Paddings(JSON::Value const& json);

    // The four sides as given (a negative side becomes 0).
    Paddings(int32_t left, int32_t right, int32_t top, int32_t bottom);

    Paddings(Paddings const&) = default;
    Paddings& operator=(Paddings const&) = default;
    virtual ~Paddings() = default;

    int32_t left() const { return _left; }
    int32_t right() const { return _right; }
    int32_t top() const { return _top; }
    int32_t bottom() const { return _bottom; }

    // What is left of `width` between the left and the right side; never
    // below 0.
    int32_t inside(int32_t width) const;

    // Sets "padding-left", "padding-right", "padding-top" and
    // "padding-bottom", in that order, each as the number followed by "px",
    // also when it is 0.
    void css(Html::Dom::Element& element) const;

private:
    int32_t _left = 0;
    int32_t _right = 0;
    int32_t _top = 0;
    int32_t _bottom = 0;
};

} // namespace Quillmere::Responsive
