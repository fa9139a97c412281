#include "responsive/resources.h"

#include "html/url.h"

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

} // namespace Quillmere::Responsive
