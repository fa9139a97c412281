#pragma once

#include "json/value.h"

// The background colour of a document, its content area, a column or a
// block, read from the object that holds it: "background" {"color"}, else
// "backgroundColor", else "background-color".
//
// Shares the object (no copy) and reads it when asked, so it is cheap to
// copy. Texts it answers point into that object and stay valid while this
// Background lives and nobody edits the object. Immutable; intentionally
// copyable. One thread at a time, like every JSON value.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class Background {
public:
    explicit Background(JSON::Value const& object) : _object(object) {}
    Background(Background const&) = default;
    Background& operator=(Background const&) = default;
    virtual ~Background() = default;

    // The colour as text (a non-string value as its JSON text): from a
    // "background" object with a non-null "color", else from the camelCase
    // lookup of "backgroundColor"; null when neither gives one. A
    // "background" that is a string is not read.
    char const* color() const;

    // Sets the CSS property "background-color" when there is a colour.
    void css(Html::Dom::Element& element) const;

private:
    JSON::Value _object;
};

} // namespace Quillmere::Responsive
