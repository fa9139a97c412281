// AuthenticationResults::add: results made from the outcomes of SPF, DKIM,
// ARC and DMARC checks, kept apart from the field's reading and writing.

#include "mime/auth/arcstatus.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/auth/dmarcstatus.h"
#include "mime/auth/status.h"

#include "dns/spfstatus.h"

namespace Quillmere::Mime {

namespace {

// RFC 6008 section 4: a prefix of the b= value long enough to tell a
// message's signatures apart, without the folding white space.
constexpr size_t SignaturePrefix = 8;

std::string signaturePrefix(std::string const& value)
{
    std::string prefix;
    for (char c : value) {
        // Counts the characters kept, not those read: "ab cd ef gh ij" gives "abcdefgh". A shorter
        // value comes back whole.
        if (prefix.size() == SignaturePrefix) break;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') prefix += c;
    }
    return prefix;
}

} // namespace

void AuthenticationResults::add(Dns::SpfStatus const& status)
{
    AuthenticationResult result("spf", status.result());
    // Set for a pass too; an empty explanation writes no reason.
    result.reason(status.explanation());
    // A sender without "@", the empty one included, is reported by its HELO name instead, so the
    // result has one property either way.
    if (status.sender().find('@') != std::string::npos) {
        result.append(AuthenticationProperty("smtp", "mailfrom", status.sender()));
    } else {
        result.append(AuthenticationProperty("smtp", "helo", status.helo()));
    }
    append(std::move(result));
}

void AuthenticationResults::add(DkimStatus const& status)
{
    AuthenticationResult result("dkim", status.result());
    // The null test has to come first, since the setter takes a std::string, which must not be
    // made from a null pointer.
    if (status.result() != Status::pass && status.reason() != nullptr) result.reason(status.reason());
    DkimSignature const& signature = status.signature();
    // A signature without i= needs no test: its property is added, but writes nothing because its
    // text is empty.
    result.append(AuthenticationProperty("header", "i", signature.auid()));
    result.append(AuthenticationProperty("header", "b", signaturePrefix(signature.signature())));
    append(std::move(result));
}

void AuthenticationResults::add(ArcStatus const& status)
{
    AuthenticationResult result("arc", status.cv());
    if (status.cv() == cvfail) result.reason(status.error());
    append(std::move(result));
}

void AuthenticationResults::add(DmarcStatus const& status)
{
    AuthenticationResult result("dmarc", status.result());
    if (status.result() != Status::pass) result.reason(status.reason());
    result.append(AuthenticationProperty("header", "from", status.from()));
    append(std::move(result));
}

// The constructor sees only the signature; initialize also gets the DNS context and the message,
// so it must run before add reads the result and the reason.
void AuthenticationResults::add(Dns::Context& context, Object const& message, DkimSignature const& signature)
{
    DkimStatus status(signature);
    status.initialize(context, message, signature);
    add(status);
}

// Appends one result for each signature, in the order of the container; no signatures add nothing.
void AuthenticationResults::add(Dns::Context& context, Object const& message, DkimSignatures const& signatures)
{
    for (auto const& signature : signatures) add(context, message, *signature);
}

} // namespace Quillmere::Mime
