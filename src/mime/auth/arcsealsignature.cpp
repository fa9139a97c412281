/*
 * Reads an ARC-Seal value, or makes a new one by signing a chain. When sealing, the other tags are
 * set first, because the signed text ends with the seal's own tags. The earlier sets and the two
 * new fields then pass through one CanonicalizedHeader, and the signature over its text becomes b=
 * as the last step. A throw on the way leaves no seal object behind.
 */
#include "mime/auth/arcsealsignature.h"

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/arcsigndata.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/partialsignature.h"
#include "mime/header.h"

#include <ctime>
#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

namespace {

char const fieldName[] = "ARC-Seal";

char const* const required[] = {"i", "a", "b", "cv", "d", "s", "t"};

// As for the ARC-Message-Signature.
constexpr size_t FirstPiece = 72;

} // namespace

ArcSealSignature::ArcSealSignature(char const* text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true)
{
    _instance = std::stoi(tags().at("i"));
    if (strict && !ArcSealSignature::complete()) throw std::runtime_error("header is incomplete");
}

ArcSealSignature::ArcSealSignature(Capabilities const& capabilities, ArcSignData const& data,
                                   ArcAuthenticationResults const& results, ArcMessageSignature const& signature)
{
    DkimKey const& key = data.key();
    // Refuses an algorithm without a digest before anything is signed.
    Algorithm const algorithm(key.algorithm().c_str());

    _instance = data.instance();
    set("i", std::to_string(_instance));
    set("a", key.algorithm());
    selector(key.selector());
    domain(key.domain().ascii());
    set("cv", data.cv() != nullptr ? data.cv() : "fail");
    timestamp(std::to_string(static_cast<long>(std::time(nullptr))));

    CanonicalizedHeader canonical(capabilities, false);
    // Null when the chain's order could not be built; the instance is then 1 and the signed text
    // covers the new set alone.
    ArcSealOrder const* order = data.signatures().order();
    if (order != nullptr) {
        Header const& header = order->header();
        // The new instance is one above the number of sets in the order, so this covers the whole
        // chain: for instance 3, n runs over 1 and 2 and k over 0 and 1. For instance 1 nothing is
        // added.
        for (int32_t n = 1; n < _instance; ++n) {
            auto const k = static_cast<size_t>(n - 1);
            canonical.add(header[static_cast<size_t>(order->results().at(k))]);
            canonical.add(header[static_cast<size_t>(order->signatures().at(k))]);
            canonical.add(header[static_cast<size_t>(order->seals().at(k))]);
        }
    }
    std::string const ownResults = "ARC-Authentication-Results:" + results.str(true);
    canonical.add(ownResults.data(), ownResults.size());
    std::string const ownSignature = "ARC-Message-Signature:" + signature.str(true);
    canonical.add(ownSignature.data(), ownSignature.size());

    // b= is not among the tags yet, so its empty form is appended by hand. Setting the tag before
    // this point would put it into the signed text twice.
    std::string const closing = "ARC-Seal:" + str(true) + "; b=";
    canonical.close(closing.data(), closing.size());
    PartialSignature const partial(key, canonical.text(), FirstPiece);
    if (partial.value().empty()) throw std::runtime_error("empty ARC signature");
    set("b", partial.value());
}

bool ArcSealSignature::complete() const
{
    for (char const* name : required) {
        if (tags().count(name) == 0) return false;
    }
    return true;
}

Key ArcSealSignature::key() const
{
    return Key(fieldName, sizeof fieldName - 1);
}

} // namespace Quillmere::Mime
