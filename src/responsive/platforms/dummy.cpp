/*
 * Gives no share link, and passes profile() an empty prefix and no leading character to drop.
 */
#include "responsive/platforms/dummy.h"

namespace Quillmere::Responsive::Platform {

std::string Dummy::share(LinkContainer const&, std::string const&, Karvolin::Data const*) const
{
    return {};
}

std::string Dummy::follow(Karvolin::Data const* data) const
{
    return profile(data, std::string(), '\0');
}

} // namespace Quillmere::Responsive::Platform
