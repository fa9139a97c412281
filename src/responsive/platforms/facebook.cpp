/*
 * Builds Facebook links from a dialog address, application and redirect settled at construction.
 * share() adds its parameters to the dialog address, while follow() leaves the work to the base
 * class's profile().
 */
#include "responsive/platforms/facebook.h"

#include "responsive/platforms/serviceaddresses.h"

namespace Quillmere::Responsive::Platform {

namespace {

// Any value that is not a string becomes empty, which the constructor treats as not given.
std::string text(JSON::Value const& value)
{
    return value.isString() ? std::string(value.c_str(), value.size()) : std::string();
}

} // namespace

Facebook::Facebook(Version const& version, char const* name, JSON::Value const& settings)
    : Base(version, name, settings),
      _application(text(settings.get("appid"))),
      _redirect(text(settings.get("redirect_uri"))),
      _dialog(addresses().facebook.share)
{
    // An application answers only to the redirect addresses it registered:
    // one without the other is of no use.
    if (_application.empty() || _redirect.empty()) {
        // Both are replaced even when one was given: settings with an "appid" of "12" and no
        // redirect lose the 12 too.
        _application = addresses().facebookApp;
        _redirect = addresses().facebookRedirect;
    }
}

std::string Facebook::share(LinkContainer const& container, std::string const& text, Karvolin::Data const*) const
{
    // A copy, because the stored dialog address serves every call.
    Html::Url url(_dialog);
    set(url, "display", "popup");
    set(url, "link", page(container));
    set(url, "app_id", _application);
    set(url, "redirect_uri", _redirect);
    std::string const caption = title(container);
    if (!caption.empty()) set(url, "caption", caption);
    if (!text.empty()) set(url, "description", text);
    return url.str();
}

std::string Facebook::follow(Karvolin::Data const* data) const
{
    return profile(data, addresses().facebook.profile, '\0');
}

} // namespace Quillmere::Responsive::Platform
