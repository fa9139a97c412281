#pragma once

#include "responsive/blocks/sociallink.h"

// The link of one platform of a share block: the platform's share request
// for the page in the block's link container, sharing the block's
// description rendered for the link's data.
//
// Its attributes are the container's attributes with the platform's
// attributes set over them (a platform attribute wins over a container
// attribute of the same name); a deep copy, never the document's own
// object. See sociallink.h for ownership and threads.

namespace Quillmere::Responsive {

class LinkContainer;
class Template;

class ShareLink : public SocialLink {
public:
    // REQUIRES: none of the pointers is null; all outlive the link.
    ShareLink(Template const* description, LinkContainer const* container, Platform::Base const* platform);

    // A copy of `other` for `data`, reading the page from `container` (the
    // copied block's). REQUIRES: container is not null and outlives the link.
    ShareLink(ShareLink const& other, LinkContainer const* container, Karvolin::Data const* data);

    // The fixed address, or the platform's share address computed anew
    // (the dummy platform's is empty).
    char const* url() const override;

    // Fixes the address.
    using SocialLink::url;

    LinkContainer const& container() const { return *_container; }

private:
    LinkContainer const* _container;
    Template const* _description;
};

} // namespace Quillmere::Responsive
