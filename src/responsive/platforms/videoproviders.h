#pragma once

#include "responsive/platforms/videoprovider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The video services a video block accepts, in the order they are tried:
// YouTube, then Vimeo.
//
// instance() is built on first use and read-only afterwards; it may be read
// from several threads. Not copyable.

namespace Quillmere::Responsive {

class VideoProviders : public std::vector<std::shared_ptr<VideoProvider const>> {
public:
    VideoProviders();
    VideoProviders(VideoProviders const&) = delete;
    VideoProviders& operator=(VideoProviders const&) = delete;
    virtual ~VideoProviders() = default;

    // The thumbnail of the first provider that accepts `address`; none when
    // no provider does (their refusals are dropped).
    std::optional<VideoThumbnail> parse(std::string const& address) const;

    // The process-wide list.
    static VideoProviders const& instance();
};

} // namespace Quillmere::Responsive
