/*
 * Finds a setting under either spelling; a "backgroundColor" holding null still hides
 * "background-color", and anything but an object gives null.
 */
#include "responsive/camelcase.h"

#include "responsive/traincase.h"

namespace Quillmere::Responsive {

JSON::Value CamelCase::get(char const* name) const
{
    if (!_object.isObject()) return JSON::Value();
    if (_object.contains(name)) return _object.get(name);
    // The temporary name lives until the lookup has returned.
    return _object.get(TrainCase(name).c_str());
}

JSON::Value CamelCase::get(char const* name, char const* hyphenated) const
{
    if (!_object.isObject()) return JSON::Value();
    if (_object.contains(name)) return _object.get(name);
    return _object.get(hyphenated);
}

} // namespace Quillmere::Responsive
