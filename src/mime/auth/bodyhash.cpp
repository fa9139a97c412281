/*
 * Digests a canonical body, or its first bytes, in one call and keeps the base64 text. The body
 * constructor settles the length first and delegates to the pointer constructor, which takes its
 * length literally.
 */
#include "mime/auth/bodyhash.h"

#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/dkimalgorithm.h"

#include "openssl/base64.h"
#include "openssl/openssl.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

// The bytes to digest of a body: all for 0; checked before any is read.
size_t counted(CanonicalizedBody const& body, size_t length)
{
    if (length > body.size()) throw std::runtime_error("body length count exceeds the body");
    // For a body of 100 bytes, 0 gives 100, 40 gives 40 and 101 has already thrown.
    return length == 0 ? body.size() : length;
}

} // namespace

BodyHash::BodyHash(CanonicalizedBody const& body, Algorithm const& algorithm, size_t length)
    : BodyHash(body.data(), counted(body, length), algorithm)
{
}

BodyHash::BodyHash(char const* bytes, size_t length, Algorithm const& algorithm)
{
    // Stands in for a null pointer, so the digest call gets a valid address even for an empty
    // body.
    static char const nothing = '\0';
    auto const data = reinterpret_cast<unsigned char const*>(bytes != nullptr ? bytes : &nothing);
    // Sized for SHA-512, the longest digest; size tells how much of it is filled, so SHA-256
    // encodes 32 bytes into 44 characters.
    unsigned char digest[64];
    size_t size = 0;
    switch (algorithm.digest()) {
    case Algorithm::Sha1:
        OpenSSL::SHA1(data, length, digest);
        size = 20;
        break;
    case Algorithm::Sha256:
        OpenSSL::SHA256(data, length, digest);
        size = 32;
        break;
    case Algorithm::Sha512:
        OpenSSL::SHA512(data, length, digest);
        size = 64;
        break;
    default: throw std::runtime_error("invalid body hash canonicalization algorithm");
    }
    _value = OpenSSL::Base64::encode(reinterpret_cast<char const*>(digest), size, false);
}

} // namespace Quillmere::Mime
