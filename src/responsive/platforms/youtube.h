#pragma once

#include "responsive/platforms/videoprovider.h"

#include "karvolin/boundedregex.h"

// YouTube ("youtube"), 480 by 360 pixels. Accepts, as the whole address,
// with an optional "http://" or "https://":
//
//   long form    [www.]youtube.com or [www.]youtube-nocookie.com, "/", one
//                of "watch?v=", "v/", "e/", "embed/", the identifier, and
//                optionally "?", "&" or "/" followed by anything
//   short form   youtu.be/ the identifier, then the same optional tail
//
// The identifier is 11 letters, digits, "_" or "-". The long form is tried
// first. See videoprovider.h for threads.

namespace Quillmere::Responsive {

class YouTube : public VideoProvider {
public:
    YouTube();

    // Throws "Video: This is not a YouTube video" for any other address.
    // The address is matched under the bounds of karvolin/boundedregex.h:
    // their failures and the request's budget running out throw as well.
    VideoThumbnail parse(std::string const& address) const override;

    // The embed address and the identifier.
    std::string embed(std::string const& identifier) const override;

    unsigned long width() const override { return 480; }
    unsigned long height() const override { return 360; }

private:
    Karvolin::BoundedRegex _long;
    Karvolin::BoundedRegex _short;
};

} // namespace Quillmere::Responsive
