/*
 * Maps a signing algorithm name to a digest code once, in the constructor, which throws for a name
 * it does not know; name() and size() then switch on the stored code alone.
 */
#include "mime/auth/dkimalgorithm.h"

#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

Algorithm::Algorithm(char const* name)
{
    // Must come first, since strcasecmp may not be given null.
    if (name == nullptr || *name == '\0') throw std::runtime_error("digest algorithm not set");
    if (strcasecmp(name, "rsa-sha256") == 0) {
        _digest = Sha256;
    } else if (strcasecmp(name, "rsa-sha1") == 0) {
        _digest = Sha1;
    } else if (strcasecmp(name, "rsa-sha512") == 0) {
        _digest = Sha512;
    } else {
        throw std::runtime_error("unsupported digest algorithm");
    }
}

char const* Algorithm::name() const
{
    switch (_digest) {
    case Sha1: return "sha1";
    case Sha512: return "sha512";
    // Serves Sha256, the one code without a case here.
    default: return "sha256";
    }
}

unsigned Algorithm::size() const
{
    switch (_digest) {
    case Sha1: return 20;
    case Sha512: return 64;
    default: return 32;
    }
}

} // namespace Quillmere::Mime
