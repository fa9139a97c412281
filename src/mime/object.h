#pragma once

#include "mime/body.h"
#include "mime/boundary.h"
#include "mime/contenttransferencoding.h"
#include "mime/encodable.h"
#include "mime/header.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One MIME entity: a header, a body and, for an entity read out of a
// multipart body, the delimiter line that followed it there. A message is
// one Object; every part of a multipart body is again an Object, held by
// the body, so a message is a tree of objects.
//
// Reading: the text is cut into the header block (every field line up to
// the empty line, CR LF or a lone LF; lines that are no field are dropped;
// without an empty line the whole text is header) and the body, which is
// read with this object's header (see Body), so that multipart bodies are
// split to any depth up to the body's limit. An empty text is an entity
// with an empty header and an empty body.
//
// Writing (encode): the header, its empty line and the body, under one set
// of capabilities, into one filter chain. repair() and fix() choose the
// transfer encodings under which the tree can travel over a 7-bit channel.
//
// Ownership: an object owns its header and body; the bytes they view (the
// parsed text, the caller's buffers) are not owned and must outlive the
// object, except for the texts the header makes itself, which it keeps.
// The parts, preamble and epilogue of the body may be shared with copies.
// The body is always governed by this object's own header, also after a
// copy or a move. Copyable and movable by construction, not assignable.
// Not thread-safe.

namespace Quillmere::Dns {
class Context;
class Hostname;
} // namespace Quillmere::Dns

namespace Quillmere::Filter {
class Memory;
}

namespace Quillmere::Mime {

class ArcPublicKeys;
class ArcSignatures;
class AuthenticationResults;
class BodyHashes;
class Canonicalization;
class DkimKey;
class Part;

class Object : public Encodable {
public:
    // The header of an entity, with the size of the header block it was
    // read from.
    class ExtHeader : public Header {
    public:
        // A header without lines, read from no text.
        ExtHeader() = default;

        // Reads the header block at the start of `size` bytes at `data` (the
        // text must outlive the header). Throws FatalError "Empty header"
        // for no text.
        ExtHeader(char const* data, size_t size);

        // The same for a NUL-terminated text (its empty line is not kept as
        // the header's own); a null or empty text throws as above.
        explicit ExtHeader(char const* text);

        ExtHeader(ExtHeader const&) = default;
        ExtHeader(ExtHeader&&) = default;
        ExtHeader& operator=(ExtHeader const&) = default;
        ExtHeader& operator=(ExtHeader&&) = default;
        ~ExtHeader() override = default;

        // The bytes of the text the header block took: every field line,
        // every dropped line and the empty line. 0 for a header not read.
        size_t length() const { return _length; }

    private:
        friend class Object;

        size_t _length = 0;
    };

    // The body of an entity, which the composer can point at its own bytes.
    class ExtBody : public Body {
    public:
        using Body::Body;

        // The body becomes a view of `size` bytes at `data` (not copied:
        // they must outlive the object), held in `encoding`; its parts,
        // preamble and epilogue are dropped. The text is content in full:
        // written as a part, its own last line break (or the lack of one)
        // stays, and the delimiter's CR LF follows (see Body). The header is
        // not touched.
        void assign(char const* data, size_t size, ContentTransferEncoding const& encoding);
    };

    // An entity with an empty header and an empty body (7bit).
    Object();

    // Reads the entity that a delimiter search delimits: the text up to the
    // delimiter, and the delimiter line itself. Throws the errors of Body.
    explicit Object(Part const& part);

    // Reads a whole message of `size` bytes at `data`. Throws as above.
    Object(char const* data, size_t size);

    // The header copied (views of the same bytes; the texts it keeps are
    // shared), the body's text and stored encoding copied and its parts,
    // preamble and epilogue shared; no delimiter line.
    Object(Object const& other);

    // The same, except that the body's parts, preamble and epilogue are
    // taken from `other`, which keeps its header and its body's text.
    Object(Object&& other);

    // An entity with an empty header around the text, encoding, parts,
    // preamble and epilogue of `body` (shared, or taken over).
    explicit Object(Body const& body);
    explicit Object(Body&& body);

    Object& operator=(Object const&) = delete;
    Object& operator=(Object&&) = delete;
    ~Object() override;

    ExtHeader& header() { return _header; }
    ExtHeader const& header() const { return _header; }
    ExtBody& body() { return _body; }
    ExtBody const& body() const { return _body; }

    // The delimiter line that followed the entity in the text it was read
    // from; empty for any other entity.
    Boundary const& boundary() const { return _boundary; }

    using Encodable::encode;

    // Writes the header and then the body; passes their errors.
    size_t encode(Capabilities const& caps, Filter::Result* result, bool stable) const override;

    // True where 8-bit text is allowed, else when the body is encodable
    // (the header is not looked at).
    bool encodable(Capabilities const& caps) const override;

    // Empties the header (kept texts included), the body and the delimiter
    // line.
    void clear();

    // Makes every single part of the tree fit for a 7-bit channel by the
    // Content-Transfer-Encoding its header names: 7bit with 8-bit text (in
    // the body or in a field value) and 8bit become quoted-printable,
    // binary becomes base64. Multipart headers are left as they are. The
    // body is translated into the new encoding when it is written.
    void repair(Capabilities const& caps);

    // True when the entity is encodable under `caps` (nothing changes);
    // false for an entity with a DKIM-Signature field, whose signature a
    // change would break (nothing changes); otherwise repair() and true.
    bool fix(Capabilities const& caps);

    // ---- DKIM signing (see mime/auth/dkimheader.h) ----

    // Signs the entity with `key`: makes the DKIM-Signature field over the
    // header and the body as they will be written under `caps`, signing the
    // default field names and `headers` besides; removes the key's earlier
    // signatures (unsign); puts the new field on top of the header. True
    // when the field is in place. False, with the reason in `*reason` when
    // that is not null, when anything failed (no From field, a digest,
    // the RSA signature, the library, or the new field not added): never
    // throws. The entity is unchanged then, unless only the adding failed,
    // which leaves it without the key's earlier signature. `expire` is the
    // x= time in seconds since 1970 (0: none); `oversign` lists every
    // signed name once more, so that a field added later breaks the
    // signature.
    bool sign(Capabilities const& caps, DkimKey const& key, std::vector<std::string> const& headers, int64_t expire,
              bool oversign, Canonicalization const& canonicalization, std::string* reason = nullptr);
    bool sign(Capabilities const& caps, DkimKey const& key, std::vector<char const*> const& headers, int64_t expire,
              bool oversign, Canonicalization const& canonicalization, std::string* reason = nullptr);
    bool sign(Capabilities const& caps, DkimKey const& key, std::initializer_list<char const*> headers,
              int64_t expire, bool oversign, Canonicalization const& canonicalization,
              std::string* reason = nullptr);
    bool sign(Capabilities const& caps, DkimKey const& key, int64_t expire, bool oversign,
              Canonicalization const& canonicalization, std::string* reason = nullptr);

    // The same for a caller that has written the body once already, for the
    // signature and the text alike: `body` holds exactly what the body's
    // encode() writes under `caps`, and is hashed instead of writing the
    // body again. REQUIRES: the body has not changed since it was written.
    bool sign(Capabilities const& caps, Filter::Memory const& body, DkimKey const& key,
              std::vector<std::string> const& headers, int64_t expire, bool oversign,
              Canonicalization const& canonicalization, std::string* reason = nullptr);

    // The same for a caller that signs with several keys in one go: the
    // body hash comes from `hashes`, which hashes the body once for all the
    // keys that need the same hash; each signature is the one the key makes
    // alone. REQUIRES: hashes reads this object's body as it writes under
    // `caps`, unchanged since.
    bool sign(Capabilities const& caps, BodyHashes& hashes, DkimKey const& key,
              std::vector<std::string> const& headers, int64_t expire, bool oversign,
              Canonicalization const& canonicalization, std::string* reason = nullptr);

    // Removes every DKIM-Signature field whose signature reads (leniently)
    // complete with d= naming `domain` (ASCII forms, ASCII case ignored) and
    // s= equal to `selector` (ASCII case ignored). Fields that do not read
    // stay. Never throws on account of a field.
    void unsign(Dns::Hostname const& domain, std::string const& selector);

    // The same with the key's domain and selector.
    void unsign(DkimKey const& key);

    // ---- ARC sealing (see mime/auth/arcsignatures.h and arcstatus.h) ----

    // Adds the next ARC set (RFC 8617 section 5.1) to the top of the
    // header: an ARC-Seal, an ARC-Message-Signature and an
    // ARC-Authentication-Results (a copy of `results`) with the instance
    // after the chain's highest, signed with `key` over the message as it
    // will be written under `caps`; the seal's cv= is the chain's status.
    // `signatures` is this object's chain and `keys` its keys; both are
    // stale once the header has changed. `expire` is the x= time of the
    // ARC-Message-Signature in seconds since 1970 (0: none); `oversign`
    // lists every signed name once more. True when the three fields are in
    // place. False, with the reason in `*reason` when that is not null, and
    // the message unchanged, when the chain cannot be ordered, already has
    // the most sets allowed (50), lacks a key for its status, `results`
    // does not read back strictly, or signing fails; a chain that is
    // ordered but does not validate is sealed with cv=fail. Never throws.
    bool resign(Capabilities const& caps, ArcSignatures const& signatures, ArcPublicKeys const& keys,
                DkimKey const& key, AuthenticationResults const& results, int64_t expire, bool oversign,
                std::string* reason = nullptr);

    // The same after reading the chain and looking up its keys through
    // `context` (blocking the calling thread for the lookups).
    bool resign(Dns::Context& context, Capabilities const& caps, DkimKey const& key,
                AuthenticationResults const& results, int64_t expire, bool oversign, std::string* reason = nullptr);

    // The same with the results of the topmost Authentication-Results
    // field (read strictly) whose authserv-id is `authservId` (byte for
    // byte): the hop's own results, provided removeAuthenticationResults()
    // ran on arrival. False without such a field. The chain's keys are
    // looked up with a DNS context of its own, blocking, when the chain has
    // sets.
    bool resign(Capabilities const& caps, DkimKey const& key, std::string const& authservId, int64_t expire,
                bool oversign, std::string* reason = nullptr);

    // Removes the newest ARC sets as long as their ARC-Authentication-
    // Results name one of `authservIds` (byte for byte): the run at the top
    // of the chain, not a set below a set of another hop. A chain that
    // cannot be ordered, or a field that does not read, leaves the message
    // unchanged. Never throws.
    void unresign(std::vector<std::string> const& authservIds);

    // Removes every Authentication-Results field that names `authservId`
    // (read leniently; ASCII case ignored) and returns how many went. A
    // receiver runs it on arrival, before its own checks add their field:
    // a field with its own identifier that came with the message is forged
    // (RFC 8601 section 5) and must never be sealed as its own. Fields that
    // do not read stay. Never throws.
    size_t removeAuthenticationResults(std::string const& authservId);

private:
    ExtHeader _header;
    ExtBody _body;
    Boundary _boundary;
};

} // namespace Quillmere::Mime
