#pragma once

#include "responsive/template.h"

#include <string>
#include <vector>

// One envelope address of a document ("from", "replyTo", or one entry of
// "to", "cc" or "bcc"): a display name and an address text, both templates
// rendered per recipient.
//
// JSON: a string is the address text with an empty name (the text may hold
// a whole mailbox, "Name <address>"); an object gives its string members
// "name" and "address" (anything else in them reads as empty); any other
// value gives two empty texts.
//
// Every address written goes through the RFC 5322 grammar and comes out in
// the header form of a 7-bit channel (Mime::Capabilities::standard()). An
// address that cannot be written (its template fails, the grammar refuses
// it, a UTF-8 local part) is a problem naming its field, never a recipient
// silently left out; only an entry whose name and address both render
// empty is left out without one.
//
// Immutable except for the compiled-template caches of its texts, which
// copies share. One thread at a time. Intentionally copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class Address {
public:
    // Reads one address. `field` is the header field it fills ("From",
    // "To" ...), named in problem texts.
    Address(Version const& version, JSON::Value const& value, std::string field = std::string());

    Address(Address const&) = default;
    Address& operator=(Address const&) = default;
    virtual ~Address();

    // The display name and the address text.
    Template const& name() const { return _name; }
    Template const& address() const { return _address; }

    // The header field named in problem texts.
    std::string const& field() const { return _field; }

    // The header form for the recipient of `data` (the source texts when
    // data is null), templates rendered with failures tolerated when
    // `tolerate`: the display name in header form (quoted or as encoded
    // words), a blank and the address in angle brackets; the address alone
    // without a name; an address text without a name is read as one whole
    // mailbox. Empty when both texts render empty. An address that cannot
    // be written gives the empty text and appends a problem text ("Address:
    // Unable to write the To address ...") to `problems`.
    std::string mailbox(Karvolin::Data const* data, bool tolerate, std::vector<std::string>& problems) const;

    // The same, raising the problem as std::runtime_error.
    std::string mailbox(Karvolin::Data const* data, bool tolerate) const;

    // The rendered texts as a JSON object with "name" and "address", each
    // only when not empty (an empty object when both are). A template
    // failure raises as Template::process raises.
    JSON::Value json(Karvolin::Data const* data, bool tolerate) const;

private:
    Template _name;
    Template _address;
    std::string _field;
};

} // namespace Quillmere::Responsive
