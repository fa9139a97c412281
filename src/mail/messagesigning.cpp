// Message::object() and written(): the finished object, signed with the
// message's keys and sealed with its ARC keys once per change, the text that
// is sent, and the tests that tell the message's own signatures and sets.

#include "mail/message.h"

#include "dns/hostname.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/bodyhashes.h"
#include "mime/capabilities.h"
#include "mime/contenttransferencoding.h"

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

// Room for the header as written: its fields, a fold or an encoded word
// here and there, and a DKIM-Signature field for each of `keys` keys (a
// 4096-bit signature with a long list of names stays below 1.5 KB).
size_t headerRoom(Mime::Header const& header, size_t keys)
{
    size_t room = 2 + 1536 * keys;
    for (size_t i = 0; i < header.size(); ++i) room += header[i].size() + header[i].size() / 8 + 4;
    return room;
}

// Room for `part`'s body as written under the standard capabilities: a
// single part by its transfer encodings (base64 exactly, quoted-printable
// with room for the escapes and soft breaks a text commonly needs), a
// multipart body by its pieces and delimiter lines. Only a guess where the
// text decides; the text still grows past it if it must.
size_t bodyRoom(Mime::Object const& part)
{
    Mime::Body const& body = part.body();
    if (!part.header().multipart()) {
        size_t const size = body.size();
        Mime::ContentTransferEncoding const target(part.header());
        if (body.encoding() == target) return size + size / 64 + 2;
        switch (target.code()) {
        case Mime::ContentTransferEncoding::Base64: {
            size_t const encoded = (size + 2) / 3 * 4;
            return encoded + (encoded / 76 + 1) * 2 + 2;
        }
        case Mime::ContentTransferEncoding::QuotedPrintable:
            return size + size / 6 + 64;
        default:
            return size + size / 64 + 2;
        }
    }
    // Delimiter lines are CR LF, "--", a boundary of up to 70 characters,
    // "--" and CR LF.
    constexpr size_t delimiter = 80;
    size_t room = body.preamble().size() + body.epilogue().size() + 2 * delimiter;
    for (auto const& child : body.parts()) {
        room += headerRoom(child->header(), 0) + bodyRoom(*child) + delimiter;
    }
    return room;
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
    std::string text;
    // One buffer for the whole text, sized before anything is written from
    // what the parts hold, so that neither the body nor the text is copied
    // from one buffer into another on the way.
    text.reserve(headerRoom(_root->header(), _dkimKeys.size()) + bodyRoom(*_root));
    bool const signing = _state != Unchanged && !_dkimKeys.empty();
    if (!signing) {
        finish(problems, nullptr);
        if (strict && !problems.empty()) throw std::runtime_error(problems.front());
        // What Object::encode writes: the header, then the body.
        Filter::String sink(text);
        _root->header().encode(caps, &sink, true);
        _root->body().encode(caps, &sink, true);
        Toolbox::Budget::chargeAnswer(text.size());
        return text;
    }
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
    if (written) Toolbox::Budget::chargeAnswer(text.size());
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
