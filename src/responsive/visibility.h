#pragma once

#include "responsive/conditions.h"

#include <cstdint>

// Who gets an element: the output it is limited to (the e-mail or its web
// version), the kind of device it is marked for, and the conditions over
// the recipient's data that decide whether it is shown at all. Read from an
// element's member "visibility":
//
//   {"client": "mailonly", "device": "mobile",
//    "conditions": {"operator": "AND", "statements": [...]}}
//
// "client", "output" and "render" are read in that order and the last one
// holding exactly "mailonly" or "webonly" wins; "device" takes "desktop" or
// "mobile". Other texts leave the default (every output, every device).
//
// Read once with the element and shared by all its copies; immutable apart
// from the compiled field templates of its conditions (see conditionbase.h).
// Intentionally copyable (copies share the conditions).

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class Context;

class Visibility {
public:
    enum Client : uint8_t { EveryClient = 0, MailOnly = 1, WebOnly = 2 };
    enum Device : uint8_t { EveryDevice = 0, Desktop = 1, Mobile = 2 };

    // Output flag of the web version of a message.
    static constexpr unsigned webVersion = 64;

    // Every output, every device, no conditions.
    Visibility() = default;

    // Reads the "visibility" object `json` (null or no object: the default).
    Visibility(Version const& version, JSON::Value const& json);

    Visibility(Visibility const&) = default;
    Visibility& operator=(Visibility const&) = default;
    virtual ~Visibility() = default;

    Client client() const { return _client; }
    Device device() const { return _device; }
    Conditions const& conditions() const { return _conditions; }

    // The device class of an element in `context`: "hide-for-small" for
    // desktops; for mobiles "show-for-small hide-from-gmail" inside a column
    // and "show-for-small" elsewhere; null for every device.
    char const* classname(Context const& context) const;

    // Whether the element takes part in an output with these flags: a mail
    // only element is left out of the web version (flag 64), a web only
    // element out of the e-mail; otherwise the conditions decide with the
    // element's personalisation data (null when it was not personalised).
    bool enabled(unsigned flags, Karvolin::Data const* data) const;

    // Adds the device class of `context`, when there is one, to the
    // element's "class" attribute.
    void addClass(Context const& context, Html::Dom::Element& element) const;

private:
    Client _client = EveryClient;
    Device _device = EveryDevice;
    Conditions _conditions;
};

} // namespace Quillmere::Responsive
