// Message::object(): the finished object, signed with the message's keys
// once per change, and the tests that tell the message's own signatures.

#include "mail/message.h"

#include "dns/hostname.h"
#include "mime/capabilities.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mail {

namespace {

// Whether a d= value names `domain`: both in ASCII (IDNA) form, ASCII case
// ignored. A value that is no host name names nothing.
bool sameDomain(std::string const& value, Dns::Hostname const& domain)
{
    try {
        Dns::Hostname const named(value.c_str(), false);
        return named.ascii() != nullptr && domain.ascii() != nullptr && strcasecmp(named.ascii(), domain.ascii()) == 0;
    } catch (...) {
        return false;
    }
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

Mime::Object* Message::object(std::vector<std::string>& problems) const
{
    writeBack();
    if (_state == Unchanged) return _root;
    if (_state == Modified) {
        // The message's own earlier signatures no longer fit it; those of
        // other signers stay.
        _root->header().remove([this](Mime::Line const& line) { return containskey(line); });
        _state = Unsigned;
    }
    if (!_dkimKeys.empty()) {
        // Read once: two keys of one domain and selector both sign, and the
        // second replaces the first's field.
        Mime::DkimSignatures const signatures(*_root);
        bool failed = false;
        for (ExtDkimKey const& key : _dkimKeys) {
            if (containssignature(signatures, key)) continue;
            std::string reason;
            if (!_root->sign(Mime::Capabilities::standard(), key, key.headers(), key.expire(), key.oversign(),
                             key.canonicalization(), &reason)) {
                problems.push_back("DKIM signature with selector " + key.selector() + " of " +
                                   (key.domain().ascii() ? key.domain().ascii() : "") + " failed: " + reason);
                failed = true;
            }
        }
        // Still due for signing: the next fetch tries the failed keys again.
        if (failed) return _root;
    }
    _state = Unchanged;
    return _root;
}

Mime::Object* Message::object() const
{
    std::vector<std::string> problems;
    Mime::Object* result = object(problems);
    if (!problems.empty()) throw std::runtime_error(problems.front());
    return result;
}

} // namespace Quillmere::Mail
