/*
 * Verifies a signature through a chain of initialize forms, each of which settles what it can and
 * hands the rest on. The DNS form fetches the key records, the list form tries them until one
 * passes, the record form checks the tags of one record and builds its key, and the key form does
 * the hashing and the RSA check. The key form is virtual, so a derived status can add checks that
 * the other forms then reach as well. Each outcome is stored in the object and also returned as a
 * Status pointer, which callers compare by address.
 */
#include "mime/auth/signaturestatus.h"

#include "mime/auth/bodyhash.h"
#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/nakedsignature.h"
#include "mime/auth/shrinkingheader.h"
#include "mime/capabilities.h"
#include "mime/empty.h"
#include "mime/header.h"
#include "mime/object.h"

#include "dns/context.h"
#include "dns/dkimrecord.h"
#include "dns/exception.h"
#include "dns/hostname.h"
#include "openssl/bio.h"
#include "openssl/exception.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/publickey.h"
#include "openssl/signature.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace Quillmere::Mime {

namespace {

// The reason stored with permerror when a check throws; the text of the exception itself is
// dropped.
char const* const CaughtException = "Unknown, caught exception";

// RFC 8301: verifiers refuse shorter keys.
constexpr int MinimumBits = 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Tag values may be folded over several lines, so their white space has to go before they are
// decoded or compared: "ab\r\n cd=" becomes "abcd=".
std::string withoutSpace(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (!isSpace(c)) result += c;
    }
    return result;
}

// The elements of a colon-separated list of a key record (s=, h=, t=),
// each without the white space around it.
std::vector<std::string_view> elements(std::string const& list)
{
    // The views point into `list`, which must outlive them. An empty list gives one empty element,
    // and "a:" gives "a" and an empty one.
    std::vector<std::string_view> result;
    std::string_view rest(list);
    while (true) {
        size_t const colon = rest.find(':');
        std::string_view element = rest.substr(0, colon);
        while (!element.empty() && isSpace(element.front())) element.remove_prefix(1);
        while (!element.empty() && isSpace(element.back())) element.remove_suffix(1);
        result.push_back(element);
        if (colon == std::string_view::npos) return result;
        rest.remove_prefix(colon + 1);
    }
}

// An element must equal `wanted` as a whole, letter case included. "*" has no wildcard meaning
// here, so a caller that accepts it asks for it separately.
bool listed(std::string const& list, std::string_view wanted)
{
    for (std::string_view element : elements(list)) {
        if (element == wanted) return true;
    }
    return false;
}

// An unsigned decimal number (x=, l=); throws std::runtime_error for
// anything else or a value beyond 64 bits.
uint64_t number(std::string const& text, char const* what)
{
    // Without this test an empty text would read as 0.
    if (text.empty()) throw std::runtime_error(std::string("invalid ") + what);
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw std::runtime_error(std::string("invalid ") + what);
        uint64_t const digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. 18446744073709551615 is
        // still accepted; with a final 6 the limit drops to 1844674407370955160, one below the
        // value so far, and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) throw std::runtime_error(std::string("invalid ") + what);
        value = value * 10 + digit;
    }
    return value;
}

// The c= value as two flags (true: simple). Throws std::runtime_error
// "unsupported canonicalization algorithm".
void canonicalization(std::string const& value, bool& simpleHeader, bool& simpleBody)
{
    // The size is compared first because a view has no terminating NUL and a mere prefix must not
    // match.
    auto const mode = [](std::string_view text) {
        if (text.size() == 6 && strncasecmp(text.data(), "simple", 6) == 0) return true;
        if (text.size() == 7 && strncasecmp(text.data(), "relaxed", 7) == 0) return false;
        throw std::runtime_error("unsupported canonicalization algorithm");
    };
    // A missing part means simple: an empty value gives simple for both, and "relaxed" alone gives
    // a relaxed header with a simple body.
    simpleHeader = simpleBody = true;
    if (value.empty()) return;
    std::string_view const text(value);
    size_t const slash = text.find('/');
    simpleHeader = mode(text.substr(0, slash));
    if (slash != std::string_view::npos) simpleBody = mode(text.substr(slash + 1));
}

// The signature's own field of `header` with the b= value left out, as the
// signed text ends: its name and colon and the rest in the original bytes
// (line ends made CR LF, no final line end), or empty when the header does
// not hold the field.
std::string unsignedField(Header const& header, DkimSignature const& signature)
{
    Value const& value = signature.original(header);
    // The shared empty value, recognised by its address, stands for a field that this header does
    // not hold.
    if (&value == &empty_value()) return std::string();
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        // Compares where the bytes lie, not what they say, so a second field with the same text is
        // not mistaken for this one.
        if (line.value().data() != value.data() || line.value().size() != value.size()) continue;
        size_t const name = line.key().size();
        // The name must open the line with the colon right behind it, since the text below is cut
        // from the raw line at that offset.
        if (line.data() != line.key().data() || name >= line.size() || line.data()[name] != ':') break;
        size_t end = line.size();
        // Takes off one final CR LF or bare LF; the bound keeps the colon from being cut when the
        // value is empty.
        if (end > name + 1 && line.data()[end - 1] == '\n') --end;
        if (end > name + 1 && line.data()[end - 1] == '\r') --end;
        NakedSignature const naked(line.data() + name + 1, end - name - 1);
        std::string text(line.data(), name + 1);
        text.reserve(name + 1 + naked.value().size() + 8);
        char previous = '\0';
        for (char c : naked.value()) {
            // A bare LF gets its CR, while `previous` keeps an existing CR LF from being doubled:
            // "a\n b" becomes "a\r\n b".
            if (c == '\n' && previous != '\r') text += '\r';
            text += c;
            previous = c;
        }
        return text;
    }
    return std::string();
}

} // namespace

std::string SignatureStatus::signatureBytes(std::string const& value)
{
    std::string const text = withoutSpace(value);
    // The memory source below takes its length as an int, hence the upper bound.
    if (text.empty() || text.size() > INT_MAX) throw std::runtime_error("invalid signature data");
    OpenSSL::Bio filter(OpenSSL::BIO_f_base64());
    // Tells the filter that the base64 text is one unbroken line; by default it expects line ends,
    // which were removed above.
    OpenSSL::BIO_set_flags(filter.bio(), OpenSSL::BIO_FLAGS_BASE64_NO_NL);
    struct Free {
        void operator()(bio_st* bio) const { OpenSSL::BIO_free(bio); }
    };
    // Freed before the filter that reads from it.
    std::unique_ptr<bio_st, Free> source(OpenSSL::BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!source) throw std::runtime_error("invalid signature data");
    // Reads on the filter now pull from the source and come out decoded.
    OpenSSL::BIO_push(filter.bio(), source.get());
    std::string bytes;
    char buffer[4096];
    int got = 0;
    while ((got = OpenSSL::BIO_read(filter.bio(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<size_t>(got));
    }
    if (bytes.empty()) throw std::runtime_error("invalid signature data");
    return bytes;
}

// Runs the checks on signature and key before any hashing. As a rule permerror means that the
// signature or key can't be used, and fail that the message doesn't match it. Whatever throws
// inside ends as permerror too.
char const* SignatureStatus::initialize(Object const& entity, DkimSignature const& signature,
                                        OpenSSL::PublicKey const& key, bool)
{
    try {
        if (!signature.complete()) return outcome(permerror, "Not all parameters set in signature");

        // Only rsa-sha256 signs DKIM mail: rsa-sha1 is no longer safe and
        // other names are no DKIM algorithm.
        std::string const& name = signature.algorithm();
        if (strcasecmp(name.c_str(), "rsa-sha1") == 0) {
            return outcome(permerror, "Signature algorithm rsa-sha1 is not accepted");
        }
        if (strcasecmp(name.c_str(), "rsa-sha256") != 0) return outcome(permerror, "Unsupported signature algorithm");
        Algorithm const algorithm(name.c_str());

        bool simpleHeader = true;
        bool simpleBody = true;
        canonicalization(signature.canonicalization(), simpleHeader, simpleBody);

        std::string const bytes = signatureBytes(signature.signature());

        // An RSA key, long enough.
        rsa_st* rsa = OpenSSL::EVP_PKEY_get1_RSA(key.key());
        if (rsa == nullptr) return outcome(permerror, "Only RSA keys are supported");
        // The get1 call took a reference of its own. The pointer served only to tell whether the
        // key is RSA, so the reference is given back at once.
        OpenSSL::RSA_free(rsa);
        if (OpenSSL::EVP_PKEY_bits(key.key()) < MinimumBits) {
            return outcome(permerror, "Public key shorter than 1024 bits");
        }
        OpenSSL::Key const reference(key.key());
        OpenSSL::Signature const verifier(reference, algorithm.name(), bytes);

        // The hash is compared as text further down, so a fold inside it would otherwise cause a
        // mismatch.
        std::string const hash = withoutSpace(signature.hash());

        if (!signature.headers().contains("from")) return outcome(permerror, "From field not signed");

        if (!signature.expiration().empty()) {
            uint64_t const expires = number(signature.expiration(), "expiration");
            // Both are seconds since 1970. A signature is still good in the very second it
            // expires: at time 1000, "1000" passes and "999" does not.
            if (expires < static_cast<uint64_t>(std::time(nullptr))) return outcome(permerror, "Signature expired");
        }

        // The header fields in the order h= names them, bottom-up.
        Capabilities const& capabilities = Capabilities::utf8();
        CanonicalizedHeader canonical(capabilities, simpleHeader);
        ShrinkingHeader fields(entity.header());
        for (std::string const& field : signature.headers().names()) {
            // A name with no field left adds nothing. A signer can thus name a field once more
            // than it occurs, and a field of that name added later changes the signed text.
            if (Line const* line = fields.next(field)) canonical.add(*line);
        }

        // The body as received, whole or its first l= bytes.
        CanonicalizedBody const body(capabilities, entity.body(), simpleBody, true);
        size_t size = body.size();
        if (!signature.length().empty()) {
            uint64_t const length = number(signature.length(), "body length");
            // The count refers to the canonicalized body: of 100 bytes, 80 hashes the first 80 and
            // 101 is refused. The test also keeps the cast below from losing bits.
            if (length > body.size()) return outcome(permerror, "Body length count exceeds the body");
            size = static_cast<size_t>(length);
        }
        if (BodyHash(body.data(), size, algorithm).value() != hash) return outcome(fail, "Body hash does not match");

        std::string const own = unsignedField(entity.header(), signature);
        if (own.empty()) return outcome(fail, "Could not find original signature in mime");
        // The signature's own field must come last, after the fields of h=, because the signer
        // hashed them in that order.
        canonical.close(own.data(), own.size());

        if (!verifier.verify(canonical.text().data(), canonical.text().size())) {
            return outcome(fail, "Header hash does not match");
        }
        return outcome(pass, nullptr);
    } catch (...) {
        return outcome(permerror, CaughtException);
    }
}

char const* SignatureStatus::initialize(Object const& entity, DkimSignature const& signature,
                                        Dns::DkimRecord const& record)
{
    try {
        // An absent tag leaves its default in force: here rsa, and below every service and every
        // hash.
        if (!record.k().empty() && record.k() != "rsa") return outcome(permerror, "Only RSA keys are supported");
        if (!record.s().empty() && !listed(record.s(), "*") && !listed(record.s(), "email")) {
            return outcome(permerror, "DNS record does not support email");
        }
        if (!record.h().empty()) {
            // Throws for an empty or unknown a=.
            Algorithm const algorithm(signature.algorithm().c_str());
            if (!listed(record.h(), algorithm.name())) {
                return outcome(permerror, "Algorithm key does not match signature");
            }
        }
        // A record with an empty p= stands for a revoked key.
        if (record.p().empty()) return outcome(permerror, "DNS public key is empty");
        // The flag may stand among others: "y:s" is strict as well.
        bool const strict = !record.t().empty() && listed(record.t(), "s");
        OpenSSL::PublicKey const key(record.p().c_str());
        // The virtual form stores its own outcome.
        return initialize(entity, signature, key, strict);
    } catch (...) {
        return outcome(permerror, CaughtException);
    }
}

char const* SignatureStatus::initialize(Object const& entity, DkimSignature const& signature,
                                        Dns::DkimRecords const& records)
{
    // Without a record there is no key to try, and the loop below would leave the result of an
    // earlier run in place.
    if (records.empty()) {
        _result = permerror;
        return _result;
    }
    for (Dns::DkimRecord const& record : records) {
        // Each try overwrites the one before. If none passes, the outcome of the last record
        // remains: fail followed by permerror reports permerror.
        if (initialize(entity, signature, record) == pass) break;
    }
    return _result;
}

char const* SignatureStatus::initialize(Dns::Context& context, Object const& entity, DkimSignature const& signature)
{
    if (signature.domain().empty() || signature.selector().empty()) {
        return outcome(permerror, "Domain or selector not set in signature");
    }
    try {
        Dns::Hostname const domain(signature.domain().c_str(), false);
        // Selector "mail" and domain "example.org" give "mail._domainkey.example.org". The test
        // for null is needed because a null pointer can't be appended to a string.
        std::string const name = signature.selector() + "._domainkey." + (domain.ascii() ? domain.ascii() : "");
        Dns::DkimRecords const records(context, name.c_str());
        return initialize(entity, signature, records);
    } catch (Dns::Exception const& error) {
        // Keeps apart what a later attempt may cure from what it won't, so that a caller can
        // decide whether to try again.
        if (error.temporary()) return outcome(temperror, "Temporary exception fetching DNS");
        return outcome(permerror, "Permanent error fetching DNS");
    } catch (...) {
        // The resolver could not be asked at all (its configuration): the
        // next attempt may succeed.
        return outcome(temperror, "Temporary exception fetching DNS");
    }
}

} // namespace Quillmere::Mime
