#pragma once

#include "openssl/types.h"

#include <cstddef>

// Asn1String is the UTF-8 text of an ASN.1 string inside a certificate (a
// name entry, a DNS or e-mail alternative name), converted on first use with
// ASN1_STRING_to_UTF8.
//
// A text that holds a NUL byte is refused: its encoded length differs from
// the length of the C string, and a name like "bank.example\0.evil.example"
// must never be read as its first part. A failed conversion is tried again
// at the next use; a refused text stays refused.
//
// Ownership: the ASN.1 string is not owned (its certificate must outlive
// this object); the UTF-8 copy is, and is released with CRYPTO_free. Not
// copyable. Thread safety: not thread-safe (the conversion fills a cache).

namespace Quillmere::OpenSSL {

class Asn1String {
public:
    // Over `string`, which may be null (the text is then always null).
    explicit Asn1String(asn1_string_st const* string) : _string(string) {}

    Asn1String(Asn1String const&) = delete;
    Asn1String& operator=(Asn1String const&) = delete;

    virtual ~Asn1String();

    // The NUL-terminated UTF-8 text, or null when there is no string, the
    // conversion failed or the text was refused.
    char const* utf8() const;

    // The length of utf8() in bytes (0 when it is null).
    size_t length() const;

    asn1_string_st const* string() const { return _string; }

private:
    asn1_string_st const* _string;
    mutable unsigned char* _text = nullptr;
    mutable size_t _length = 0;
    mutable bool _refused = false;
};

} // namespace Quillmere::OpenSSL
