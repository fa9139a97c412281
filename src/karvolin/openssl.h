#pragma once

#include "karvolin/dynamic.h"

// The library's own BIO types; only pointers to them are used.
struct bio_st;
struct bio_method_st;

// The template engine's binding of the OpenSSL library, used for the digest
// modifiers and for base64. It is separate from the rest of the system's
// binding: the engine opens libssl itself at run time (the program is not
// linked against it) and reaches the libcrypto functions through it.
//
// The process-wide object (instance()) is built on first use and read-only
// afterwards, so any thread may use it. The library counts as loaded only
// when a candidate opened and every one of the 15 functions was found: a
// library that lacks one is treated as absent rather than failing later.
// Callers test loaded() before they call a function.

namespace Karvolin::Internal {

class OpenSSL {
public:
    using Digest = unsigned char*(unsigned char const*, unsigned long, unsigned char*);

    // The process-wide binding over candidates(); built on the first call
    // (thread-safe), destroyed at exit.
    static OpenSSL const& instance();

    // A binding over another null-terminated candidate list (tests use it).
    // REQUIRES: `candidates` outlives the object.
    explicit OpenSSL(char const* const* candidates);

    OpenSSL(OpenSSL const&) = delete;
    OpenSSL& operator=(OpenSSL const&) = delete;
    virtual ~OpenSSL() = default;

    // The candidate file names tried in order, null-terminated.
    static char const* const* candidates();

    // True when the library opened and all functions were bound.
    bool loaded() const { return _loaded; }

    // The opened library (its error() says why none opened).
    Dynamic::Library const& library() const { return _library; }

private:
    Dynamic::Library _library;

public:
    Dynamic::Function<Digest> const MD5;
    Dynamic::Function<Digest> const SHA1;
    Dynamic::Function<Digest> const SHA256;
    Dynamic::Function<Digest> const SHA512;
    Dynamic::Function<bio_st*(bio_method_st const*)> const BIO_new;
    Dynamic::Function<bio_st*(void const*, int)> const BIO_new_mem_buf;
    Dynamic::Function<bio_method_st const*()> const BIO_f_base64;
    Dynamic::Function<bio_method_st const*()> const BIO_s_mem;
    Dynamic::Function<void(bio_st*, int)> const BIO_set_flags;
    Dynamic::Function<bio_st*(bio_st*, bio_st*)> const BIO_push;
    Dynamic::Function<int(bio_st*, void const*, int)> const BIO_write;
    Dynamic::Function<int(bio_st*, void*, int)> const BIO_read;
    Dynamic::Function<int(bio_st const*, int)> const BIO_test_flags;
    Dynamic::Function<void(bio_st*)> const BIO_free_all;
    Dynamic::Function<long(bio_st*, int, long, void*)> const BIO_ctrl;

private:
    bool _loaded;
};

} // namespace Karvolin::Internal
