#pragma once

#include "responsive/address.h"

#include <string>
#include <vector>

// A list of envelope addresses of a document ("to", "cc" or "bcc"), in
// document order. The document member is a string (one address), an object
// (one address) or an array (one address per element, each read as
// Address reads it, so an element of another type has two empty texts);
// anything else, or no member, gives an empty list.
//
// Immutable except for the template caches of its addresses. One thread at
// a time. Intentionally copyable (copies share the compiled templates).

namespace Quillmere::Responsive {

class Addresses {
public:
    // Reads the list under the member `name` of `document` (exactly that
    // name); its header field, named in problem texts, is `name` with a
    // capital first letter ("to" fills "To").
    // REQUIRES: name is not null.
    Addresses(Version const& version, JSON::Value const& document, char const* name);

    Addresses(Addresses const&) = default;
    Addresses& operator=(Addresses const&) = default;
    virtual ~Addresses();

    // The addresses in document order.
    std::vector<Address> const& addresses() const { return _addresses; }
    std::vector<Address>::const_iterator begin() const { return _addresses.begin(); }
    std::vector<Address>::const_iterator end() const { return _addresses.end(); }
    size_t size() const { return _addresses.size(); }

    // The non-empty mailboxes (Address::mailbox) joined by ", "; empty when
    // there are none. Every address that cannot be written appends its
    // problem to `problems`; the others are still written.
    std::string mailbox(Karvolin::Data const* data, bool tolerate, std::vector<std::string>& problems) const;

    // The same, raising the first problem as std::runtime_error.
    std::string mailbox(Karvolin::Data const* data, bool tolerate) const;

    // A JSON array of the addresses' non-empty objects (Address::json);
    // null when every address renders empty. Template failures raise.
    JSON::Value json(Karvolin::Data const* data, bool tolerate) const;

private:
    std::vector<Address> _addresses;
};

} // namespace Quillmere::Responsive
