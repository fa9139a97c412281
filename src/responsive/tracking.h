#pragma once

#include "json/value.h"

// The tracking settings of a document, the member "tracking": a 1 by 1
// pixel image at the end of the HTML body, loaded from an address the
// sender chooses.
//
//   "pixel"  the address of the image; a string, or any other non-null
//            value, whose JSON text is used
//   "force"  by the JSON truth rule (any string, a number whose integer
//            part is not 0, true): add the pixel also when the document has
//            images
//
// Whether the pixel is written is the HTML creation's choice; store()
// writes it.
//
// Ownership: shares the JSON value. Immutable once made; shared by a
// document and its copies. One thread at a time (JSON values are not
// thread-safe). Not copyable: shared through std::shared_ptr.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class Tracking {
public:
    // Keeps the "tracking" value (null when the document has none).
    explicit Tracking(JSON::Value const& json) : _json(json) {}
    Tracking(Tracking const&) = delete;
    Tracking& operator=(Tracking const&) = delete;
    virtual ~Tracking() = default;

    // The value as kept.
    JSON::Value const& json() const { return _json; }

    // Whether the pixel is to be added also when the document has images.
    bool force() const;

    // Appends the pixel as the last child of `body`: an "img" with, in this
    // order, "src" the pixel address, "width" "1", "height" "1" and "alt"
    // empty. Nothing without a pixel (missing, null or the empty text).
    void store(Html::Dom::Element& body) const;

private:
    JSON::Value _json;
};

} // namespace Quillmere::Responsive
