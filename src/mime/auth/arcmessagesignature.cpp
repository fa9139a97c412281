/*
 * Reads, makes and finds the message signature of an ARC set. Signing gathers the canonical header
 * fields and the body hash, sets every tag but b=, closes the signed text with those tags and then
 * signs it. The order matters, because the signature covers the tags as they stand at that moment.
 * Finding a signature's field in a header reads each candidate anew and compares tags.
 */
#include "mime/auth/arcmessagesignature.h"

#include "mime/auth/arcsigndata.h"
#include "mime/auth/bodyhash.h"
#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimheader.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/partialsignature.h"
#include "mime/empty.h"
#include "mime/header.h"
#include "mime/object.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

char const fieldName[] = "ARC-Message-Signature";

char const* const required[] = {"i", "a", "b", "bh", "d", "s"};

// The first piece of b=; the pieces after it are 74 characters long, so
// that each folds onto a line of its own.
constexpr size_t FirstPiece = 72;

// Adds DKIM-Signature to the default names; 14 is the length of that name.
bool signedField(Key const& name)
{
    return name.equals("dkim-signature", 14) || DkimHeader::defaultName(name.data(), name.size());
}

} // namespace

ArcMessageSignature::ArcMessageSignature(char const* text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true)
{
    // Runs in both modes, so a field without i= throws even when not strict.
    _instance = std::stoi(tags().at("i"));
    if (strict && !ArcMessageSignature::complete()) throw std::runtime_error("header is incomplete");
}

ArcMessageSignature::ArcMessageSignature(Capabilities const& capabilities, ArcSignData const& data, long expire,
                                         bool oversign)
{
    Object const& message = data.object();
    DkimKey const& key = data.key();
    Algorithm const algorithm(key.algorithm().c_str());

    // Bottom-up, as a verifier takes the instances of a name named more
    // than once.
    Header const& header = message.header();
    CanonicalizedHeader canonical(capabilities, false);
    // The test compares before it decrements: a header of 3 fields gives 2, 1, 0, and an empty one
    // gives no step, without the unsigned index wrapping.
    for (size_t index = header.size(); index-- > 0;) {
        if (signedField(header[index].key())) canonical.add(header[index]);
    }
    CanonicalizedBody const body(capabilities, message.body(), false);

    _instance = data.instance();
    set("i", std::to_string(_instance));
    set("a", key.algorithm());
    querymethods("dns/txt");
    canonicalization("relaxed/relaxed");
    timestamp(std::to_string(static_cast<long>(std::time(nullptr))));
    selector(key.selector());
    domain(key.domain().ascii());
    // The h= list comes from the canonical header itself, so it names the fields that were really
    // added to the signed text.
    std::string const names = canonical.fields().str(true);
    headers(names.data(), names.size(), oversign);
    if (expire != 0) expiration(std::to_string(expire));
    BodyHash const bodyHash(body, algorithm, 0);
    if (bodyHash.value().empty()) throw std::runtime_error("empty ARC body hash");
    // bh= must be set before the closing text is built; that is how the header signature also
    // covers the body.
    hash(bodyHash.value());

    // Writes the tags while b= is not yet among them, then adds an empty "; b=". A tag set or
    // changed after this line would not be covered by the signature.
    std::string const closing = "ARC-Message-Signature:" + str(true) + "; b=";
    canonical.close(closing.data(), closing.size());
    PartialSignature const partial(key, canonical.text(), FirstPiece);
    if (partial.value().empty()) throw std::runtime_error("empty ARC signature");
    set("b", partial.value());
}

bool ArcMessageSignature::complete() const
{
    // Tests only that each tag is there, not that it has a value; h= is the one that must not be
    // empty.
    for (char const* name : required) {
        if (tags().count(name) == 0) return false;
    }
    return !headers().empty();
}

Key ArcMessageSignature::key() const
{
    // sizeof counts the closing NUL, so 22 - 1 gives the 21 characters of the name.
    return Key(fieldName, sizeof fieldName - 1);
}

Value const& ArcMessageSignature::original(Header const& header) const
{
    Key const name = key();
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        if (!(line.key() == name)) continue;
        try {
            // Strict reading makes an incomplete field throw, and the catch below then moves on to
            // the next one. The result refers to the header's line, not to this candidate, which
            // is gone after the step.
            ArcMessageSignature const candidate(line.value().data(), line.value().size(), true);
            if (sameTags(candidate)) return line.value();
        } catch (std::exception const&) {
            // A field that does not read is not this signature's.
        }
    }
    return empty_value();
}

} // namespace Quillmere::Mime
