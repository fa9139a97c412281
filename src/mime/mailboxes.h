#pragma once

#include "mime/headerfield.h"
#include "mime/mailbox.h"

#include <cstddef>
#include <memory>
#include <vector>

// A comma-separated list of mailboxes (RFC 5322 mailbox-list), as in the
// From field. Empty members (two commas in a row, a comma at the start or
// at the end) are skipped; one bad mailbox fails the whole list.
//
// Written as the members separated by ", ", folded as one value in the
// LineLength and WordWrap forms.
//
// The members are shared, immutable objects; the list never changes after
// construction, so copies share them and several threads may write one.
// Intentionally copyable.

namespace Quillmere::Mime {

class Mailboxes : public HeaderField {
public:
    // Parses the list at the start of `size` bytes at `data`; with `strict`
    // the list must take the whole text. Throws std::runtime_error
    // "characters left behind target" (a member followed by something other
    // than a comma), "Did not manage to process everything" (strict), and
    // the errors of Mailbox.
    Mailboxes(char const* data, size_t size, bool strict);

    Mailboxes(Mailboxes const&) = default;
    Mailboxes& operator=(Mailboxes const&) = default;
    ~Mailboxes() override = default;

    // The members, in text order.
    std::vector<std::shared_ptr<Mailbox const>> const& mailboxes() const { return _mailboxes; }

    // The bytes the parse took.
    size_t consumed() const { return _consumed; }

    using Encodable::encode;

    // The members separated by ", " (nothing for an empty list). Throws
    // (before writing anything) where encodable() is false.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, members in their
    // WordWrap form. (The WordWrap form writes this into the caller's wrap.)
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // True when `caps` allows 8-bit text or every member is encodable.
    bool encodable(Capabilities const& caps) const override;

private:
    void requireEncodable(Capabilities const& caps) const;

    std::vector<std::shared_ptr<Mailbox const>> _mailboxes;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
