/*
 * Turns a video identifier into a thumbnail for the concrete providers' parse() methods.
 */
#include "responsive/platforms/videoprovider.h"

#include "responsive/platforms/serviceaddresses.h"

#include <utility>

namespace Quillmere::Responsive {

VideoThumbnail VideoProvider::thumbnail(std::string identifier) const
{
    std::string address = ServiceAddresses::current()->thumbnails;
    address.append(_name).append("/").append(identifier);
    // The identifier is moved only now, after the address has been built from it.
    return VideoThumbnail(this, std::move(identifier), std::move(address));
}

} // namespace Quillmere::Responsive
