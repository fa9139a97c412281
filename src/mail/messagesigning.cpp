// Message::object() and written(): the finished object, signed with the
// message's keys and sealed with its ARC keys once per change, the text that
// is sent, and the tests that tell the message's own signatures and sets.

#include "mail/message.h"

#include "dns/hostname.h"
#include "filter/base64encode.h"
#include "filter/count.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/bodyhashes.h"
#include "mime/capabilities.h"
#include "mime/contenttransferencoding.h"
#include "openssl/openssl.h"

#include "toolbox/budget.h"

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

// At most the size of a field that `key` adds to the header: a
// DKIM-Signature, or an ARC-Message-Signature or ARC-Seal, which carry
// no more tags. `names` is what h= can name of the header (every name and a
// colon); the tags take their longest values (bh= of SHA-512, times of 20
// digits), the signature its base64 length, and folding on lines of 78 a
// CR LF and a blank now and then.
size_t signatureRoom(ExtDkimKey const& key, size_t names)
{
    for (std::string const& name : key.headers()) names += name.size() + 1;
    if (key.oversign()) names *= 2;
    int const bytes = OpenSSL::EVP_PKEY_size(key.key());
    size_t const signature = bytes > 0 ? Filter::Base64Encode::encodedSize(static_cast<size_t>(bytes)) : 1024;
    char const* domain = key.domain().ascii();
    size_t const text = 256 + key.selector().size() + (domain != nullptr ? std::strlen(domain) : 0) + names + signature;
    return text + text / 8;
}

// How many bytes the text of `root` takes under the standard capabilities,
// or at most: its header written into a count, room for the fields that
// `keys` and `arcKeys` (when given) will add, and the body's room (exact
// but for quoted-printable text, see Mime::Body::room). 0 when a part
// cannot be written: the writing meets that error itself.
size_t textRoom(Mime::Object const& root, std::vector<ExtDkimKey> const* keys, std::vector<ArcKey> const* arcKeys)
{
    try {
        Mime::Capabilities const& caps = Mime::Capabilities::standard();
        Filter::Count head;
        root.header().encode(caps, &head, true);
        size_t room = head.size() + root.body().room(caps);
        if (keys == nullptr) return room;
        // The fields of the keys signing first are named by those after.
        Mime::Header const& header = root.header();
        size_t names = 0;
        size_t results = 0;
        for (size_t i = 0; i < header.size(); ++i) {
            Mime::Line const& line = header[i];
            names += line.key().size() + 1;
            if (line.key().matches({"authentication-results"})) results += line.size();
        }
        names += 16 * keys->size() + 3 * 28 * arcKeys->size();
        for (ExtDkimKey const& key : *keys) room += signatureRoom(key, names);
        // An ARC set: a seal, a message signature and the results of its
        // service, copied from an Authentication-Results field.
        for (ArcKey const& key : *arcKeys) {
            room += 2 * signatureRoom(key, names) + 64 + key.authservId().size() + results + results / 8;
        }
        return room;
    } catch (...) {
        return 0;
    }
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
        // One body hash for all keys of one body canonicalization: the keys
        // add header fields only, which leave the body as it was.
        std::optional<Mime::BodyHashes> hashes;
        if (body != nullptr) {
            hashes.emplace(*body);
        } else {
            hashes.emplace(Mime::Capabilities::standard(), _root->body());
        }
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
    // One buffer for the whole text, of its size (or hardly more) before
    // anything is written: neither the body nor the text is copied from one
    // buffer into another on the way, and no byte lands in memory that a
    // larger buffer would then replace.
    std::string text;
    bool const signing = _state != Unchanged && !_dkimKeys.empty();
    if (!signing) {
        finish(problems, nullptr);
        if (strict && !problems.empty()) throw std::runtime_error(problems.front());
        text.reserve(textRoom(*_root, nullptr, nullptr));
        // What Object::encode writes: the header, then the body.
        Filter::String sink(text);
        _root->header().encode(caps, &sink, true);
        _root->body().encode(caps, &sink, true);
        Toolbox::Budget::charge(Toolbox::Limit::answer, text.size());
        return text;
    }
    // Signing changes the header: room for the fields the keys add.
    text.reserve(textRoom(*_root, &_dkimKeys, &_arcKeys));
    // The body first, straight into the text: the keys sign over those very
    // bytes, and the header, which signing changes, goes in front of them
    // once it is complete.
    bool written = false;
    try {
        Filter::String sink(text);
        _root->body().encode(caps, &sink, true);
        written = true;
    } catch (...) {
        // The keys then meet the error themselves and report it as they
        // always did; the writing below throws it again.
        text.clear();
    }
    // The body alone may be more than the answer may hold: found before the
    // keys hash and sign it.
    if (written) Toolbox::Budget::charge(Toolbox::Limit::answer, text.size());
    if (written) {
        // The text does not move while the keys read it: nothing is added to
        // it before they are done.
        Filter::Memory body;
        body.append(text.data(), text.size(), true);
        finish(problems, &body);
    } else {
        finish(problems, nullptr);
    }
    // As object() does, before anything is written.
    if (strict && !problems.empty()) throw std::runtime_error(problems.front());
    std::string head;
    {
        Filter::String sink(head);
        _root->header().encode(caps, &sink, true);
    }
    if (!written) {
        Filter::String sink(text);
        _root->body().encode(caps, &sink, true);
    }
    text.insert(0, head);
    return text;
}

} // namespace Quillmere::Mail
