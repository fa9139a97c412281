#pragma once

#include "mime/auth/canonicalizebody.h"
#include "mime/auth/dkimalgorithm.h"

#include "filter/filter.h"
#include "openssl/types.h"

#include <cstddef>
#include <optional>
#include <string>

// The bh= value of a body taken while the body is written: a stage that
// passes every byte on to the next object unchanged and, on the way, turns
// it into its simple or relaxed canonical form (CanonicalizeBody) and feeds
// that to the digest of a DKIM algorithm. Placed in front of the sink a
// message's body is written into, it gives the value that BodyHash makes of
// CanonicalizedBody over the same bytes afterwards (all of them: there is
// no length limit here), without a second pass over the body and without a
// canonical copy of it.
//
// Does not own the next object, which must outlive it. Not copyable or
// movable (stages point at each other); not thread-safe.

namespace Quillmere::Mime {

class BodyDigest final : public Filter::Filter {
public:
    // Canonicalizes `simple` or relaxed and digests with the digest of the
    // algorithm named `algorithm` ("rsa-sha256"). Throws what Algorithm
    // throws for a name that is no algorithm, and std::runtime_error when
    // the crypto library cannot make the digest.
    // REQUIRES: next is not null and outlives the stage.
    BodyDigest(Quillmere::Filter::Result* next, bool simple, char const* algorithm);
    ~BodyDigest() override;

    using Filter::append;
    using Filter::process;

    // Passes the bytes on and digests them; returns what the next object
    // returns.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }
    size_t process(char const* data, size_t size, bool stable) override;

    // Whether the canonicalization is simple.
    bool simple() const { return _simple; }

    // The algorithm whose digest is taken.
    Algorithm const& algorithm() const { return _algorithm; }

    // Ends the body (the canonical form's last line end) and answers the
    // digest in base64, as BodyHash writes it. Nothing may be appended
    // afterwards; a second call answers the same value. Throws
    // std::runtime_error when the crypto library fails.
    std::string const& value();

private:
    // The end of the canonicalization: digests what reaches it, gathering
    // short pieces (line ends, a merged blank) into blocks first.
    class Digest final : public Quillmere::Filter::Result {
    public:
        explicit Digest(Algorithm const& algorithm);
        ~Digest() override;
        Digest(Digest const&) = delete;
        Digest& operator=(Digest const&) = delete;

        using Result::append;
        size_t append(char const* data, size_t size, bool stable) override;

        // The digest of everything appended, in base64. Throws
        // std::runtime_error when the crypto library failed on the way.
        std::string finish();

    private:
        void update(char const* data, size_t size);
        void send();

        ::evp_md_ctx_st* _context;
        bool _failed = false;
        size_t _used = 0;
        char _block[4096];
    };

    bool _simple;
    Algorithm _algorithm;
    Digest _digest;
    std::optional<CanonicalizeBody> _canonical;
    std::optional<std::string> _value;
};

} // namespace Quillmere::Mime
