#include "responsive/resources.h"

#include "html/url.h"
#include "image/image.h"
#include "responsive/image.h"
#include "responsive/resource.h"

#include <cstring>
#include <exception>
#include <string>

namespace Quillmere::Responsive {

std::string Resources::canonical(char const* name)
{
    char const* const text = name != nullptr ? name : "";
    try {
        return Html::Url(std::string_view(text)).resource();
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
        if (!resource) {
            callback(Dimension());
            return;
        }
        measure(resource, [this, name, callback](Measured const& measured) {
            if ((measured.width == 0 || measured.height == 0) && !measured.cause.empty()) {
                failed(canonical(name.c_str()), measured.cause);
            }
            callback(Dimension(measured.width, measured.height));
        });
    });
}

void Resources::measure(std::shared_ptr<Resource const> const& resource, MeasureCallback const& callback)
{
    // Only the measuring is guarded: a problem the caller's callback throws
    // must reach the conversion, and the callback must never run twice.
    Measured measured;
    try {
        Quillmere::Image::Image const image(resource->data(), resource->size(), resource->type());
        measured.width = image.width();
        measured.height = image.height();
        if (measured.width == 0 || measured.height == 0) {
            measured.cause = !image.refused().empty() ? image.refused() : notPicture(resource->type());
        }
    } catch (...) {
        measured = Measured{0, 0, "not a picture"};
    }
    callback(measured);
}

std::string Resources::notPicture(char const* type)
{
    // Bytes served as anything but a picture are never measured: the type
    // is the cause.
    if (type == nullptr || *type == '\0') return "not a picture (served without a type)";
    if (std::strncmp(type, "image/", 6) != 0) return std::string("not a picture (served as ") + type + ")";
    return "not a picture";
}

void Resources::failed(std::string_view, std::string_view) {}

void Resources::run() {}

} // namespace Quillmere::Responsive
