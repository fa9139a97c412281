/*
 * Builds Google+ links: share() sets the page on a copy of the address stored at construction, and
 * follow() passes profile() the prefix with '+' as the leading character to drop.
 */
#include "responsive/platforms/googleplus.h"

#include "responsive/platforms/serviceaddresses.h"

namespace Quillmere::Responsive::Platform {

GooglePlus::GooglePlus(Version const& version, char const* name, JSON::Value const& settings)
    : Base(version, name, settings), _sharing(addresses().googleplus.share)
{
}

std::string GooglePlus::share(LinkContainer const& container, std::string const&, Karvolin::Data const*) const
{
    Html::Url url(_sharing);
    set(url, "url", page(container));
    return url.str();
}

std::string GooglePlus::follow(Karvolin::Data const* data) const
{
    return profile(data, addresses().googleplus.profile, '+');
}

} // namespace Quillmere::Responsive::Platform
