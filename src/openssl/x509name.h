#pragma once

#include "openssl/types.h"

#include <string>

// X509Name points at a distinguished name (the subject or the issuer)
// inside a certificate. It owns nothing: the certificate it came from must
// outlive it. Intentionally copyable. Thread safety: as its certificate.

namespace Quillmere::OpenSSL {

class X509Name {
public:
    explicit X509Name(X509_name_st* name) : _name(name) {}
    virtual ~X509Name() = default;

    X509_name_st* name() const { return _name; }

    // The value of the first entry with the numeric identifier `nid` (13 is
    // the common name) in UTF-8; empty when there is none, when it cannot be
    // converted, or when it holds a NUL byte (its encoded length then
    // differs from its text length, a known way to smuggle in a second name).
    std::string entry(int nid) const;

private:
    X509_name_st* _name;
};

} // namespace Quillmere::OpenSSL
