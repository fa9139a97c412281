#pragma once

#include "mime/auth/authenticationresult.h"
#include "mime/headerfield.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The value of an Authentication-Results header field (RFC 8601): the
// identifier of the service that authenticated the message (authserv-id),
// an optional version, and either "none" or a list of results, as in
// "example.com; spf=pass smtp.mailfrom=example.net".
//
// Reading (from field text): white space and comments, the authserv-id (a
// token or a quoted string, kept unquoted), an optional version number,
// then "; none" or the results. "none" ends the reading; in strict mode
// only white space and comments may follow it. A result that does not
// read:
//   strict   fails the field: std::runtime_error "error in authentication
//            result";
//   lenient  is skipped up to the next ";" (over comments and quoted
//            strings) and the reading goes on there.
// Strict reading also fails a field with neither a result nor "none": "no
// information about results was found, and '; none' was not included".
// The errors of the authserv-id (AuthenticationValue) and of the version
// (std::out_of_range "stoi") reach the caller in both modes.
//
// Writing: the authserv-id (without CR, LF and NUL bytes; quoted only when
// it would not read back bare), a blank and the version when it is not 1,
// then "; none" or every result in order (see AuthenticationResult). The
// LineLength and WordWrap forms fold at the blanks between pieces; a quoted
// piece is never cut. Comments of the text read are not kept.
//
// Results from check outcomes (add): one result per outcome, built from
// the outcome objects of the checks (RFC 8601 section 2.7):
//
//   outcome      method  result       reason                 properties
//   SpfStatus    spf     its result   the explanation        smtp.mailfrom (a sender
//                                                            with "@"), else smtp.helo
//   DkimStatus   dkim    its result   the reason, unless a   header.i (the AUID),
//                                     pass                   header.b (RFC 6008)
//   ArcStatus    arc     cv           the error, for "fail"  none
//   DmarcStatus  dmarc   its result   the reason, unless a   header.from
//                                     pass
//
// An empty reason is left out. header.b holds the first 8 characters of
// the signature's b= value with its white space removed (RFC 6008 section
// 4: enough to tell the signatures of one message apart), not the whole
// folded value. Property values are classified strictly
// (AuthenticationProperty).
//
// A header takes one as its first field with Header::prepend. The header
// field table reads "Authentication-Results" values with this class, and
// ArcAuthenticationResults derives from it.
//
// Owns its texts and results. Intentionally copyable. Mutable through
// append(), so one thread at a time while it is changed.

namespace Quillmere::Dns {
class Context;
class SpfStatus;
} // namespace Quillmere::Dns

namespace Quillmere::Mime {

class ArcStatus;
class DkimSignature;
class DkimSignatures;
class DkimStatus;
class DmarcStatus;
class Object;

class AuthenticationResults : public HeaderField {
public:
    // Reads a field value of `size` bytes at `data` (see above).
    AuthenticationResults(char const* data, size_t size, bool strict);

    // A field of `authservId` (unquoted) with version 1 and no results,
    // written with "; none" until results are appended.
    explicit AuthenticationResults(std::string authservId);

    AuthenticationResults(AuthenticationResults const&) = default;
    AuthenticationResults& operator=(AuthenticationResults const&) = default;
    AuthenticationResults(AuthenticationResults&&) = default;
    AuthenticationResults& operator=(AuthenticationResults&&) = default;
    ~AuthenticationResults() override = default;

    // The authserv-id, unquoted.
    std::string const& authservId() const { return _authservId; }

    // The field's version; 1 when the text gave none.
    int32_t version() const { return _version; }

    // The results in text order; empty means "none".
    std::vector<AuthenticationResult> const& results() const { return _results; }

    // Adds a result after the others.
    void append(AuthenticationResult result) { _results.push_back(std::move(result)); }

    // ---- Results from check outcomes (see above); each adds one result
    // after the others ----

    void add(Dns::SpfStatus const& status);
    void add(DkimStatus const& status);
    void add(ArcStatus const& status);
    void add(DmarcStatus const& status);

    // Verifies `signature` of `message` (DkimStatus, its key looked up
    // through `context`, blocking) and adds the outcome.
    void add(Dns::Context& context, Object const& message, DkimSignature const& signature);

    // The same for every signature of the list, in order.
    void add(Dns::Context& context, Object const& message, DkimSignatures const& signatures);

    using Encodable::encode;

    // Writes the field value (see above). Returns the sum of the appends.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, with the line limits
    // of `caps`, flushed at the end.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same into the caller's WordWrap.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

private:
    size_t write(Capabilities const& caps, Filter::Result* out, Filter::WordWrap* wrap, bool stable) const;

    std::string _authservId;
    int32_t _version = 1;
    std::vector<AuthenticationResult> _results;
};

} // namespace Quillmere::Mime
