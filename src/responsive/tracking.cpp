#include "responsive/tracking.h"

#include "html/element.h"

#include <string>

namespace Quillmere::Responsive {

bool Tracking::force() const
{
    return static_cast<bool>(_json.get("force"));
}

void Tracking::store(Html::Dom::Element& body) const
{
    JSON::Value const pixel = _json.get("pixel");
    if (pixel.isNull()) return;
    // Copied at once: a JSON text is valid only until the next text request.
    char const* text = pixel.c_str();
    if (text == nullptr) return;
    std::string const address = pixel.isString() ? std::string(text, pixel.size()) : std::string(text);
    // An empty address would make the reader's client fetch the message's
    // own location: no pixel is better than that.
    if (address.empty()) return;
    Html::Dom::Element image(body, "img");
    image.attribute("src", address.c_str());
    image.attribute("width", "1");
    image.attribute("height", "1");
    image.attribute("alt", "");
}

} // namespace Quillmere::Responsive
