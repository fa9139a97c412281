/*
 * Tries the providers in the order the constructor adds them and returns the first thumbnail. A
 * provider refuses by throwing std::runtime_error, which parse() turns into a try of the next one.
 */
#include "responsive/platforms/videoproviders.h"

#include "responsive/platforms/vimeo.h"
#include "responsive/platforms/youtube.h"

#include <stdexcept>

namespace Quillmere::Responsive {

VideoProviders::VideoProviders()
{
    push_back(std::make_shared<YouTube const>());
    push_back(std::make_shared<Vimeo const>());
}

std::optional<VideoThumbnail> VideoProviders::parse(std::string const& address) const
{
    for (auto const& provider : *this) {
        try {
            return provider->parse(address);
        } catch (std::runtime_error const&) {
            // Not this provider's address (or one too complex to match).
        }
    }
    return std::nullopt;
}

VideoProviders const& VideoProviders::instance()
{
    // A local static is built once even when several threads arrive together.
    static VideoProviders const providers;
    return providers;
}

} // namespace Quillmere::Responsive
