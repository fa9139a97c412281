#pragma once

#include "openssl/asn1string.h"
#include "openssl/types.h"

// GeneralName is one subject alternative name of a certificate: its type
// (GEN_DNS 2 for a DNS name, GEN_IPADD 7 for an address, ...) and, for the
// text types (e-mail, DNS, URI), its value as an Asn1String. Other types
// (addresses, directory names, other names) have no text value here:
// value().utf8() is null for them.
//
// Ownership: owns its GENERAL_NAME, released with GENERAL_NAME_free.
// Movable (the source then owns nothing; the value starts unconverted), not
// copyable. Thread safety: not thread-safe (the value converts on use).

namespace Quillmere::OpenSSL {

class GeneralName {
public:
    // Takes `name` (may be null: type -1, no value).
    explicit GeneralName(GENERAL_NAME_st* name);
    GeneralName(GeneralName&& other) noexcept;
    GeneralName(GeneralName const&) = delete;
    GeneralName& operator=(GeneralName const&) = delete;
    GeneralName& operator=(GeneralName&&) = delete;
    virtual ~GeneralName();

    GENERAL_NAME_st* name() const { return _name; }

    // The type, -1 without a name.
    int type() const { return _type; }

    // The value of a text type.
    Asn1String const& value() const { return _value; }

private:
    GENERAL_NAME_st* _name;
    int _type;
    Asn1String _value;
};

} // namespace Quillmere::OpenSSL
