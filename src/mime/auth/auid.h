#pragma once

#include <string>

// The Agent or User Identifier of a DKIM signature and the signing domain
// (SDID, d=) it must belong to (RFC 6376 section 3.5, i=): the AUID's
// domain, after its last "@", must be the SDID or a subdomain of it (only
// the SDID itself when the key record carries the flag "s").
//
// Owns copies of both texts. Intentionally copyable; immutable.

namespace Quillmere::Mime {

class DkimSignature;

class Auid {
public:
    // The signature's AUID ("@" and d= when it has none) and its d= value.
    explicit Auid(DkimSignature const& signature);

    // Any pair of texts.
    Auid(std::string auid, std::string sdid);

    Auid(Auid const&) = default;
    Auid& operator=(Auid const&) = default;
    virtual ~Auid() = default;

    // True when the AUID holds "@" with a non-empty domain after the last
    // one that equals the SDID, or (unless `strict`) ends with "." and the
    // SDID; ASCII case ignored. False for an empty SDID.
    bool valid(bool strict) const;

    std::string const& auid() const { return _auid; }
    std::string const& sdid() const { return _sdid; }

private:
    std::string _auid;
    std::string _sdid;
};

} // namespace Quillmere::Mime
