#pragma once

#include "html/url.h"
#include "responsive/platforms/base.h"

#include <string>

// LinkedIn ("linkedin"): shares through the article-sharing page, follows
// under the member-profile prefix. No settings of its own.
//
// Immutable; see base.h for ownership and threads.

namespace Quillmere::Responsive::Platform {

class LinkedIn : public Base {
public:
    LinkedIn(Version const& version, char const* name, JSON::Value const& settings);

    // "LinkedIn".
    char const* alt() const override { return "LinkedIn"; }

    // The sharing page with "mini" = "true", "url" (the page), "title" (the
    // page's title) and "summary" (`text`), the last two only when not
    // empty.
    std::string share(LinkContainer const& container, std::string const& text,
                      Karvolin::Data const* data) const override;

    // The identifier's member profile; the identifier is appended unchanged.
    std::string follow(Karvolin::Data const* data) const override;

private:
    Html::Url _sharing;
};

} // namespace Quillmere::Responsive::Platform
