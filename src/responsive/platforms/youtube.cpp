#include "responsive/platforms/youtube.h"

#include <stdexcept>

namespace Quillmere::Responsive {

YouTube::YouTube()
    : VideoProvider("youtube"),
      _long(R"((?:https?://)?(?:www\.)?(?:youtube\.com|youtube-nocookie\.com)/(?:watch\?v=|v/|e/|embed/))"
            R"(([A-Za-z0-9_-]{11})(?:[?&/].*)?)"),
      _short(R"((?:https?://)?youtu\.be/([A-Za-z0-9_-]{11})(?:[?&/].*)?)")
{
}

VideoThumbnail YouTube::parse(std::string const& address) const
{
    boost::smatch match;
    if (boost::regex_match(address, match, _long) || boost::regex_match(address, match, _short))
        return thumbnail(match[1].str());
    throw std::runtime_error("Video: This is not a YouTube video");
}

std::string YouTube::embed(std::string const& identifier) const
{
    return "https://www.youtube.com/embed/" + identifier;
}

} // namespace Quillmere::Responsive
