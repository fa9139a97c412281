#include "mime/auth/bodydigest.h"

#include "openssl/base64.h"
#include "openssl/openssl.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

namespace {

evp_md_st const* digestOf(Algorithm const& algorithm)
{
    switch (algorithm.digest()) {
    case Algorithm::Sha1: return OpenSSL::EVP_sha1();
    case Algorithm::Sha256: return OpenSSL::EVP_sha256();
    case Algorithm::Sha512: return OpenSSL::EVP_sha512();
    default: throw std::runtime_error("invalid body hash canonicalization algorithm");
    }
}

// Pieces shorter than this are gathered before they are digested: a call
// into the digest costs more than copying them.
constexpr size_t Gathered = 512;

} // namespace

BodyDigest::Digest::Digest(Algorithm const& algorithm) : _context(OpenSSL::EVP_MD_CTX_new())
{
    if (_context == nullptr) throw std::runtime_error("body digest could not be made");
    if (OpenSSL::EVP_DigestInit_ex(_context, digestOf(algorithm), nullptr) != 1) {
        OpenSSL::EVP_MD_CTX_free(_context);
        throw std::runtime_error("body digest could not be made");
    }
}

BodyDigest::Digest::~Digest()
{
    OpenSSL::EVP_MD_CTX_free(_context);
}

void BodyDigest::Digest::update(char const* data, size_t size)
{
    // A failure is told by finish(): the last bytes come from destructors,
    // where nothing may throw.
    if (!_failed && OpenSSL::EVP_DigestUpdate(_context, data, size) != 1) _failed = true;
}

void BodyDigest::Digest::send()
{
    if (_used == 0) return;
    size_t const used = _used;
    _used = 0;
    update(_block, used);
}

size_t BodyDigest::Digest::append(char const* data, size_t size, bool)
{
    if (size < Gathered) {
        if (size > sizeof _block - _used) send();
        std::memcpy(_block + _used, data, size);
        _used += size;
    } else {
        send();
        update(data, size);
    }
    return size;
}

std::string BodyDigest::Digest::finish()
{
    send();
    unsigned char digest[64];
    unsigned size = 0;
    if (_failed || OpenSSL::EVP_DigestFinal_ex(_context, digest, &size) != 1 || size > sizeof digest) {
        throw std::runtime_error("body digest failed");
    }
    return OpenSSL::Base64::encode(reinterpret_cast<char const*>(digest), size, false);
}

BodyDigest::BodyDigest(Quillmere::Filter::Result* next, bool simple, char const* algorithm)
    : Filter(next), _simple(simple), _algorithm(algorithm), _digest(_algorithm)
{
    _canonical.emplace(&_digest, simple);
}

BodyDigest::~BodyDigest() = default;

size_t BodyDigest::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    // Canonicalized first: should the digest fail, nothing of these bytes
    // was passed on.
    _canonical->append(data, size, stable);
    return _next->append(data, size, stable);
}

std::string const& BodyDigest::value()
{
    if (!_value) {
        // The canonical form is complete once its stages are gone.
        _canonical.reset();
        _value = _digest.finish();
    }
    return *_value;
}

} // namespace Quillmere::Mime
