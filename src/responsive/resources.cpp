#include "responsive/resources.h"

#include "html/url.h"
#include "image/image.h"
#include "responsive/image.h"
#include "responsive/resource.h"

#include <exception>
#include <string>

namespace Quillmere::Responsive {

std::string Resources::canonical(char const* name)
{
    char const* const text = name != nullptr ? name : "";
    try {
        return Html::Url(std::string_view(text)).str();
    } catch (std::exception const&) {
        // Not an http or https address: loaded as written.
        return text;
    }
}

void Resources::raw(char const* name, Callback const& callback)
{
    // Only the address is tried in two forms: the load itself starts once,
    // so its callback can never run twice.
    std::string const address = canonical(name);
    get(address.c_str(), callback);
}

void Resources::image(Image const& image, Callback const& callback)
{
    raw(image.attribute("src"), callback);
}

void Resources::dimension(Image const& image, DimensionCallback const& callback)
{
    // The address is named only when the bytes are no picture; it is made
    // canonical then, as the load made it.
    char const* const source = image.attribute("src");
    std::string name = source != nullptr ? source : "";
    this->image(image, [this, name = std::move(name), callback](std::shared_ptr<Resource const> const& resource) {
        Dimension size;
        if (resource) {
            // Only the measuring is guarded: a problem the caller's callback
            // throws must reach the conversion, and the callback must never
            // run twice.
            try {
                Quillmere::Image::Image const measured(resource->data(), resource->size(), resource->type());
                size = Dimension(measured.width(), measured.height());
                if (size.width == 0 || size.height == 0) {
                    failed(canonical(name.c_str()), measured.refused().empty() ? "not a picture" : measured.refused());
                }
            } catch (...) {
                size = Dimension();
            }
        }
        callback(size);
    });
}

void Resources::failed(std::string_view, std::string_view) {}

void Resources::run() {}

} // namespace Quillmere::Responsive
