// Message::object() and written(): the finished object, signed with the
// message's keys and sealed with its ARC keys once per change, the text that
// is sent, and the tests that tell the message's own signatures and sets.

#include "mail/message.h"

#include "dns/hostname.h"
#include "filter/memory.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/capabilities.h"

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <strings.h>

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

Mime::Object* Message::finish(std::vector<std::string>& problems, Filter::Memory const* body)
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
        for (ExtDkimKey const& key : _dkimKeys) {
            if (containssignature(signatures, key)) continue;
            std::string reason;
            bool const signed_ =
                body != nullptr
                    ? _root->sign(Mime::Capabilities::standard(), *body, key, key.headers(), key.expire(),
                                  key.oversign(), key.canonicalization(), &reason)
                    : _root->sign(Mime::Capabilities::standard(), key, key.headers(), key.expire(), key.oversign(),
                                  key.canonicalization(), &reason);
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
    // Written before the keys sign, which change only the header: the body
    // the signatures cover is the body the text carries.
    writeBack();
    std::optional<Filter::Memory> body;
    if (_state != Unchanged && !_dkimKeys.empty()) {
        try {
            body.emplace();
            _root->body().encode(caps, static_cast<Filter::Result*>(&*body), true);
        } catch (...) {
            // The keys then meet the error themselves and report it as they
            // always did; the writing below throws it again.
            body.reset();
        }
    }
    finish(problems, body ? &*body : nullptr);
    // As object() does, before anything is written.
    if (strict && !problems.empty()) throw std::runtime_error(problems.front());
    // What Object::encode writes: the header, then the body.
    Filter::Memory head;
    _root->header().encode(caps, static_cast<Filter::Result*>(&head), true);
    if (!body) _root->body().encode(caps, static_cast<Filter::Result*>(&body.emplace()), true);
    std::string text;
    text.reserve(head.size() + body->size());
    for (Filter::Memory const* part : {&head, &*body}) {
        for (Filter::Memory::Buffer const& piece : part->buffers()) text.append(piece.data(), piece.size());
    }
    return text;
}

} // namespace Quillmere::Mail
