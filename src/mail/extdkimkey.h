#pragma once

#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"

#include <cstdint>
#include <string>
#include <vector>

// A DKIM key as a message signs with it: the key itself (domain, selector,
// RSA key) and how the signature is made with it: further header names to
// sign, an expiry (x=), the key's priority among the message's keys, the
// over-signing flag and the canonicalization.
//
// Owns copies of everything but the key handle, which is shared with the
// DkimKey it was made from (see PrivateKey). Intentionally copyable and assignable (a message keeps its keys
// in a vector ordered by priority); immutable in use.

namespace Quillmere::Mail {

class ExtDkimKey : public Mime::DkimKey {
public:
    // A copy of `key` with the signing settings. Null header names are
    // skipped. `expire` is seconds since 1970, 0 for none.
    ExtDkimKey(Mime::DkimKey const& key, std::vector<char const*> const& headers, int64_t expire, int priority,
               bool oversign, Mime::Canonicalization const& canonicalization);

    ExtDkimKey(ExtDkimKey const&) = default;
    ExtDkimKey& operator=(ExtDkimKey const&) = default;
    ~ExtDkimKey() override;

    // Names of header fields to sign besides the signer's own list.
    std::vector<std::string> const& headers() const { return _headers; }

    // The expiry in seconds since 1970, written as x=; 0 for none.
    int64_t expire() const { return _expire; }

    // The priority: a message signs with its keys in falling priority.
    int priority() const { return _priority; }

    // Whether every signed header name gets one more mention in h=, so that
    // a field of that name added later breaks the signature.
    bool oversign() const { return _oversign; }

    // The c= setting.
    Mime::Canonicalization const& canonicalization() const { return _canonicalization; }

private:
    std::vector<std::string> _headers;
    int64_t _expire;
    int _priority;
    bool _oversign;
    Mime::Canonicalization _canonicalization;
};

} // namespace Quillmere::Mail
