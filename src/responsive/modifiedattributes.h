#pragma once

#include "json/value.h"

// The difference between two attribute objects: a new JSON object holding
// exactly the members of `changed` that `reference` lacks or holds with
// another value, in the order of `changed`. The values are shared with
// `changed`, not copied.
//
// Built once by the constructor and used as a plain JSON value afterwards.
// One thread, like every JSON value; intentionally copyable (copies share).

namespace Quillmere::Responsive {

class ModifiedAttributes : public JSON::Value {
public:
    // A null reference (or one that is no object) keeps every member of
    // changed; a changed value that is no object gives an empty object.
    ModifiedAttributes(JSON::Value const& reference, JSON::Value const& changed);
    ModifiedAttributes(ModifiedAttributes const&) = default;
    ModifiedAttributes& operator=(ModifiedAttributes const&) = default;
    ~ModifiedAttributes() override = default;
};

} // namespace Quillmere::Responsive
