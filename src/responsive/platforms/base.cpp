#include "responsive/platforms/base.h"

#include "html/url.h"
#include "responsive/linkcontainer.h"
#include "responsive/platforms/facebook.h"
#include "responsive/platforms/googleplus.h"
#include "responsive/platforms/linkedin.h"
#include "responsive/platforms/serviceaddresses.h"
#include "responsive/platforms/twitter.h"
#include "toolbox/ascii.h"

#include <stdexcept>

namespace Quillmere::Responsive::Platform {

namespace {

JSON::Value identifierOf(JSON::Value const& settings)
{
    // A bare value is the identifier itself.
    return settings.isObject() ? settings.get("identifier") : settings;
}

// One path segment: bytes that could end the segment, start a query or
// fragment, or escape are written as "%" and two upper-case hex digits.
void segment(std::string& out, std::string const& text)
{
    static char const hex[] = "0123456789ABCDEF";
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
}

// Whether a text begins with "http:" or "https:" in any case: only such a
// text can parse as a full address, and most identifiers are plain names,
// which then need no failed parse.
bool web(std::string const& text)
{
    size_t const colon = text.size() > 4 && (text[4] == 's' || text[4] == 'S') ? 5 : 4;
    if (text.size() <= colon || text[colon] != ':') return false;
    for (size_t i = 0; i < 4; ++i) {
        if ((text[i] | 0x20) != "http"[i]) return false;
    }
    return true;
}

} // namespace

Factories const& factories()
{
    static Factories const table = {
        {"twitter", Factory<Twitter>},
        // The same service with another icon file.
        {"twitter2", Factory<Twitter>},
        {"facebook", Factory<Facebook>},
        {"linkedin", Factory<LinkedIn>},
        {"googleplus", Factory<GooglePlus>},
    };
    return table;
}

Base::Base(Version const& version, char const* name, JSON::Value const& settings)
    : _name(name),
      _attributes(settings.isObject() ? settings.get("attributes") : JSON::Value()),
      _identifier(version, identifierOf(settings)),
      _addresses(ServiceAddresses::current())
{
}

Base::~Base() = default;

char const* Base::alt() const
{
    return _name.c_str();
}

std::string Base::icon(char const* type) const
{
    // Plain byte-wise case mapping: the directories are ASCII names.
    std::string style = type != nullptr ? type : "";
    for (size_t i = 0; i < style.size(); ++i) {
        char& c = style[i];
        c = i == 0 ? Toolbox::Ascii::upper(c) : Toolbox::Ascii::lower(c);
    }
    if (style == "Roundedcorners") style = "RoundedCorners";

    std::string address = _addresses->icons;
    address.reserve(address.size() + style.size() + _name.size() + 8);
    segment(address, style);
    address += '/';
    segment(address, _name);
    address += ".png";
    return address;
}

std::unique_ptr<Base const> Base::create(Version const& version, char const* name, JSON::Value const& settings)
{
    Factories const& table = factories();
    auto const found = table.find(name);
    if (found == table.end()) return nullptr;
    return found->second(version, name, settings);
}

std::string Base::profile(Karvolin::Data const* data, std::string const& prefix, char drop) const
{
    std::string identifier = _identifier.process(data, true);
    if (web(identifier)) {
        try {
            // A full address stands for itself, in normal form.
            return Html::Url(identifier).str();
        } catch (std::runtime_error const&) {
        }
    }
    if (prefix.empty()) return {};
    if (drop != '\0' && !identifier.empty() && identifier.front() == drop) identifier.erase(0, 1);
    return prefix + identifier;
}

std::string Base::page(LinkContainer const& container)
{
    return container.link().url(container.data());
}

std::string Base::title(LinkContainer const& container)
{
    return container.title().process(container.data(), true);
}

void Base::set(Html::Url& url, char const* name, std::string const& value)
{
    url.vars.remove(name);
    url.vars.add(name, value);
}

} // namespace Quillmere::Responsive::Platform
