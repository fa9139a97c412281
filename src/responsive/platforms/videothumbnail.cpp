#include "responsive/platforms/videothumbnail.h"

#include "responsive/platforms/videoprovider.h"

namespace Quillmere::Responsive {

std::string VideoThumbnail::embed() const
{
    return _provider->embed(_identifier);
}

unsigned long VideoThumbnail::width(unsigned long max) const
{
    unsigned long const natural = _provider->width();
    return natural < max ? natural : max;
}

unsigned long VideoThumbnail::height(unsigned long max) const
{
    unsigned long const width = _provider->width();
    unsigned long const height = _provider->height();
    // The natural sizes are a few hundred pixels: no product overflows.
    return width > max ? height * max / width : height;
}

} // namespace Quillmere::Responsive
