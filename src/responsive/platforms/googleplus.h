#pragma once

#include "html/url.h"
#include "responsive/platforms/base.h"

#include <string>

// Google+ ("googleplus"): shares the page address alone, follows under the
// profile prefix (one leading "+" of the identifier dropped). No settings
// of its own.
//
// Immutable; see base.h for ownership and threads.

namespace Quillmere::Responsive::Platform {

class GooglePlus : public Base {
public:
    GooglePlus(Version const& version, char const* name, JSON::Value const& settings);

    // "Google+".
    char const* alt() const override { return "Google+"; }

    // The share page with "url" (the page); text and title are not used.
    std::string share(LinkContainer const& container, std::string const& text,
                      Karvolin::Data const* data) const override;

    // The identifier's profile; "+name" and "name" give the same address.
    std::string follow(Karvolin::Data const* data) const override;

private:
    Html::Url _sharing;
};

} // namespace Quillmere::Responsive::Platform
