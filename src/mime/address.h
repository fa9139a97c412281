#pragma once

#include "mime/domainpart.h"
#include "mime/headerfield.h"
#include "mime/localpart.h"
#include "mime/require.h"

#include "dns/hostname.h"

#include <cstddef>
#include <string>

// An e-mail address (the addr-spec of RFC 5322): a local part, "@" and a
// domain, with the domain also held as a host name in its Unicode and its
// ASCII (IDNA) form.
//
// It is written in one of two forms, both made when it is built:
// - utf8(): the local part (bare when it is a dot-atom, else quoted), "@"
//   and the Unicode form of the domain; written under every capability set
//   when the address is not international();
// - ascii(): for international addresses under capabilities without 8-bit
//   text: the local part and the ASCII (IDNA) form of the domain. A local
//   part with UTF-8 in it has no 7-bit form (an encoded word is not allowed
//   in an address), so ascii() stays empty, encodable() answers false
//   under such capabilities, and encode() refuses to write it.
// An address is never folded inside: written into a WordWrap it is one
// word, blanks of a quoted local part ("a  b"@example.org) included.
//
// Owns its texts and its host name. A value: intentionally copyable;
// immutable after construction, so several threads may write one.

namespace Quillmere::Mime {

class Address : public HeaderField {
public:
    // Parses an address at the start of `size` bytes at `data`; with
    // `strict` nothing may follow it. Throws std::runtime_error "missing @",
    // "trailing bytes after email address: " followed by the rest (strict),
    // the errors of LocalPart and DomainPart, and Dns::IdnException when
    // the domain is no valid host name.
    Address(char const* data, size_t size, bool strict);

    // From parsed parts; the host name is made from the domain as the text
    // constructor does. Throws Dns::IdnException.
    Address(LocalPart local, DomainPart domain);

    // From a local part and a host name, which is moved in; the domain is
    // parsed from the host name's Unicode form. Throws the errors of
    // DomainPart (for instance for an empty host name).
    Address(LocalPart local, Dns::Hostname host);

    Address(Address const&) = default;
    Address(Address&&) = default;
    Address& operator=(Address const&) = default;
    Address& operator=(Address&&) = default;
    ~Address() override = default;

    LocalPart const& local() const { return _local; }
    DomainPart const& domain() const { return _domain; }
    Dns::Hostname const& hostname() const { return _hostname; }

    // True when the address cannot be written in one form for both kinds
    // of output: its local part holds UTF-8, or its domain has an IDNA form
    // that differs from the Unicode form other than in letter case.
    bool international() const { return _international; }

    // The address for 8-bit output (and for all output when it is not
    // international).
    std::string const& utf8() const { return _utf8; }

    // The address for 7-bit output when international() (empty otherwise,
    // and empty when the local part holds UTF-8).
    std::string const& ascii() const { return _ascii; }

    // The bytes a parse took: local part, "@" and domain, white space and
    // comments around them included.
    size_t consumed() const { return _local.consumed() + Require::consumed() + _domain.consumed(); }

    // True when the local parts are equal and the ASCII forms of the
    // domains are equal, both ignoring ASCII letter case.
    bool operator==(Address const& other) const;

    using Encodable::encode;

    // Writes ascii() when the address is international and `caps` has no
    // 8-bit text, else utf8(), in one append with `stable`. Throws
    // std::runtime_error "8-bit local part cannot be written as 7-bit text"
    // (before writing anything) where encodable() is false.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same text as part of the caller's current word (WordWrap::literal),
    // so that the wrap neither folds nor collapses blanks inside it.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

    // True when `caps` allows 8-bit text or the local part is 7-bit.
    bool encodable(Capabilities const& caps) const override;

    // Throws the error of encode() when encodable(caps) is false, so that
    // the writers of lists can refuse before they write anything.
    void requireEncodable(Capabilities const& caps) const;

private:
    Address(LocalPart&& local, char const* data, size_t size, bool strict);

    // Makes international(), utf8() and ascii().
    void initialize();

    // The form written under `caps`; throws where encodable() is false.
    std::string const& text(Capabilities const& caps) const;

    LocalPart _local;
    Require _at;
    DomainPart _domain;
    Dns::Hostname _hostname;
    bool _international = false;
    std::string _utf8;
    std::string _ascii;
};

} // namespace Quillmere::Mime
