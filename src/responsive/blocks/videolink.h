#pragma once

#include "responsive/containerlink.h"
#include "responsive/template.h"

#include <memory>
#include <string>

// The link of a video block as a link modifier sees it: the block's link
// container (containerlink.h), whose address, when the container has none,
// is the video's own address. So the address of a video without a link of
// its own is rewritten like any other link, and the rewritten address
// becomes the container's finished address.
//
// Ownership: shares the container; refers to the block's address template
// and its personalisation data, which outlive it. Lives on the stack of the
// block's modifyLink; one thread. Not copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class VideoLink : public ContainerLink {
public:
    // REQUIRES: container is not null; address (and data, when given)
    // outlive the link.
    VideoLink(std::shared_ptr<LinkContainer const> container, Template const& address, Karvolin::Data const* data);

    // The container's "href" when not empty; else the video address
    // rendered leniently with the data (rendered once, then kept).
    char const* url() const override;

    // Writes the container's address (on its writable copy).
    using ContainerLink::url;

private:
    Template const& _address;
    Karvolin::Data const* _data;
    mutable std::string _cached;
};

} // namespace Quillmere::Responsive
