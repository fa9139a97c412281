#pragma once

#include "json/value.h"
#include "responsive/template.h"
#include "responsive/version.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

// Responsive::Platform::Base, the base of the social platform classes: one
// social service as a share or follow block names it ("twitter", "facebook",
// ...): the alternative text and picture address of its icon, the address of
// a share request for a page, and the profile address of an identifier. Made
// from the block's settings for that platform when the block is read:
//
//   a JSON object     "identifier" (template of the profile identifier),
//                     "attributes" (HTML attributes of the platform's link)
//                     and the platform's own keys
//   anything else     the value itself is the identifier (a string), with
//                     no attributes
//
// Base::create() makes the class the name stands for; a name no service has
// gets a Dummy from the block. Each platform keeps the service addresses in
// force when it was made (serviceaddresses.h).
//
// Immutable after construction; share() and follow() may be called any
// number of times and change nothing. Owned by the read-only settings of
// the block that named it and shared by every copy of that block. Templates
// compile on first use without a lock: one conversion at a time, on one
// thread. Not copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Html {
class Url;
}

namespace Quillmere::Responsive {

class LinkContainer;
class ServiceAddresses;

namespace Platform {

class Base;

// A factory of one platform class.
using Construct = std::unique_ptr<Base const> (*)(Version const& version, char const* name,
                                                  JSON::Value const& settings);

// Platform names compared byte by byte.
struct ConstCharCompare {
    bool operator()(char const* a, char const* b) const { return std::strcmp(a, b) < 0; }
};

// The platforms the system knows: name to factory.
using Factories = std::map<char const*, Construct, ConstCharCompare>;

// The table of known platforms, built on first use and read-only afterwards.
Factories const& factories();

class Base {
public:
    // Reads the name, "attributes" and the identifier (syntax of `version`).
    // REQUIRES: name is not null.
    Base(Version const& version, char const* name, JSON::Value const& settings);
    Base(Base const&) = delete;
    Base& operator=(Base const&) = delete;
    virtual ~Base();

    // The alternative text of the icon. Default: the name.
    virtual char const* alt() const;

    // The address of a share request for the page of `container` (its link
    // and title rendered for the container's data), sharing `text`; `data`
    // renders the platform's own templates. Every rendering is lenient.
    virtual std::string share(LinkContainer const& container, std::string const& text,
                              Karvolin::Data const* data) const = 0;

    // The profile address of the identifier rendered for `data` (leniently):
    // the identifier itself, normalised, when it is a full http or https
    // address; otherwise the service's profile address for it.
    virtual std::string follow(Karvolin::Data const* data) const = 0;

    // The icon picture in the style `type` (null counts as empty): the icon
    // directory, the type with its first byte upper-cased and the others
    // lower-cased ("roundedcorners" as "RoundedCorners"), "/", the name and
    // ".png". Type and name are percent-encoded where they hold anything
    // but letters, digits, "-", ".", "_" and "~", so that a document cannot
    // move the address out of its path segment.
    std::string icon(char const* type) const;

    // A new platform of the class `name` stands for, or null for a name
    // not in factories() (case matters). REQUIRES: name is not null.
    static std::unique_ptr<Base const> create(Version const& version, char const* name, JSON::Value const& settings);

    // The name as the document spells it.
    std::string const& name() const { return _name; }

    // The member "attributes" of the settings (shared; null when missing or
    // when the settings are no object).
    JSON::Value const& attributes() const { return _attributes; }

    // The profile identifier.
    Template const& identifier() const { return _identifier; }

    // The service addresses the platform was made with.
    ServiceAddresses const& addresses() const { return *_addresses; }

protected:
    // follow() for a service whose profiles live under `prefix`: the
    // identifier rendered leniently, normalised when it is a full address,
    // else `prefix` and the identifier without one leading `drop` byte
    // (none when drop is 0). An empty prefix gives "" instead.
    std::string profile(Karvolin::Data const* data, std::string const& prefix, char drop) const;

    // The shared page: the container's link rendered for its own data.
    static std::string page(LinkContainer const& container);

    // The container's title rendered for its own data, leniently.
    static std::string title(LinkContainer const& container);

    // Replaces every query variable `name` of `url` by one with `value`,
    // appended at the end (both are URL-decoded on the way in and encoded
    // again when the address is written).
    static void set(Html::Url& url, char const* name, std::string const& value);

private:
    std::string _name;
    JSON::Value _attributes;
    Template _identifier;
    std::shared_ptr<ServiceAddresses const> _addresses;
};

// The factory of the platform class T for the table.
template <typename T>
std::unique_ptr<Base const> Factory(Version const& version, char const* name, JSON::Value const& settings)
{
    return std::make_unique<T const>(version, name, settings);
}

} // namespace Platform
} // namespace Quillmere::Responsive
