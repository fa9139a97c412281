#pragma once

// The digest that a DKIM signing algorithm name stands for (the a= tag of a
// signature, RFC 6376 section 3.3):
//
//   digest()  algorithm name  digest   name()     size()
//   0         "rsa-sha1"      SHA-1    "sha1"     20
//   1         "rsa-sha256"    SHA-256  "sha256"   32
//   2         "rsa-sha512"    SHA-512  "sha512"   64
//
// A plain value: intentionally copyable; immutable, so any thread may read
// one.

namespace Quillmere::Mime {

class Algorithm {
public:
    // The digests by code.
    enum Digest : int { Sha1 = 0, Sha256 = 1, Sha512 = 2 };

    // The digest of an algorithm name, compared without regard to ASCII
    // case. Throws std::runtime_error "digest algorithm not set" for a null
    // or empty name and "unsupported digest algorithm" for any other name.
    explicit Algorithm(char const* name);

    Algorithm(Algorithm const&) = default;
    Algorithm& operator=(Algorithm const&) = default;
    virtual ~Algorithm() = default;

    // The digest's code (see the table).
    int digest() const { return _digest; }

    // The digest's name as the crypto library knows it: "sha1", "sha256" or
    // "sha512".
    char const* name() const;

    // The size of the digest in bytes: 20, 32 or 64.
    unsigned size() const;

private:
    int _digest;
};

} // namespace Quillmere::Mime
