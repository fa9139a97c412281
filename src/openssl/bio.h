#pragma once

#include "openssl/types.h"

// Owner of one OpenSSL BIO.
//
// Frees its own BIO, and only that one: a chain pushed onto it is not
// followed, so each BIO of a chain is held by a Bio of its own. Not copyable.
// Used by one thread at a time.

namespace Quillmere::OpenSSL {

class Bio {
public:
    // A new BIO of `method` (BIO_new). Throws Exception with the library's
    // error when none can be made.
    explicit Bio(bio_method_st const* method);

    Bio(Bio const&) = delete;
    Bio& operator=(Bio const&) = delete;

    virtual ~Bio();

    // The BIO; it stays owned by this object.
    bio_st* bio() const { return _bio; }

private:
    bio_st* _bio;
};

} // namespace Quillmere::OpenSSL
