#pragma once

#include "json/value.h"
#include "responsive/version.h"

// The font of a document, a block or a link, read from a "font" object
// ("family", "color", "lineHeight" or "line-height", "weight", "style",
// "size") and written as inline CSS. Documents of version 17 and lower get
// default family, colour and line height, and never a weight or style.
//
// Shares the "font" object (no copy) and keeps the version number.
// Immutable; intentionally copyable. One thread at a time, like every JSON
// value.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class Font {
public:
    // `font` may be null (no "font" member).
    Font(Version const& version, JSON::Value const& font) : _font(font), _version(version) {}
    Font(Font const&) = default;
    Font& operator=(Font const&) = default;
    virtual ~Font() = default;

    // Sets, each only when it has a value and in this order, "font-family",
    // "color", "line-height", "font-weight", "font-style" and "font-size".
    // Values are used as text (a number 14 is written 14, without a unit).
    void css(Html::Dom::Element& element) const;

    // The "font" object as read (shared; may be null).
    JSON::Value const& json() const { return _font; }

private:
    JSON::Value _font;
    Version _version;
};

} // namespace Quillmere::Responsive
