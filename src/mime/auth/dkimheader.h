#pragma once

#include "mime/auth/extraheaders.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The value of a DKIM-Signature field that the signer makes for one
// message and key (RFC 6376 section 5): the header fields to sign are
// picked bottom-up (29 well-known names and the caller's extra ones), the
// canonical body is hashed, the tags are written in a fixed order (v, a,
// q, t, c, s, bh, d, h, then r and x when they apply) and the canonical
// header, closed by this very field with an empty b=, is signed with the
// key's RSA key. The finished value ends in ";", a line break, one blank
// and "b=" with the signature in pieces of 72, 74, 74, ... characters.
//
// The signed text closes with the field exactly as the header will hold it
// (field() below), folded and cut after "b=", whatever the canonicalization:
// so a simple-header signature verifies, and a relaxed one does whatever
// folding a later writer applies. Once signed, the finished field is
// checked to fold the same way in front of the signature.
//
// Owns its text. Short-lived: made by Object::sign and copied into the
// header. Intentionally copyable; immutable.

namespace Quillmere::Filter {
class Memory;
}

namespace Quillmere::Mime {

class BodyHashes;
class Canonicalization;
class Capabilities;
class DkimKey;
class Object;

class DkimHeader {
public:
    // Builds and signs the value for `message` with `key`; `expire` is the
    // x= time in seconds since 1970 (0: none), `oversign` adds one more
    // mention of each signed name to h=. Throws std::runtime_error "Cannot
    // create DKIM header without a from address" when the message has no
    // From field or an empty one, "empty DKIM body hash" and "empty DKIM
    // signature" when a digest or signature comes out empty, the errors of
    // the canonical texts (a field that cannot be written under
    // `capabilities`), and the errors of the signature (PartialSignature).
    // Instantiated for an initializer list or a vector of C texts and for
    // a vector of strings. `body`, when not null, holds exactly what the
    // message's body writes under `capabilities` (a caller that writes the
    // body once for the signature and the text alike); the body hash is
    // then made over those bytes instead of writing the body again.
    template <typename Container>
    DkimHeader(Capabilities const& capabilities, Object const& message, DkimKey const& key,
               ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
               Canonicalization const& canonicalization, Filter::Memory const* body = nullptr);

    // The same with the body hash taken from `hashes`, which a caller that
    // signs with several keys shares between them (see BodyHashes); the
    // signature is the one made with the body hashed for this key alone.
    // REQUIRES: hashes reads the message's body as it writes under
    // `capabilities`.
    template <typename Container>
    DkimHeader(Capabilities const& capabilities, Object const& message, DkimKey const& key,
               ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
               Canonicalization const& canonicalization, BodyHashes& hashes);

    DkimHeader(DkimHeader const&) = default;
    DkimHeader& operator=(DkimHeader const&) = default;
    virtual ~DkimHeader() = default;

    // The complete field value, signature included, without the name.
    std::string const& value() const { return _value; }

    // The field as a header holds it: "DKIM-Signature: " and the value,
    // folded at 78 characters where its white space allows (every run of
    // blanks and line breaks one blank or a fold), then CR LF. Made once,
    // when the value is signed: the text checked against what was signed.
    std::string const& field() const { return _field; }

    // The same for any value.
    static std::string field(std::string const& value);

    // Whether `size` bytes at `name` are one of the 29 names signed by
    // default (ASCII case ignored), which an ARC-Message-Signature signs
    // too.
    static bool defaultName(char const* name, size_t size);

private:
    // Builds and signs the value (the constructors).
    template <typename Container>
    void make(Capabilities const& capabilities, Object const& message, DkimKey const& key,
              ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
              Canonicalization const& canonicalization, BodyHashes& hashes);

    std::string _value;
    std::string _field;
};

} // namespace Quillmere::Mime
