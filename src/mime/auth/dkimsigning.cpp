// Object::sign and Object::unsign: the signer's entry points on the MIME
// entity, kept beside the other DKIM code.

#include "mime/auth/bodyhashes.h"
#include "mime/auth/dkimheader.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignature.h"
#include "mime/object.h"

#include "dns/hostname.h"

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

// `hashes`, when not null, gives the body hash; else the body is hashed for
// this key alone.
template <typename Container>
bool signWith(Object& object, Capabilities const& caps, DkimKey const& key, Container const& names, int64_t expire,
              bool oversign, Canonicalization const& canonicalization, std::string* reason,
              BodyHashes* hashes = nullptr)
{
    try {
        std::optional<BodyHashes> own;
        // `own` lives as long as the try block, so the pointer to its hashes stays valid while the
        // field is built from them.
        if (hashes == nullptr) hashes = &own.emplace(caps, object.body());
        // The new field is built before the old one is removed: if building it throws, unsign()
        // has not run and the key's earlier signature is still in the header.
        DkimHeader const field(caps, object, key, ExtraHeaders<Container>(names), expire, oversign,
                               canonicalization, *hashes);
        // Signing again with the same domain and selector thus replaces the earlier signature
        // instead of adding a second one.
        object.unsign(key);
        // Counted after unsign(), which may shorten the header: with 12 fields, 2 of them this
        // key's, `before` is 10 and the prepend must give 11.
        size_t const before = object.header().size();
        object.header().prepend(field);
        // A message must never go out unsigned while the caller believes it
        // signed.
        if (object.header().size() != before + 1) throw std::runtime_error("DKIM-Signature field could not be added");
        return true;
    } catch (std::exception const& error) {
        // The text is copied into the caller's string, as the exception ends with the handler; on
        // success `reason` is left as it was.
        if (reason != nullptr) *reason = error.what();
    } catch (...) {
        if (reason != nullptr) *reason = "unknown error";
    }
    return false;
}

} // namespace

// With no hashes passed, signWith() hashes the entity's own body for this call.
bool Object::sign(Capabilities const& caps, DkimKey const& key, std::vector<std::string> const& headers,
                  int64_t expire, bool oversign, Canonicalization const& canonicalization, std::string* reason)
{
    return signWith(*this, caps, key, headers, expire, oversign, canonicalization, reason);
}

bool Object::sign(Capabilities const& caps, DkimKey const& key, std::vector<char const*> const& headers,
                  int64_t expire, bool oversign, Canonicalization const& canonicalization, std::string* reason)
{
    return signWith(*this, caps, key, headers, expire, oversign, canonicalization, reason);
}

bool Object::sign(Capabilities const& caps, DkimKey const& key, std::initializer_list<char const*> headers,
                  int64_t expire, bool oversign, Canonicalization const& canonicalization, std::string* reason)
{
    return signWith(*this, caps, key, headers, expire, oversign, canonicalization, reason);
}

// The body hash comes from `body` and not from the entity's own body, so `body` must hold the
// bytes that receivers will hash, or the signature will not verify.
bool Object::sign(Capabilities const& caps, Filter::Memory const& body, DkimKey const& key,
                  std::vector<std::string> const& headers, int64_t expire, bool oversign,
                  Canonicalization const& canonicalization, std::string* reason)
{
    BodyHashes hashes(body);
    return signWith(*this, caps, key, headers, expire, oversign, canonicalization, reason, &hashes);
}

bool Object::sign(Capabilities const& caps, BodyHashes& hashes, DkimKey const& key,
                  std::vector<std::string> const& headers, int64_t expire, bool oversign,
                  Canonicalization const& canonicalization, std::string* reason)
{
    return signWith(*this, caps, key, headers, expire, oversign, canonicalization, reason, &hashes);
}

bool Object::sign(Capabilities const& caps, DkimKey const& key, int64_t expire, bool oversign,
                  Canonicalization const& canonicalization, std::string* reason)
{
    // The typed empty list picks the initializer_list overload, with no names from the caller.
    return sign(caps, key, std::initializer_list<char const*>{}, expire, oversign, canonicalization, reason);
}

void Object::unsign(Dns::Hostname const& domain, std::string const& selector)
{
    char const* ascii = domain.ascii();
    // Without an ASCII form there is nothing to compare a d= value with, so the header stays
    // unchanged.
    if (ascii == nullptr) return;
    Header& header = this->header();
    size_t index = 0;
    while (index < header.size()) {
        Line const& line = header[index];
        bool mine = false;
        // The length test comes first, so that a longer name that merely starts with these 14
        // characters does not match.
        if (line.key().size() == 14 && strncasecmp(line.key().data(), "dkim-signature", 14) == 0) {
            try {
                // Read leniently, so a field with a malformed optional tag can still be
                // recognised; complete() then demands the tags a signature needs.
                DkimSignature const signature(line.value().data(), line.value().size(), false, false);
                if (signature.complete()) {
                    // Passing d= through Hostname lets both domains be compared in their ASCII
                    // form. The selector must match too, so signatures made under the domain's
                    // other selectors stay.
                    Dns::Hostname const signer(signature.domain().c_str(), false);
                    mine = signer.ascii() != nullptr && strcasecmp(signer.ascii(), ascii) == 0 &&
                           strcasecmp(signature.selector().c_str(), selector.c_str()) == 0;
                }
            } catch (...) {
                // A field that does not read is not the key's.
            }
        }
        // The index moves on only past a field that is kept, because a removal brings the next
        // field to the same index: of two adjacent matches at 3 and 4, both are removed at 3.
        if (mine) {
            header.remove(index);
        } else {
            ++index;
        }
    }
}

void Object::unsign(DkimKey const& key)
{
    // Only the names are compared, not the key itself: a signature made with a former key under
    // the same domain and selector is removed as well.
    unsign(key.domain(), key.selector());
}

} // namespace Quillmere::Mime
