/*
 * Verifies one ARC-Seal by rebuilding the text it signed and checking b= against it with the given
 * key. The cheap refusals (missing tags, algorithm, key type and size) come before the header is
 * canonicalized. Field positions come from the chain's order, so the seal and the order must
 * belong to the same header. Each way out goes through outcome(), and exceptions raised within the
 * try block end there as permerror.
 */
#include "mime/auth/arcsealstatus.h"

#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/nakedsignature.h"
#include "mime/capabilities.h"
#include "mime/header.h"

#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/publickey.h"
#include "openssl/signature.h"

#include <stdexcept>
#include <string>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

constexpr int MinimumBits = 1024;

// `instance` counts from 1; for 0 the subtraction wraps and at() throws, which the caller's catch
// turns into a result.
Line const& lineAt(ArcSealOrder const& order, std::vector<int32_t> const& list, size_t instance)
{
    return order.header()[static_cast<size_t>(list.at(instance - 1))];
}

} // namespace

char const* ArcSealStatus::initialize(Object const&, DkimSignature const&, OpenSSL::PublicKey const& key, bool)
{
    ArcSealSignature const& seal = *_signature;
    if (!seal.complete()) return outcome(permerror, "Not all parameters set in signature");
    try {
        std::string const& name = seal.algorithm();
        if (strcasecmp(name.c_str(), "rsa-sha1") == 0) {
            return outcome(permerror, "Signature algorithm rsa-sha1 is not accepted");
        }
        // Throws for an empty or unknown name.
        Algorithm const algorithm(name.c_str());
        std::string const bytes = signatureBytes(seal.signature());
        // Serves only to ask whether the key is RSA. The get1 call hands out a reference of its
        // own, which has to be freed; the key itself stays valid.
        rsa_st* rsa = OpenSSL::EVP_PKEY_get1_RSA(key.key());
        if (rsa == nullptr) return outcome(permerror, "Only RSA keys are supported");
        OpenSSL::RSA_free(rsa);
        OpenSSL::Key const reference(key.key());
        OpenSSL::Signature const verifier(reference, algorithm.name(), bytes);
        if (OpenSSL::EVP_PKEY_bits(key.key()) < MinimumBits) {
            return outcome(permerror, "Public key shorter than 1024 bits");
        }

        ArcSealOrder const& order = *_order;
        auto const m = static_cast<size_t>(seal.instance());
        // A negative instance becomes a huge size in the cast, so the upper bound refuses it as
        // well.
        if (m < 1 || m > order.size()) throw std::runtime_error("seal outside its chain");
        CanonicalizedHeader canonical(Capabilities::utf8(), false);
        // For m = 3 the order is results, signature and seal of 1, the same of 2, then results and
        // signature of 3. Seal 3 is left out here because it closes the text without its b= value.
        for (size_t j = 1; j <= m; ++j) {
            canonical.add(lineAt(order, order.results(), j));
            canonical.add(lineAt(order, order.signatures(), j));
            if (j < m) canonical.add(lineAt(order, order.seals(), j));
        }
        // Taken from the header line, not rewritten from the parsed tags, so that the signer's tag
        // order and spelling survive.
        Value const& own = lineAt(order, order.seals(), m).value();
        NakedSignature const naked(own.data(), own.size());
        Key const field = seal.key();
        std::string closing(field.data(), field.size());
        closing += ':';
        closing += naked.value();
        canonical.close(closing.data(), closing.size());

        if (!verifier.verify(canonical.text().data(), canonical.text().size())) {
            return outcome(permerror, "Header hash does not match");
        }
        return outcome(pass, nullptr);
    } catch (...) {
        return outcome(permerror, "Unknown, caught exception");
    }
}

} // namespace Quillmere::Mime
