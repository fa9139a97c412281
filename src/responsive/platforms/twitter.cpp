/*
 * Builds Twitter links. The constructor reads the settings once, reducing the hashtags to a single
 * string and keeping the account as a template. share() renders that template for the data of each
 * call and adds the result to a copy of the composer address; follow() leaves the work to
 * profile(), with '@' as the leading character to drop.
 */
#include "responsive/platforms/twitter.h"

#include "responsive/platforms/serviceaddresses.h"

namespace Quillmere::Responsive::Platform {

namespace {

std::string hashtagsOf(JSON::Value const& value)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    std::string result;
    if (!value.isArray()) return result;
    for (size_t i = 0, count = value.size(); i < count; ++i) {
        JSON::Value const tag = value.element(i);
        if (!tag.isString()) continue;
        // Testing the result and not the index avoids a leading comma after skipped elements: 5,
        // "a", "b" gives "a,b".
        if (!result.empty()) result += ',';
        result.append(tag.c_str(), tag.size());
    }
    return result;
}

} // namespace

Twitter::Twitter(Version const& version, char const* name, JSON::Value const& settings)
    : Base(version, name, settings),
      _via(version, settings.get("via")),
      _hashtags(hashtagsOf(settings.get("hashtags"))),
      _composer(addresses().twitter.share)
{
}

std::string Twitter::share(LinkContainer const& container, std::string const& text, Karvolin::Data const* data) const
{
    Html::Url url(_composer);
    set(url, "url", page(container));
    // An account that renders empty still says "via": the source asked for it.
    if (!_via.source().empty()) set(url, "via", _via.process(data, true));
    if (!text.empty()) set(url, "text", text);
    if (!_hashtags.empty()) set(url, "hashtags", _hashtags);
    return url.str();
}

std::string Twitter::follow(Karvolin::Data const* data) const
{
    return profile(data, addresses().twitter.profile, '@');
}

} // namespace Quillmere::Responsive::Platform
