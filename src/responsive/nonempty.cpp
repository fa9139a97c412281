/*
 * Filters out empty members while building a JSON object.
 */
#include "responsive/nonempty.h"

namespace Quillmere::Responsive {

void NonEmpty::object()
{
    if (!isObject()) static_cast<JSON::Value&>(*this) = JSON::Value::newObject();
}

bool NonEmpty::set(char const* name, std::string const& value)
{
    // Runs before the check, so even a refused value leaves an object.
    object();
    if (value.empty()) return false;
    // Qualified, since an unqualified call would pick this class's overloads.
    JSON::Value::set(name, JSON::Value(value));
    return true;
}

bool NonEmpty::set(char const* name, JSON::Value const& value)
{
    object();
    if (value.isNull() || value.size() == 0) return false;
    JSON::Value::set(name, value);
    return true;
}

} // namespace Quillmere::Responsive
