/*
 * Answers with the container's address, or with the rendered video address while the container's
 * is null or empty; an address written to the container takes over from then on.
 */
#include "responsive/blocks/videolink.h"

#include <utility>

namespace Quillmere::Responsive {

VideoLink::VideoLink(std::shared_ptr<LinkContainer const> container, Template const& address,
                     Karvolin::Data const* data)
    : ContainerLink(std::move(container)), _address(address), _data(data)
{
}

char const* VideoLink::url() const
{
    char const* const href = ContainerLink::url();
    if (href != nullptr && *href != '\0') return href;
    if (_cached.empty()) _cached = _address.process(_data, true);
    return _cached.c_str();
}

} // namespace Quillmere::Responsive
