#pragma once

#include <string>

// One recognised video: its provider, its identifier and the address at
// which the thumbnail service answers a still picture of it (the service's
// base address, the provider's name, "/" and the identifier). Sizes keep
// the provider's aspect ratio and are never larger than its natural size.
//
// Refers to its provider, which lives for the whole process. A plain value;
// intentionally copyable; safe to read from several threads.

namespace Quillmere::Responsive {

class VideoProvider;

class VideoThumbnail {
public:
    // REQUIRES: provider is not null.
    VideoThumbnail(VideoProvider const* provider, std::string identifier, std::string address)
        : _provider(provider), _identifier(std::move(identifier)), _address(std::move(address))
    {
    }
    VideoThumbnail(VideoThumbnail const&) = default;
    VideoThumbnail& operator=(VideoThumbnail const&) = default;
    virtual ~VideoThumbnail() = default;

    // The player's address for the video.
    std::string embed() const;

    // The provider's natural width, at most `max`.
    unsigned long width(unsigned long max) const;

    // The provider's natural height, scaled down (truncating) in proportion
    // when the natural width is more than `max`.
    unsigned long height(unsigned long max) const;

    VideoProvider const& provider() const { return *_provider; }
    std::string const& identifier() const { return _identifier; }
    std::string const& address() const { return _address; }

private:
    VideoProvider const* _provider;
    std::string _identifier;
    std::string _address;
};

} // namespace Quillmere::Responsive
