/*
 * Builds LinkedIn links: share() adds its parameters to a copy of the address stored at
 * construction, and follow() passes the member prefix to profile().
 */
#include "responsive/platforms/linkedin.h"

#include "responsive/platforms/serviceaddresses.h"

namespace Quillmere::Responsive::Platform {

LinkedIn::LinkedIn(Version const& version, char const* name, JSON::Value const& settings)
    : Base(version, name, settings), _sharing(addresses().linkedin.share)
{
}

std::string LinkedIn::share(LinkContainer const& container, std::string const& text, Karvolin::Data const*) const
{
    Html::Url url(_sharing);
    set(url, "mini", "true");
    set(url, "url", page(container));
    // Kept in a local so that the test and the parameter use one and the same title.
    std::string const heading = title(container);
    if (!heading.empty()) set(url, "title", heading);
    if (!text.empty()) set(url, "summary", text);
    return url.str();
}

std::string LinkedIn::follow(Karvolin::Data const* data) const
{
    return profile(data, addresses().linkedin.profile, '\0');
}

} // namespace Quillmere::Responsive::Platform
