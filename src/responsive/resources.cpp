#include "responsive/resources.h"

#include "html/url.h"
#include "image/image.h"
#include "responsive/image.h"
#include "responsive/resource.h"

#include <exception>
#include <string>

namespace Quillmere::Responsive {

void Resources::raw(char const* name, Callback const& callback)
{
    char const* const text = name != nullptr ? name : "";
    // Only the address is tried in two forms: the load itself starts once,
    // so its callback can never run twice.
    std::string canonical;
    bool parsed = false;
    try {
        canonical = Html::Url(std::string_view(text)).str();
        parsed = true;
    } catch (std::exception const&) {
        // Not an http or https address: loaded as written.
    }
    get(parsed ? canonical.c_str() : text, callback);
}

void Resources::image(Image const& image, Callback const& callback)
{
    raw(image.attribute("src"), callback);
}

void Resources::dimension(Image const& image, DimensionCallback const& callback)
{
    this->image(image, [callback](std::shared_ptr<Resource const> const& resource) {
        Dimension size;
        if (resource) {
            // Only the measuring is guarded: a problem the caller's callback
            // throws must reach the conversion, and the callback must never
            // run twice.
            try {
                Quillmere::Image::Image const measured(resource->data(), resource->size(), resource->type());
                size = Dimension(measured.width(), measured.height());
            } catch (...) {
                size = Dimension();
            }
        }
        callback(size);
    });
}

void Resources::run() {}

} // namespace Quillmere::Responsive
