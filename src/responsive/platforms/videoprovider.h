#pragma once

#include "responsive/platforms/videothumbnail.h"

#include <string>

// A video service whose addresses a video block accepts: it recognises a
// video address and takes the video's identifier out of it, and knows the
// address of its player and the player's natural size.
//
// Providers are immutable and live for the whole process (videoproviders.h);
// their operations may be called from several threads at once. Not
// copyable.

namespace Quillmere::Responsive {

class VideoProvider {
public:
    // REQUIRES: name is a text that lives as long as the provider.
    explicit VideoProvider(char const* name) : _name(name) {}
    VideoProvider(VideoProvider const&) = delete;
    VideoProvider& operator=(VideoProvider const&) = delete;
    virtual ~VideoProvider() = default;

    // The thumbnail of the video at `address` (the whole address must be
    // one of the provider's forms). Throws std::runtime_error with the
    // provider's refusal when it is not.
    virtual VideoThumbnail parse(std::string const& address) const = 0;

    // The address of the player for the video `identifier`.
    virtual std::string embed(std::string const& identifier) const = 0;

    // The player's natural size in pixels.
    virtual unsigned long width() const = 0;
    virtual unsigned long height() const = 0;

    // "youtube" or "vimeo": the thumbnail service's name for the provider.
    char const* name() const { return _name; }

protected:
    // The thumbnail of this provider's video `identifier`, at the thumbnail
    // service in force.
    VideoThumbnail thumbnail(std::string identifier) const;

private:
    char const* _name;
};

} // namespace Quillmere::Responsive
