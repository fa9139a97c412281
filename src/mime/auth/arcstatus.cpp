/*
 * Works out the cv value for a chain from its recorded error, its newest message signature and its
 * seals, taken from the highest instance down. The value starts as fail, so an early return needs
 * to set just the reason, and pass is assigned only at the very end. For each signer the key
 * records are looked up before the lookup errors, so records win if a signer has both.
 */
#include "mime/auth/arcstatus.h"

#include "mime/auth/arcmessagestatus.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealstatus.h"
#include "mime/auth/arcsignatures.h"

#include <stdexcept>

namespace Quillmere::Mime {

char const* const cvpass = "pass";
char const* const cvfail = "fail";
char const* const cvnone = "none";

namespace {

std::string reasonOf(SignatureStatus const& status)
{
    // A status may have no reason, and a std::string must not be built from a null pointer.
    return status.reason() != nullptr ? status.reason() : "";
}

} // namespace

ArcStatus::ArcStatus(Object const& object, ArcSignatures const& signatures, ArcPublicKeys const& keys)
    : _signatures(&signatures), _cv(cvfail)
{
    if (!signatures.error().empty()) {
        _error = signatures.error();
        return;
    }
    if (signatures.size() == 0) {
        _cv = cvnone;
        return;
    }
    // Remembered instead of thrown at once, so that a definite failure further on still wins: with
    // no keys for the top signer but a seal that does not verify, the result is fail, not an
    // exception.
    bool missing = false;

    ArcMessageSignature const& top = signatures.signature();
    ArcPublicKeys::Key const signer{top.domain(), top.selector()};
    if (auto found = keys.records().find(signer); found != keys.records().end()) {
        ArcMessageStatus status(top);
        // initialize() returns one of a set of shared texts, so the result is compared by pointer.
        if (status.initialize(object, top, found->second) != Status::pass) {
            _error = "Top AMS invalid: " + reasonOf(status);
            return;
        }
    } else if (auto failed = keys.errors().find(signer); failed != keys.errors().end()) {
        _error = failed->second.text;
        _temporary = failed->second.temporary;
        return;
    } else {
        missing = true;
    }

    std::vector<ArcSealSignature> const& seals = signatures.seals();
    for (size_t n = seals.size(); n > 0; --n) {
        ArcSealSignature const& seal = seals[n - 1];
        std::string const hop = "Invalid arc-seal hop[" + std::to_string(n) + "]: ";
        ArcPublicKeys::Key const sealer{seal.domain(), seal.selector()};
        if (auto found = keys.records().find(sealer); found != keys.records().end()) {
            // The order cannot be null here, since size() is 0 without one and that case has
            // returned above.
            ArcSealStatus status(seal, *signatures.order());
            if (status.initialize(object, seal, found->second) != Status::pass) {
                _error = hop + reasonOf(status);
                return;
            }
        } else if (auto failed = keys.errors().find(sealer); failed != keys.errors().end()) {
            _error = hop + failed->second.text;
            _temporary = failed->second.temporary;
            return;
        } else {
            missing = true;
        }
    }
    // Reached when nothing failed but at least one signer went unchecked, so neither pass nor fail
    // would be justified.
    if (missing) throw std::runtime_error("not enough public keys to determine validity");
    _cv = cvpass;
}

} // namespace Quillmere::Mime
