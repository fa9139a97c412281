#include "responsive/jsonimage.h"

namespace Quillmere::Responsive {

char const* JsonImage::attribute(char const* name) const
{
    // The member stays inside the object after the lookup handle goes, and
    // so does the text it hands out.
    char const* text = _data.get(name).c_str();
    return text != nullptr ? text : "";
}

void JsonImage::attribute(char const* name, char const* value)
{
    _data.set(name, value != nullptr ? JSON::Value(value) : JSON::Value());
    touch();
}

void JsonImage::removeAttribute(char const* name)
{
    _data.remove(name);
    touch();
}

} // namespace Quillmere::Responsive
