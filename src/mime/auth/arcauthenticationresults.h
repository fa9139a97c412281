#pragma once

#include "mime/auth/arcauthenticationinstance.h"
#include "mime/auth/authenticationresults.h"

#include <cstddef>
#include <cstdint>

// The value of an ARC-Authentication-Results header field (RFC 8617): an
// instance prefix ("i=1;") and then the authentication results of that
// hop, as an Authentication-Results value reads them.
//
// Reading: the prefix (ArcAuthenticationInstance), then the results from
// the bytes after it, always strictly; the errors of both pass through.
// Writing: "i=", the instance in decimal, ";" and, without a blank, the
// results ("i=2;example.org; none"). The three encode forms are all
// overridden, so an object handled as its AuthenticationResults part still
// writes the prefix.
//
// Owns what its bases own. Intentionally copyable. Immutable once read,
// apart from the results' append(); one thread at a time while changed.

namespace Quillmere::Mime {

class ArcAuthenticationResults : public ArcAuthenticationInstance, public AuthenticationResults {
public:
    // Reads a field value of `length` bytes at `text` (see above).
    ArcAuthenticationResults(char const* text, size_t length);

    // The field of a new set: `instance` and a copy of `results`; consumed()
    // is 0.
    ArcAuthenticationResults(int32_t instance, AuthenticationResults const& results);

    ArcAuthenticationResults(ArcAuthenticationResults const&) = default;
    ArcAuthenticationResults& operator=(ArcAuthenticationResults const&) = default;
    ~ArcAuthenticationResults() override = default;

    using AuthenticationResults::encode;

    // Writes the field value (see above). Returns the sum of the appends.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same into the caller's WordWrap.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, flushed at the end.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

private:
    // The prefix, into `out`.
    size_t prefix(Filter::Result* out) const;
};

} // namespace Quillmere::Mime
