#pragma once

#include "responsive/platforms/videoprovider.h"

#include "karvolin/boundedregex.h"

// Vimeo ("vimeo"), 640 by 360 pixels. Accepts, as the whole address, with
// an optional "http://" or "https://": [www.]vimeo.com/, optionally
// "channels/" name "/" or "groups/" name "/videos/", then the identifier
// (decimal digits) and nothing after it. A name is one or more characters
// from "A" to "z" in ASCII. See videoprovider.h for threads.

namespace Quillmere::Responsive {

class Vimeo : public VideoProvider {
public:
    Vimeo();

    // Throws "Video: This is not a Vimeo video" for any other address.
    // The address is matched under the bounds of karvolin/boundedregex.h:
    // their failures and the request's budget running out throw as well.
    VideoThumbnail parse(std::string const& address) const override;

    // The player address and the identifier.
    std::string embed(std::string const& identifier) const override;

    unsigned long width() const override { return 640; }
    unsigned long height() const override { return 360; }

private:
    Karvolin::BoundedRegex _address;
};

} // namespace Quillmere::Responsive
