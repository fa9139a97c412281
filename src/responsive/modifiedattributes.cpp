/*
 * Builds the difference on a fresh empty object, so neither input is written to.
 */
#include "responsive/modifiedattributes.h"

namespace Quillmere::Responsive {

ModifiedAttributes::ModifiedAttributes(JSON::Value const& reference, JSON::Value const& changed)
    : JSON::Value(JSON::Value::newObject())
{
    bool const compare = reference.isObject();
    changed.members([&](char const* name, JSON::Value const& value) {
        // Reference {a:1, b:2} and changed {a:1, b:3} leave {b:3}.
        if (compare && reference.contains(name) && reference.get(name).equals(value)) return;
        set(name, value);
    });
}

} // namespace Quillmere::Responsive
