#pragma once

#include <string>

// The outcome of a DMARC check (RFC 7489) as an Authentication-Results
// writer reads it: the result word, the domain of the From field the policy
// was looked up for, and an optional reason. Nothing in the system runs a
// DMARC evaluation; a caller that does fills one of these.
//
// The result is always one of the Status pointers: a text equal to one of
// them is taken as that word, and any other text (or null) becomes
// "permerror", so an unknown outcome never reads as a pass.
//
// A plain value: intentionally copyable. Immutable, so any thread may read
// it.

namespace Quillmere::Mime {

class DmarcStatus {
public:
    // The outcome `result` for the From domain `from`, with `reason` (empty:
    // none).
    DmarcStatus(char const* result, std::string from, std::string reason = {});

    DmarcStatus(DmarcStatus const&) = default;
    DmarcStatus& operator=(DmarcStatus const&) = default;
    virtual ~DmarcStatus() = default;

    // One of the Status pointers.
    char const* result() const { return _result; }

    // The domain of the From field.
    std::string const& from() const { return _from; }

    // Why the result is what it is; empty when nobody said.
    std::string const& reason() const { return _reason; }

private:
    char const* _result;
    std::string _from;
    std::string _reason;
};

} // namespace Quillmere::Mime
