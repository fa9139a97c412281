/*
 * Makes the DKIM-Signature field in make(), which both constructors reach once they have a
 * BodyHashes. The chosen header lines go into a canonical text, the tags are written to _value
 * without b=, and a trial field with filler letters shows how the real one will fold. That trial,
 * cut after "b=", closes the canonical text, which is then signed. The signature is appended, and
 * the whole is folded again and compared with the trial. The order is fixed, because the signature
 * covers all the other tags. Header::prepend puts the finished field into a header.
 */
#include "mime/auth/dkimheader.h"

#include "mime/auth/bodyhashes.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/partialsignature.h"
#include "mime/capabilities.h"
#include "mime/header.h"
#include "mime/object.h"

#include "filter/base64encode.h"
#include "filter/linetracker.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace Quillmere::Mime {

namespace {

// The fields signed by default, in no particular order: those that carry
// the message's meaning to its reader (RFC 6376 section 5.4.1).
char const* const DefaultNames[] = {
    "from", "sender", "reply-to", "subject", "date", "message-id", "to", "cc", "mime-version", "content-type",
    "content-transfer-encoding", "content-id", "content-description", "resent-date", "resent-from",
    "resent-sender", "resent-to", "resent-cc", "resent-message-id", "in-reply-to", "references", "list-id",
    "list-help", "list-unsubscribe", "list-unsubscribe-post", "list-subscribe", "list-post", "list-owner",
    "list-archive",
};

// The length of the first piece of the signature, as PartialSignature cuts
// it: 72 characters, or the whole base64 text of a shorter signature.
constexpr size_t FirstPiece = 72;

size_t firstPiece(DkimKey const& key)
{
    // A 2048-bit RSA key signs with 256 bytes, far more than 72 characters in base64, so the
    // minimum is 72. A size of zero or less is no usable length and falls back to 72 as well.
    int const bytes = OpenSSL::EVP_PKEY_size(key.key());
    size_t const base64 = bytes > 0 ? Filter::Base64Encode::encodedSize(static_cast<size_t>(bytes)) : FirstPiece;
    return std::min(FirstPiece, base64);
}

std::string written(Encodable const& object, Capabilities const& caps)
{
    std::string text;
    {
        // The inner block ends the sink's life before the text is returned, so nothing writes to
        // it any more by then. The cast picks the encode() form that takes a Filter::Result.
        Filter::String sink(&text);
        object.encode(caps, static_cast<Filter::Result*>(&sink), true);
    }
    return text;
}

} // namespace

bool DkimHeader::defaultName(char const* name, size_t size)
{
    return std::any_of(std::begin(DefaultNames), std::end(DefaultNames), [name, size](char const* known) {
        // The lengths are compared first, since the name comes with a size and need not end in a
        // zero byte. It also keeps a longer name that merely starts with "from" from matching.
        return std::strlen(known) == size && strncasecmp(known, name, size) == 0;
    });
}

std::string DkimHeader::field(std::string const& value)
{
    Filter::Memory memory;
    {
        Filter::LineTracker tracker(&memory);
        // The 16 characters of the name go through the tracker before the wrapper is set on top of
        // it, so they belong to the first line when the wrapper looks for a place to fold.
        tracker.append("DKIM-Signature: ", 16, true);
        Filter::WordWrap wrap(&tracker, Capabilities::standard());
        wrap.append(value.data(), value.size(), false);
        // Text still held by the wrapper must reach the memory now, because the CR LF below is
        // appended to the memory directly and would otherwise land in front of it.
        wrap.flush();
    }
    memory.append("\r\n", 2, true);
    char const* data = memory.data();
    return std::string(data == nullptr ? "" : data, memory.size());
}

template <typename Container>
DkimHeader::DkimHeader(Capabilities const& capabilities, Object const& message, DkimKey const& key,
                       ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
                       Canonicalization const& canonicalization, Filter::Memory const* body)
{
    // Each branch builds its own hashes object, which lives until make() returns; make() only
    // borrows it.
    if (body != nullptr) {
        BodyHashes hashes(*body);
        make(capabilities, message, key, extra, expire, oversign, canonicalization, hashes);
    } else {
        BodyHashes hashes(capabilities, message.body());
        make(capabilities, message, key, extra, expire, oversign, canonicalization, hashes);
    }
}

template <typename Container>
DkimHeader::DkimHeader(Capabilities const& capabilities, Object const& message, DkimKey const& key,
                       ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
                       Canonicalization const& canonicalization, BodyHashes& hashes)
{
    make(capabilities, message, key, extra, expire, oversign, canonicalization, hashes);
}

template <typename Container>
void DkimHeader::make(Capabilities const& capabilities, Object const& message, DkimKey const& key,
                      ExtraHeaders<Container> const& extra, int64_t expire, bool oversign,
                      Canonicalization const& canonicalization, BodyHashes& hashes)
{
    Header const& header = message.header();
    // RFC 6376 requires the From field to be signed, so this is settled before any text is made or
    // signed.
    if (header.get("from").empty()) throw std::runtime_error("Cannot create DKIM header without a from address");

    // Bottom-up, so that a name met n times is listed n times and a
    // verifier, which takes instances from the bottom, finds the same ones.
    CanonicalizedHeader canonical(capabilities, canonicalization.simpleHeader);
    // The index is unsigned, so it is tested before it is lowered: three lines are visited as 2,
    // 1, 0, and an empty header runs no round.
    for (size_t index = header.size(); index-- > 0;) {
        Line const& line = header[index];
        char const* name = line.key().data();
        size_t const size = line.key().size();
        if (defaultName(name, size) || extra.contains(name, size)) canonical.add(line);
    }

    // The body half of the setting goes in here, the header half went into canonical above. The c=
    // tag below must name the same pair, since a verifier repeats what it says.
    std::string const bodyHash = hashes.hash(canonicalization.simpleBody, key.algorithm().c_str());
    if (bodyHash.empty()) throw std::runtime_error("empty DKIM body hash");

    DkimSignature signature;
    signature.version("1");
    signature.algorithm(key.algorithm());
    signature.querymethods("dns/txt");
    signature.timestamp(std::to_string(static_cast<long>(std::time(nullptr))));
    signature.canonicalization(canonicalization.text());
    signature.selector(key.selector());
    signature.hash(bodyHash);
    signature.domain(key.domain().ascii());
    // The h= list comes from canonical itself and not from a second pass over the header, so the
    // names listed and the lines signed have one source.
    std::string const names = written(canonical.fields(), Capabilities::utf8());
    signature.headers(names.data(), names.size(), oversign);
    if (key.report()) signature.report(true);
    if (expire != 0) signature.expiration(std::to_string(static_cast<long>(expire)));
    // Every tag other than b= must be final here, because this text becomes part of what is
    // signed.
    _value = written(signature, Capabilities::utf8());

    // The field as it will be written, with a stand-in for the first piece
    // of the signature (the pieces after it fold on lines of their own), cut
    // right after "b=".
    size_t const first = firstPiece(key);
    // The filler has the length of the real first piece because a bare "b=" might fold elsewhere
    // than one with 72 characters behind it. It holds no blank, so it offers no place to fold
    // inside.
    std::string const shape = field(_value + ";\r\n b=" + std::string(first, 'A'));
    // The shape ends in the filler and CR LF. Taking both off leaves everything up to and
    // including "b="; with a first piece of 72, that is 74 bytes less.
    size_t const cut = shape.size() - 2 - first;
    // The signature field comes last in the signed text and, as RFC 6376 has it, without its
    // closing CR LF.
    canonical.close(shape.data(), cut);

    // The same length as the filler goes in, so that the real first piece fills exactly the room
    // the trial gave it.
    PartialSignature const partial(key, canonical.text(), first);
    if (partial.value().empty()) throw std::runtime_error("empty DKIM signature");
    // This separator must equal the one in the trial byte for byte, or the comparison below fails.
    _value += ";\r\n b=";
    _value += partial.value();

    // What was signed must be what the header will hold.
    std::string finished = field(_value);
    // Only the bytes before the signature are compared, since the filler and the real signature
    // differ by design. A field that folds differently here would hold other text than was signed,
    // so it is refused.
    if (finished.compare(0, cut, shape, 0, cut) != 0) {
        throw std::runtime_error("DKIM-Signature field does not fold as signed");
    }
    _field = std::move(finished);
}

// The template bodies are in this source file, so callers can link only to the instances listed
// here: two constructors for each of three containers. A further container type needs a pair of
// its own.
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::vector<std::string>> const&, int64_t, bool,
                                Canonicalization const&, Filter::Memory const*);
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::vector<char const*>> const&, int64_t, bool,
                                Canonicalization const&, Filter::Memory const*);
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::initializer_list<char const*>> const&, int64_t, bool,
                                Canonicalization const&, Filter::Memory const*);
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::vector<std::string>> const&, int64_t, bool,
                                Canonicalization const&, BodyHashes&);
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::vector<char const*>> const&, int64_t, bool,
                                Canonicalization const&, BodyHashes&);
template DkimHeader::DkimHeader(Capabilities const&, Object const&, DkimKey const&,
                                ExtraHeaders<std::initializer_list<char const*>> const&, int64_t, bool,
                                Canonicalization const&, BodyHashes&);

// ---- The header's side ----

Header& Header::prepend(DkimHeader const& field)
{
    try {
        std::string const& text = field.field();
        // The line is built over the preserved text, because the field's own text lives only as
        // long as the DkimHeader.
        char const* kept = preserve(text.data(), text.size());
        Line const line(kept, text.size());
        // A line that took in fewer bytes would add a field cut short. The throw ends in the catch
        // below, so the caller sees an unchanged header and no exception.
        if (line.size() != text.size()) throw std::runtime_error("header field text is not one field");
        insert(line, true);
    } catch (...) {
        // Nothing is added; Object::sign sees that and reports it.
    }
    return *this;
}

} // namespace Quillmere::Mime
