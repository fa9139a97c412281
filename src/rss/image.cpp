/*
 * Copies a picture's type, address and size out of one element, choosing the size attribute by the
 * kind of element.
 */
#include "rss/image.h"

#include "rss/internal.h"

namespace Quillmere::RSS {

using Internal::media;
using Internal::named;
using Internal::number;

Image::Image(XML::Node const& element)
{
    xmlNode const* node = element.node();
    if (node == nullptr) return;
    char const* sizeName = nullptr;
    // Any namespace passes here; Item hands over only enclosures without one.
    if (named(node, "enclosure")) sizeName = "length";
    else if (named(node, "content") && media(node)) sizeName = "fileSize";
    else return;
    type = element["type"];
    url = element["url"];
    size = number(element[sizeName]);
}

} // namespace Quillmere::RSS
