#pragma once

#include "html/url.h"
#include "responsive/platforms/base.h"

#include <string>

// Twitter ("twitter", and "twitter2" with another icon): shares through the
// tweet composer, follows under the profile prefix (one leading "@" of the
// identifier dropped). Reads from its settings:
//
//   "via"        template of the account to credit (a string, else empty)
//   "hashtags"   a string as it is, or an array whose strings are joined
//                with "," (other elements skipped); else empty
//
// Immutable; see base.h for ownership and threads.

namespace Quillmere::Responsive::Platform {

class Twitter : public Base {
public:
    Twitter(Version const& version, char const* name, JSON::Value const& settings);

    // "Twitter".
    char const* alt() const override { return "Twitter"; }

    // The composer with "url" (the page), "via" (rendered for `data`;
    // present whenever its source is not empty), "text" and "hashtags"
    // (each only when not empty).
    std::string share(LinkContainer const& container, std::string const& text,
                      Karvolin::Data const* data) const override;

    // The identifier's profile; "@name" and "name" give the same address.
    std::string follow(Karvolin::Data const* data) const override;

    Template const& via() const { return _via; }
    std::string const& hashtags() const { return _hashtags; }

private:
    Template _via;
    std::string _hashtags;
    Html::Url _composer;
};

} // namespace Quillmere::Responsive::Platform
