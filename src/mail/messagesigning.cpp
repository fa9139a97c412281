// Message::object() and written(): the finished object, signed with the
// message's keys and sealed with its ARC keys once per change, the text that
// is sent, and the tests that tell the message's own signatures and sets.

#include "mail/message.h"

#include "dns/hostname.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/bodydigest.h"
#include "mime/auth/bodyhashes.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/capabilities.h"

#include "toolbox/budget.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <vector>

namespace Quillmere::Mail {

namespace {

// Whether a d= value names `domain`: both in ASCII (IDNA) form, ASCII case
// ignored. A value that is no host name names nothing.
bool sameDomain(std::string const& value, Dns::Hostname const& domain)
{
    std::optional<Dns::Hostname> const named = Dns::Hostname::parse(value.c_str(), false);
    return named && named->ascii() != nullptr && domain.ascii() != nullptr &&
           strcasecmp(named->ascii(), domain.ascii()) == 0;
}

bool sameSelector(std::string const& value, std::string const& selector)
{
    return value.size() == selector.size() && strncasecmp(value.data(), selector.data(), value.size()) == 0;
}

} // namespace

bool Message::containskey(Mime::Line const& line) const
{
    if (line.key().size() != 14 || strncasecmp(line.key().data(), "dkim-signature", 14) != 0) return false;
    try {
        Mime::DkimSignature const signature(line.value().data(), line.value().size(), true, false);
        return containskey(signature);
    } catch (...) {
        return false;
    }
}

bool Message::containskey(Mime::DkimSignature const& signature) const
{
    for (ExtDkimKey const& key : _dkimKeys) {
        if (sameSelector(signature.selector(), key.selector()) && sameDomain(signature.domain(), key.domain())) {
            return true;
        }
    }
    return false;
}

bool Message::containssignature(Mime::DkimSignatures const& signatures, ExtDkimKey const& key) const
{
    for (auto const& signature : signatures) {
        if (sameSelector(signature->selector(), key.selector()) && sameDomain(signature->domain(), key.domain())) {
            return true;
        }
    }
    return false;
}

bool Message::containssignature(Mime::ArcSealOrder const& order, ArcKey const& key) const
{
    for (int32_t position : order.signatures()) {
        Mime::Line const& line = order.header()[static_cast<size_t>(position)];
        try {
            Mime::ArcMessageSignature const signature(line.value().data(), line.value().size(), true);
            if (signature.selector() == key.selector() && sameDomain(signature.domain(), key.domain())) return true;
        } catch (...) {
            // A field that does not read is no key's.
        }
    }
    return false;
}

bool Message::seal(std::vector<std::string>& problems)
{
    for (ArcKey const& key : _arcKeys) {
        std::string reason;
        bool sealed = false;
        try {
            // Read for every key: a new set moves the lines an older order
            // points at.
            Mime::ArcSealOrder const order(_root->header());
            sealed = containssignature(order, key) ||
                     _root->resign(Mime::Capabilities::standard(), key, key.authservId(), key.expire(),
                                   key.oversign(), &reason);
        } catch (std::exception const& error) {
            reason = error.what();
        }
        if (sealed) continue;
        problems.push_back("ARC seal with selector " + key.selector() + " of " +
                           (key.domain().ascii() ? key.domain().ascii() : "") + " failed: " + reason);
        // A later set would seal a chain without this hop's.
        return false;
    }
    return true;
}

Mime::Object* Message::finish(std::vector<std::string>& problems, Mime::BodyHashes* hashes)
{
    writeBack();
    if (_state == Unchanged) return _root;
    if (_state == Modified) {
        // The message's own earlier signatures and sets no longer fit it;
        // those of other signers and hops stay.
        _root->header().remove([this](Mime::Line const& line) { return containskey(line); });
        if (!_arcKeys.empty()) {
            std::vector<std::string> authservIds;
            authservIds.reserve(_arcKeys.size());
            for (ArcKey const& key : _arcKeys) authservIds.push_back(key.authservId());
            _root->unresign(authservIds);
        }
        _state = Unsigned;
    }
    bool failed = false;
    if (!_dkimKeys.empty()) {
        // Read once: two keys of one domain and selector both sign, and the
        // second replaces the first's field.
        Mime::DkimSignatures const signatures(*_root);
        // One body hash for all keys of one body canonicalization: the keys
        // add header fields only, which leave the body as it was.
        std::optional<Mime::BodyHashes> own;
        if (hashes == nullptr) hashes = &own.emplace(Mime::Capabilities::standard(), _root->body());
        for (ExtDkimKey const& key : _dkimKeys) {
            if (containssignature(signatures, key)) continue;
            std::string reason;
            bool const signed_ = _root->sign(Mime::Capabilities::standard(), *hashes, key, key.headers(),
                                             key.expire(), key.oversign(), key.canonicalization(), &reason);
            if (!signed_) {
                problems.push_back("DKIM signature with selector " + key.selector() + " of " +
                                   (key.domain().ascii() ? key.domain().ascii() : "") + " failed: " + reason);
                failed = true;
            }
        }
    }
    // Sealed last, so that the sets cover the new DKIM signatures.
    if (!_arcKeys.empty() && !seal(problems)) failed = true;
    // Still due for signing: the next fetch tries the missing keys again.
    if (failed) return _root;
    _state = Unchanged;
    return _root;
}

Mime::Object* Message::object(std::vector<std::string>& problems)
{
    return finish(problems, nullptr);
}

Mime::Object* Message::object()
{
    std::vector<std::string> problems;
    Mime::Object* result = object(problems);
    if (!problems.empty()) throw std::runtime_error(problems.front());
    return result;
}

std::string Message::written()
{
    std::vector<std::string> problems;
    return write(problems, true);
}

std::string Message::written(std::vector<std::string>& problems)
{
    return write(problems, false);
}

std::string Message::write(std::vector<std::string>& problems, bool strict)
{
    Mime::Capabilities const& caps = Mime::Capabilities::standard();
    writeBack();
    bool const signing = _state != Unchanged && !_dkimKeys.empty();
    // The body first, into blocks that count it, with a digest on the way
    // for each body canonicalization and algorithm the keys sign with: the
    // keys sign over those very bytes, and the header, which signing
    // changes, is written once it is complete. The text is then made of
    // exactly the size of the two.
    std::optional<Filter::Memory> body;
    std::vector<std::unique_ptr<Mime::BodyDigest>> digests;
    try {
        body.emplace();
        Filter::Result* sink = &*body;
        if (signing) {
            for (ExtDkimKey const& key : _dkimKeys) {
                bool const simple = key.canonicalization().simpleBody;
                bool known = false;
                try {
                    Mime::Algorithm const algorithm(key.algorithm().c_str());
                    for (auto const& digest : digests) {
                        known = known || (digest->simple() == simple &&
                                          digest->algorithm().digest() == algorithm.digest());
                    }
                } catch (std::runtime_error const&) {
                    // No algorithm: the key meets that itself when it signs.
                    known = true;
                }
                if (known) continue;
                digests.push_back(std::make_unique<Mime::BodyDigest>(sink, simple, key.algorithm().c_str()));
                sink = digests.back().get();
            }
        }
        _root->body().encode(caps, sink, true);
    } catch (...) {
        // The keys then meet the error themselves and report it as they
        // always did; the writing below throws it again.
        digests.clear();
        body.reset();
    }
    // The body alone may be more than the answer may hold: found before the
    // keys hash and sign it.
    if (body) Toolbox::Budget::charge(Toolbox::Limit::answer, body->size());
    if (signing && body) {
        // The digests end with the body; the text does not move while the
        // keys read it.
        Mime::BodyHashes hashes(*body);
        for (auto const& digest : digests) hashes.keep(*digest);
        finish(problems, &hashes);
    } else {
        finish(problems, nullptr);
    }
    // As object() does, before the text is made.
    if (strict && !problems.empty()) throw std::runtime_error(problems.front());
    std::string text;
    {
        Filter::String sink(text);
        _root->header().encode(caps, &sink, true);
    }
    if (!body) {
        Filter::String sink(text);
        _root->body().encode(caps, &sink, true);
        if (!signing) Toolbox::Budget::charge(Toolbox::Limit::answer, text.size());
        return text;
    }
    // The whole message in one text: the largest block of its writing, a
    // look at the memory of the work it is written for with it counted in.
    Toolbox::Budget::making(text.size() + body->size());
    text.reserve(text.size() + body->size());
    for (Filter::Memory::Buffer const& piece : body->buffers()) text.append(piece.data(), piece.size());
    if (!signing) Toolbox::Budget::charge(Toolbox::Limit::answer, text.size() - body->size());
    return text;
}

} // namespace Quillmere::Mail
