/*
 * Decides whether a link may be rewritten, testing for null before reading the first character.
 */
#include "responsive/link.h"

#include <cstring>

namespace Quillmere::Responsive {

Link::operator bool() const
{
    char const* address = _impl->url();
    if (address == nullptr || address[0] == '\0' || address[0] == '#') return false;
    return std::strncmp(address, "mailto:", 7) != 0;
}

} // namespace Quillmere::Responsive
