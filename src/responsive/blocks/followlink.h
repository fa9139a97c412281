#pragma once

#include "responsive/blocks/sociallink.h"

// The link of one platform of a follow block: the platform's profile
// address for its identifier, rendered for the link's data.
//
// The links of a block as read hold the platform's attribute object itself
// (or a new empty object when it has none); they are never written, as
// every modification works on a copy, whose attributes are a deep copy.
// See sociallink.h for ownership and threads.

namespace Quillmere::Responsive {

class FollowLink : public SocialLink {
public:
    // REQUIRES: platform is not null and outlives the link.
    explicit FollowLink(Platform::Base const* platform);

    // A copy of `other` for `data`.
    FollowLink(FollowLink const& other, Karvolin::Data const* data);

    // The fixed address, or the platform's profile address computed anew.
    char const* url() const override;

    // Fixes the address.
    using SocialLink::url;
};

} // namespace Quillmere::Responsive
