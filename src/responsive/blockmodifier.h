#pragma once

#include "json/value.h"
#include "responsive/modifier.h"

// A modifier that replaces whole elements: it is shown an element's JSON and
// answers the JSON of the element that takes its place (which may be the
// same JSON unchanged). See modifier.h.

namespace Quillmere::Responsive {

class BlockModifier : public virtual Modifier {
public:
    bool isBlockModifier() const override { return true; }

    // The JSON of the element that replaces the element read from `json`.
    // The given value is the element's own JSON: copy it before editing.
    virtual JSON::Value replaceBlock(JSON::Value const& json) = 0;
};

} // namespace Quillmere::Responsive
