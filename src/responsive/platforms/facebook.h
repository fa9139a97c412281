#pragma once

#include "html/url.h"
#include "responsive/platforms/base.h"

#include <string>

// Facebook ("facebook"): shares through the feed dialog, follows under the
// page prefix. Reads "appid" and "redirect_uri" (strings, else empty); the
// dialog needs both together, so unless both are given the deployment's
// default application and redirect address are used.
//
// Immutable; see base.h for ownership and threads.

namespace Quillmere::Responsive::Platform {

class Facebook : public Base {
public:
    Facebook(Version const& version, char const* name, JSON::Value const& settings);

    // "Facebook".
    char const* alt() const override { return "Facebook"; }

    // The feed dialog with "display" = "popup", "link" (the page), "app_id",
    // "redirect_uri", "caption" (the page's title) and "description"
    // (`text`), the last two only when not empty.
    std::string share(LinkContainer const& container, std::string const& text,
                      Karvolin::Data const* data) const override;

    // The identifier's page; the identifier is appended unchanged.
    std::string follow(Karvolin::Data const* data) const override;

    std::string const& application() const { return _application; }
    std::string const& redirect() const { return _redirect; }

private:
    std::string _application;
    std::string _redirect;
    Html::Url _dialog;
};

} // namespace Quillmere::Responsive::Platform
