#include "responsive/visibility.h"

#include "html/element.h"
#include "json/value.h"
#include "responsive/context.h"

#include <cstring>

namespace Quillmere::Responsive {

namespace {

bool is(JSON::Value const& value, char const* text)
{
    char const* found = value.c_str();
    return found != nullptr && std::strcmp(found, text) == 0;
}

} // namespace

Visibility::Visibility(Version const& version, JSON::Value const& json) : _conditions(version, json.get("conditions"))
{
    for (char const* key : {"client", "output", "render"}) {
        JSON::Value const value = json.get(key);
        if (is(value, "mailonly")) _client = MailOnly;
        else if (is(value, "webonly")) _client = WebOnly;
    }
    JSON::Value const device = json.get("device");
    if (is(device, "desktop")) _device = Desktop;
    else if (is(device, "mobile")) _device = Mobile;
}

char const* Visibility::classname(Context const& context) const
{
    switch (_device) {
    case Desktop: return "hide-for-small";
    case Mobile: return context.nested() ? "show-for-small hide-from-gmail" : "show-for-small";
    default: return nullptr;
    }
}

bool Visibility::enabled(unsigned flags, Karvolin::Data const* data) const
{
    bool const web = (flags & webVersion) != 0;
    if (_client == MailOnly && web) return false;
    if (_client == WebOnly && !web) return false;
    return _conditions.match(data);
}

void Visibility::addClass(Context const& context, Html::Dom::Element& element) const
{
    char const* name = classname(context);
    if (name != nullptr) element.addClass(name);
}

} // namespace Quillmere::Responsive
