#pragma once

#include <cstddef>
#include <string>

// The bh= value of a DKIM or ARC signature: the digest of a canonical body
// (or of its first bytes, for a signature with l=), written base64 on one
// line (RFC 4648 with its "=" padding). The digest is made by the OpenSSL
// binding, loaded at run time.
//
// Owns its text. A value: intentionally copyable; immutable.

namespace Quillmere::Mime {

class Algorithm;
class CanonicalizedBody;

class BodyHash {
public:
    // Digests the first `length` bytes of `body` (all of it when `length`
    // is 0) with the algorithm's digest. Throws std::runtime_error "invalid
    // body hash canonicalization algorithm" for a digest other than SHA-1,
    // SHA-256 and SHA-512, and "body length count exceeds the body" for a
    // `length` beyond the canonical body (a verifier reports that as an
    // error rather than hash bytes that are not there). Passes the binding's
    // errors; a failed base64 write leaves the value empty.
    BodyHash(CanonicalizedBody const& body, Algorithm const& algorithm, size_t length);

    // Digests exactly `size` bytes at `data` (none for 0), for a verifier
    // that honours l=0. Throws and passes errors as above.
    BodyHash(char const* data, size_t size, Algorithm const& algorithm);

    BodyHash(BodyHash const&) = default;
    BodyHash& operator=(BodyHash const&) = default;
    virtual ~BodyHash() = default;

    // The base64 text of the digest.
    std::string const& value() const { return _value; }

private:
    std::string _value;
};

} // namespace Quillmere::Mime
