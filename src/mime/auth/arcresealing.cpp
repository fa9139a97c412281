// Object::resign, Object::unresign and Object::removeAuthenticationResults:
// the sealer's entry points on the MIME entity, kept beside the other ARC
// code.

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/arcsigndata.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/object.h"

#include "dns/context.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

char const ResultsName[] = "ARC-Authentication-Results";
char const SignatureName[] = "ARC-Message-Signature";
char const SealName[] = "ARC-Seal";

std::string relaxed(char const* data, size_t size)
{
    std::string text;
    CanonicalizedHeader::Relaxed sink(&text);
    sink.append(data, size, false);
    return text;
}

// Whether the header holds the field as it was signed: the signers sign
// each field as its class writes it, and the header writes it folded;
// relaxed canonicalization must see the two as one.
bool asSigned(Line const& line, char const* name, Encodable const& field)
{
    std::string const made = std::string(name) + ":" + field.str(true);
    return relaxed(line.data(), line.size()) == relaxed(made.data(), made.size());
}

bool isAuthenticationResults(Line const& line)
{
    return line.key().equals("authentication-results", 22);
}

// Runs a sealing step; every failure becomes false and its reason.
bool guarded(std::function<bool()> const& seal, std::string* reason)
{
    try {
        return seal();
    } catch (std::exception const& error) {
        if (reason != nullptr) *reason = error.what();
    } catch (...) {
        if (reason != nullptr) *reason = "unknown error";
    }
    return false;
}

} // namespace

bool Object::resign(Capabilities const& caps, ArcSignatures const& signatures, ArcPublicKeys const& keys,
                    DkimKey const& key, AuthenticationResults const& results, int64_t expire, bool oversign,
                    std::string* reason)
{
    return guarded([&] {
        ArcSignData const data(*this, signatures, keys, key);
        if (signatures.order() == nullptr) throw std::runtime_error(signatures.error());
        // The next set's instance would be refused by every reader.
        if (data.instance() > ArcSealOrder::MaxInstance) throw std::runtime_error("the ARC chain is full");

        std::string const text = results.str(true);
        ArcAuthenticationResults const ownResults(data.instance(),
                                                  AuthenticationResults(text.data(), text.size(), true));
        ArcMessageSignature const signature(caps, data, static_cast<long>(expire), oversign);
        ArcSealSignature const seal(caps, data, ownResults, signature);

        Header& header = this->header();
        size_t const before = header.size();
        header.prepend(ResultsName, ownResults);
        header.prepend(SignatureName, signature);
        header.prepend(SealName, seal);
        size_t const added = header.size() - before;
        if (added == 3 && asSigned(header[0], SealName, seal) && asSigned(header[1], SignatureName, signature) &&
            asSigned(header[2], ResultsName, ownResults)) {
            return true;
        }
        // A set in part, or one that no longer reads as signed, would only
        // break the chain for every later hop.
        for (size_t i = 0; i < added; ++i) header.remove(static_cast<size_t>(0));
        throw std::runtime_error("ARC set could not be added as signed");
    }, reason);
}

bool Object::resign(Dns::Context& context, Capabilities const& caps, DkimKey const& key,
                    AuthenticationResults const& results, int64_t expire, bool oversign, std::string* reason)
{
    return guarded([&] {
        ArcSignatures const signatures(*this);
        ArcPublicKeys const keys(context, signatures);
        return resign(caps, signatures, keys, key, results, expire, oversign, reason);
    }, reason);
}

bool Object::resign(Capabilities const& caps, DkimKey const& key, std::string const& authservId, int64_t expire,
                    bool oversign, std::string* reason)
{
    return guarded([&] {
        // The topmost field of the hop is its own (see
        // removeAuthenticationResults); the ones below came with the message.
        std::optional<AuthenticationResults> own;
        for (size_t i = 0; i < header().size() && !own; ++i) {
            Line const& line = header()[i];
            if (!isAuthenticationResults(line)) continue;
            try {
                AuthenticationResults results(line.value().data(), line.value().size(), true);
                if (results.authservId() == authservId) own.emplace(std::move(results));
            } catch (...) {
                // A field that does not read is nobody's.
            }
        }
        if (!own) throw std::runtime_error("no Authentication-Results field of " + authservId);

        ArcSignatures const signatures(*this);
        // Only a chain with sets and without a fault has keys to look up; a
        // resolver is set up only then.
        if (signatures.size() == 0 || !signatures.error().empty()) {
            ArcPublicKeys const none;
            return resign(caps, signatures, none, key, *own, expire, oversign, reason);
        }
        Dns::Context context;
        ArcPublicKeys const keys(context, signatures);
        return resign(caps, signatures, keys, key, *own, expire, oversign, reason);
    }, reason);
}

void Object::unresign(std::vector<std::string> const& authservIds)
{
    try {
        Header& header = this->header();
        ArcSealOrder const order(header);
        std::vector<int32_t> positions;
        for (size_t n = order.size(); n > 0; --n) {
            Line const& line = header[static_cast<size_t>(order.results()[n - 1])];
            ArcAuthenticationResults const results(line.value().data(), line.value().size());
            if (std::find(authservIds.begin(), authservIds.end(), results.authservId()) == authservIds.end()) break;
            positions.push_back(order.results()[n - 1]);
            positions.push_back(order.signatures()[n - 1]);
            positions.push_back(order.seals()[n - 1]);
        }
        // From the bottom up, so that each removal leaves the positions
        // still to go where they were.
        std::sort(positions.begin(), positions.end(), std::greater<>());
        for (int32_t position : positions) header.remove(static_cast<size_t>(position));
    } catch (...) {
        // The message stays as it was: nothing is removed before every
        // field has been read.
    }
}

size_t Object::removeAuthenticationResults(std::string const& authservId)
{
    size_t removed = 0;
    header().remove([&authservId, &removed](Line const& line) {
        if (!isAuthenticationResults(line)) return false;
        try {
            AuthenticationResults const results(line.value().data(), line.value().size(), false);
            std::string const& id = results.authservId();
            bool const ours =
                id.size() == authservId.size() && strncasecmp(id.data(), authservId.data(), id.size()) == 0;
            if (ours) ++removed;
            return ours;
        } catch (...) {
            return false;
        }
    });
    return removed;
}

} // namespace Quillmere::Mime
