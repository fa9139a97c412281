#pragma once

#include <memory>
#include <string>

// The addresses of the outside services that social and video blocks point
// to, which depend on the deployment rather than on a document: the web
// directory of the social icon pictures, the share page and profile prefix
// of each social service, the Facebook application the feed dialog runs
// under, and the video-thumbnail service.
//
// A value with public fields, made with the defaults below and changed by
// the program before it converts documents; install() checks a value and
// makes it the one in force. Platforms take the value in force when a block
// is read and keep it, so a block reads the same addresses all its life.
//
// The icon and thumbnail addresses are loaded from (the thumbnails over
// https only); the share and profile addresses are only written into links.
//
// Thread safety: current() and install() may be called from any thread; a
// value itself is immutable once installed. Intentionally copyable.

namespace Quillmere::Responsive {

class ServiceAddresses {
public:
    // The share page (no query part) and the profile prefix (ending in "/")
    // of one social service.
    struct Service {
        std::string share;
        std::string profile;
    };

    // The defaults: the services' public share pages and profile prefixes;
    // placeholders on the reserved domain "invalid" for the icon directory
    // and the thumbnail service, which every deployment sets to its own.
    ServiceAddresses();
    ServiceAddresses(ServiceAddresses const&) = default;
    ServiceAddresses& operator=(ServiceAddresses const&) = default;
    virtual ~ServiceAddresses() = default;

    // Throws std::runtime_error naming the first field that is not an
    // absolute http or https address of the required form: icons and
    // profile prefixes end in "/", share pages carry no "?" or "#", the
    // thumbnail service is an https address ending in "/", and the
    // application id is one or more decimal digits.
    void check() const;

    // The value in force (the defaults until install() is called); never
    // null.
    static std::shared_ptr<ServiceAddresses const> current();

    // Checks `addresses` (see check()) and puts them in force for blocks
    // read from then on. Nothing changes when the check throws.
    static void install(ServiceAddresses const& addresses);

    std::string icons;            // directory of "<Style>/<platform>.png"
    Service twitter;              // tweet composer, profile prefix
    Service facebook;             // feed dialog, page prefix
    Service linkedin;             // article sharing, member profile prefix
    Service googleplus;           // share page, profile prefix
    std::string facebookApp;      // the feed dialog's default application id
    std::string facebookRedirect; // where the feed dialog returns by default
    std::string thumbnails;       // "<provider>/<identifier>" answers a still
};

} // namespace Quillmere::Responsive
