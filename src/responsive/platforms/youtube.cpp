#include "responsive/platforms/youtube.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Quillmere::Responsive {

YouTube::YouTube()
    : VideoProvider("youtube"),
      _long(R"((?:https?://)?(?:www\.)?(?:youtube\.com|youtube-nocookie\.com)/(?:watch\?v=|v/|e/|embed/))"
            R"(([A-Za-z0-9_-]{11})(?:[?&/].*)?)",
            Karvolin::BoundedRegex::fixed),
      _short(R"((?:https?://)?youtu\.be/([A-Za-z0-9_-]{11})(?:[?&/].*)?)", Karvolin::BoundedRegex::fixed)
{
}

VideoThumbnail YouTube::parse(std::string const& address) const
{
    // The address comes from the document: its matching is charged to the
    // request's budget, whose running out passes through as a refusal does.
    std::vector<std::string> groups;
    if (_long.match(address, groups) || _short.match(address, groups)) return thumbnail(groups[1]);
    throw std::runtime_error("Video: This is not a YouTube video");
}

std::string YouTube::embed(std::string const& identifier) const
{
    return "https://www.youtube.com/embed/" + identifier;
}

} // namespace Quillmere::Responsive
