#pragma once

#include "mime/address.h"
#include "mime/headerfield.h"
#include "mime/target.h"

#include <cstddef>
#include <memory>
#include <vector>

// A recipient list (RFC 5322 address-list), as in the To, Cc, Bcc and
// Reply-To fields: comma-separated entries, each a mailbox or a group.
// Empty entries are skipped. Strict parsing fails on the first bad entry;
// lenient parsing drops it up to the next comma. Group members are read
// leniently in both modes.
//
// Written as the entries separated by ", ", folded as one value (at any
// white space) in the LineLength and WordWrap forms.
//
// The entries are shared, immutable objects; the list never changes after
// construction, so copies share them and several threads may write one.
// Intentionally copyable.

namespace Quillmere::Mime {

class Targets : public HeaderField {
public:
    // Parses the list at the start of `size` bytes at `data`; with `strict`
    // the list must take the whole text. Throws (strict only) std::runtime_error
    // "characters left behind target" (an entry followed by something other
    // than a comma), "Did not manage to process everything", and the errors
    // of Target.
    Targets(char const* data, size_t size, bool strict);

    Targets(Targets const&) = default;
    Targets& operator=(Targets const&) = default;
    ~Targets() override = default;

    // The entries, in text order.
    std::vector<std::shared_ptr<Target const>> const& targets() const { return _targets; }

    // The bytes the parse took.
    size_t consumed() const { return _consumed; }

    // True when an entry contains `address` (ASCII case ignored).
    bool contains(Address const& address) const;

    using Encodable::encode;

    // The entries separated by ", " (nothing for an empty list). Throws
    // (before writing anything) where encodable() is false.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, entries in their
    // WordWrap form. (The WordWrap form writes this into the caller's wrap.)
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // True when `caps` allows 8-bit text or every mailbox is encodable.
    bool encodable(Capabilities const& caps) const override;

private:
    void requireEncodable(Capabilities const& caps) const;

    std::vector<std::shared_ptr<Target const>> _targets;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
