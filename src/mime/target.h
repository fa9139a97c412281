#pragma once

#include "mime/address.h"
#include "mime/displayname.h"
#include "mime/headerfield.h"
#include "mime/mailbox.h"
#include "mime/optional.h"

#include <cstddef>
#include <memory>
#include <vector>

// One entry of a recipient list (RFC 5322 address): a single mailbox, or a
// named group of mailboxes ("Name: a@example.org, b@example.org;").
//
// A group's members are always read leniently unless the entry itself is
// strict: a member that cannot be parsed is dropped up to the next comma or
// semicolon. A group at the end of the text may lack its semicolon; white
// space and comments after the semicolon are taken.
//
// Written as the mailbox, or as the name, ": ", the members separated by
// ", " and ";" (a group without members: the name, ": " and ";").
//
// The members are shared, immutable objects; the entry never changes after
// construction, so copies share them and several threads may write one.
// Intentionally copyable.

namespace Quillmere::Mime {

class Target : public HeaderField {
public:
    // Parses an entry at the start of `size` bytes at `data`; with `strict`
    // the entry must take the whole text and a bad group member fails it.
    // Throws std::runtime_error "semicolon expected after group", "Did not
    // manage to process everything" (strict), "characters left behind
    // target" (strict, a member followed by something other than a comma
    // or a semicolon), and the errors of DisplayName and Mailbox.
    Target(char const* data, size_t size, bool strict);

    Target(Target const&) = default;
    Target& operator=(Target const&) = default;
    ~Target() override = default;

    // The group's name; empty for a single mailbox.
    DisplayName const& name() const { return _name; }

    // Whether a colon followed the name (the entry is a group).
    Optional const& group() const { return _group; }

    // The group's members in text order, or the single mailbox.
    std::vector<std::shared_ptr<Mailbox const>> const& mailboxes() const { return _mailboxes; }

    // The bytes the parse took.
    size_t consumed() const { return _consumed; }

    // True when a member's address equals `address` (ASCII case ignored).
    bool contains(Address const& address) const;

    using Encodable::encode;

    // The entry's text. Throws (before writing anything) where encodable()
    // is false.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same into the caller's WordWrap, members in their WordWrap form.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

    // True when `caps` allows 8-bit text or every member is encodable; the
    // group's name can always be written.
    bool encodable(Capabilities const& caps) const override;

    // Throws the error of Address::requireEncodable for the first member
    // that cannot be written under `caps`.
    void requireEncodable(Capabilities const& caps) const;

private:
    bool isGroup() const { return _group.present() && !_name.value().empty(); }

    DisplayName _name;
    Optional _group;
    std::vector<std::shared_ptr<Mailbox const>> _mailboxes;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
