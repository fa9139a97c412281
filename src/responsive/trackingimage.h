#pragma once

#include "responsive/jsonimage.h"

// The document's tracking pixel as an image, over the JSON of the tracking
// settings: the attribute "src" is the member "pixel"; every other attribute
// is the member of its own name, read and written as JsonImage does.
//
// The creator hands in a deep copy of the settings, so writes never touch
// the document; when modified() is set afterwards, the copy becomes the new
// settings. Removing "src" deletes a member called "src" and leaves "pixel"
// in place (still marking the image modified).
//
// One thread. Not copyable.

namespace Quillmere::Responsive {

class TrackingImage : public JsonImage {
public:
    // Shares the object of `settings`.
    explicit TrackingImage(JSON::Value const& settings) : JsonImage(settings) {}

    // "src" reads the member "pixel"; other names read their own member.
    char const* attribute(char const* name) const override;

    // "src" writes the member "pixel"; other names write their own member.
    void attribute(char const* name, char const* value) override;
};

} // namespace Quillmere::Responsive
