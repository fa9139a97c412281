/*
 * Recognises Vimeo addresses with one pattern and passes the numeric identifier it captures to the
 * base class's thumbnail().
 */
#include "responsive/platforms/vimeo.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Quillmere::Responsive {

Vimeo::Vimeo()
    : VideoProvider("vimeo"),
      _address(R"((?:https?://)?(?:www\.)?vimeo\.com/(?:channels/[A-z]+/|groups/[A-z]+/videos/)?([0-9]+))",
               Karvolin::BoundedRegex::fixed)
{
}

VideoThumbnail Vimeo::parse(std::string const& address) const
{
    // Charged to the request's budget, as YouTube's addresses are.
    std::vector<std::string> groups;
    // Group 1 is the digits, the only part the pattern captures: an address ending in "/76" gives
    // "76".
    if (_address.match(address, groups)) return thumbnail(groups[1]);
    throw std::runtime_error("Video: This is not a Vimeo video");
}

std::string Vimeo::embed(std::string const& identifier) const
{
    return "https://player.vimeo.com/video/" + identifier;
}

} // namespace Quillmere::Responsive
