#pragma once

#include "mime/address.h"
#include "mime/displayname.h"
#include "mime/headerfield.h"
#include "mime/optional.h"

#include <cstddef>

// A mailbox (RFC 5322): an address with an optional display name, written
// as "Name <address>" or as the bare address.
//
// Parsing reads a display name first and takes "<", the address and ">"
// after it; when no "<" follows the name, the text is read again from its
// start as a bare address. White space and comments after ">" are taken.
// Writing puts the name (as DisplayName writes it), " <", the address and
// ">"; a mailbox without a name is its bare address. Folding happens only
// inside the name and at the space before "<".
//
// Owns its parts. A value: intentionally copyable; immutable after
// construction, so several threads may write one.

namespace Quillmere::Mime {

class Mailbox : public HeaderField {
public:
    // Parses a mailbox at the start of `size` bytes at `data`; with
    // `strict` nothing may follow it. Throws std::runtime_error "unmatched
    // '<' and '>' brackets", "Did not manage to process all the input"
    // (strict), and the errors of DisplayName and Address.
    Mailbox(char const* data, size_t size, bool strict);

    // From the program's own name text (see DisplayName(Internal)) and an
    // address text, which is parsed strictly. Throws the errors of Address.
    Mailbox(char const* name, size_t nameSize, char const* address, size_t addressSize);

    Mailbox(Mailbox const&) = default;
    Mailbox& operator=(Mailbox const&) = default;
    ~Mailbox() override = default;

    DisplayName const& name() const { return _name; }
    Address const& address() const { return _address; }

    // Whether "<" stood before the address and ">" after it.
    Optional const& open() const { return _open; }
    Optional const& close() const { return _close; }

    // The bytes a parse took: name, brackets, address and the white space
    // and comments after ">".
    size_t consumed() const;

    using Encodable::encode;

    // The name, " <", the address and ">"; the bare address without a name.
    // Throws (before writing anything) where encodable() is false.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`; a bare address is
    // written straight into `out`.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same into the caller's WordWrap.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

    // True when `caps` allows 8-bit text or the address's local part is
    // 7-bit; the name can always be written.
    bool encodable(Capabilities const& caps) const override;

private:
    // The parts after the name: "<", the address, ">" into `out`.
    template <typename Output>
    size_t encodeAddress(Capabilities const& caps, Output* out, bool stable) const;

    DisplayName _name;
    Optional _open;
    Address _address;
    Optional _close;
    // White space and comments taken after ">".
    size_t _trailing = 0;
};

} // namespace Quillmere::Mime
