/*
 * Collects the distinct signers of a chain in a pending set and looks them up until the set is
 * empty. Each lookup files its signer under the records or the errors and takes it out of the set.
 */
#include "mime/auth/arcpublickeys.h"

#include "mime/auth/arcsignatures.h"

#include "dns/context.h"
#include "dns/exception.h"
#include "dns/hostname.h"

#include <exception>
#include <tuple>
#include <utility>

namespace Quillmere::Mime {

// The set and both maps tell signers apart by this order alone: two keys are the same when neither
// is less.
bool ArcPublicKeys::Key::operator<(Key const& other) const
{
    return std::tie(domain, selector) < std::tie(other.domain, other.selector);
}

ArcPublicKeys::ArcPublicKeys(Dns::Context& context, ArcSignatures const& signatures)
{
    // A chain with a fault fails whatever its keys say: nothing to ask.
    if (!signatures.error().empty()) return;
    _pending.insert(Key{signatures.signature().domain(), signatures.signature().selector()});
    // A seal with the domain and selector of one already in the set adds nothing, so a shared key
    // costs one query.
    for (ArcSealSignature const& seal : signatures.seals()) _pending.insert(Key{seal.domain(), seal.selector()});
    while (!_pending.empty()) {
        // A copy, because fetch() erases the element from the set while its key is still in use.
        Key const key = *_pending.begin();
        if (key.domain.empty() || key.selector.empty()) {
            _pending.erase(_pending.begin());
            continue;
        }
        // Success and failure both erase the key; otherwise this loop would take the same signer
        // again.
        fetch(context, key);
    }
}

void ArcPublicKeys::fetch(Dns::Context& context, Key const& key)
{
    try {
        Dns::Hostname const domain(key.domain.c_str(), false);
        std::string const name = key.selector + "._domainkey." + (domain.ascii() != nullptr ? domain.ascii() : "");
        // Throws for a time-out, an error code and an answer without a key
        // record, in that order.
        Dns::DkimRecords records(context, name.c_str());
        // Reached only when the lookup did not throw, so a failed signer gets no entry here.
        _records.emplace(key, std::move(records));
        _pending.erase(key);
    } catch (Dns::Exception const& failure) {
        bool const temporary = failure.temporary();
        error(key.domain.c_str(), key.selector.c_str(),
              temporary ? "Temporary exception fetching DNS" : "Permanent error fetching DNS", temporary);
    } catch (...) {
        error(key.domain.c_str(), key.selector.c_str(), "Error fetching DNS records", false);
    }
}

void ArcPublicKeys::error(char const* domain, char const* selector, char const* text, bool temporary)
{
    Key key{domain != nullptr ? domain : "", selector != nullptr ? selector : ""};
    // emplace does not replace an existing entry, which keeps the first error.
    _errors.emplace(key, Error{text != nullptr ? text : "", temporary});
    _pending.erase(key);
}

} // namespace Quillmere::Mime
