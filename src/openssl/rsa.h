#pragma once

#include "openssl/types.h"

// Owner of one OpenSSL RSA key reference, released with RSA_free, so that
// the key is given back on every path, failures included. Not copyable.

namespace Quillmere::OpenSSL {

class Rsa {
public:
    // Takes over `rsa`, which may be null.
    explicit Rsa(rsa_st* rsa) : _rsa(rsa) {}

    Rsa(Rsa const&) = delete;
    Rsa& operator=(Rsa const&) = delete;

    virtual ~Rsa();

    // The key (null when none); it stays owned by this object.
    rsa_st* rsa() const { return _rsa; }

private:
    rsa_st* _rsa;
};

} // namespace Quillmere::OpenSSL
