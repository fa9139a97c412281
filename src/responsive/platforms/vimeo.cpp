#include "responsive/platforms/vimeo.h"

#include <stdexcept>

namespace Quillmere::Responsive {

Vimeo::Vimeo()
    : VideoProvider("vimeo"),
      _address(R"((?:https?://)?(?:www\.)?vimeo\.com/(?:channels/[A-z]+/|groups/[A-z]+/videos/)?([0-9]+))")
{
}

VideoThumbnail Vimeo::parse(std::string const& address) const
{
    boost::smatch match;
    if (boost::regex_match(address, match, _address)) return thumbnail(match[1].str());
    throw std::runtime_error("Video: This is not a Vimeo video");
}

std::string Vimeo::embed(std::string const& identifier) const
{
    return "https://player.vimeo.com/video/" + identifier;
}

} // namespace Quillmere::Responsive
