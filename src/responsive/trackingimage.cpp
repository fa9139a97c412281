#include "responsive/trackingimage.h"

#include <cstring>

namespace Quillmere::Responsive {

namespace {

char const* member(char const* name)
{
    return std::strcmp(name, "src") == 0 ? "pixel" : name;
}

} // namespace

char const* TrackingImage::attribute(char const* name) const
{
    return JsonImage::attribute(member(name));
}

void TrackingImage::attribute(char const* name, char const* value)
{
    JsonImage::attribute(member(name), value);
}

} // namespace Quillmere::Responsive
