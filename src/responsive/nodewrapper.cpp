/*
 * Swaps the inside of a conditional comment, keeping its markers.
 */
#include "responsive/nodewrapper.h"

#include <cstring>

namespace Quillmere::Responsive::HyperText {

void NodeWrapper::replaceMSContent(std::string const& html) const
{
    std::string const text = content();
    size_t const close = text.find(closeMarker);
    std::string const tail = close == std::string::npos ? std::string() : text.substr(close);
    size_t const open = text.rfind(openMarker);
    // With "[if mso]>old<![endif]" the head is "[if mso]>" and the tail "<![endif]".
    std::string const head = open == std::string::npos ? std::string() : text.substr(0, open + std::strlen(openMarker));
    content(head + html + tail);
}

} // namespace Quillmere::Responsive::HyperText
