/*
 * Makes and checks signatures by running the data through a fresh digest context and finishing
 * with the key. Both constructors fill the same members; sign() replaces the held bytes and
 * verify() reads them. Failures while signing are thrown, while those of a check only make it
 * false.
 */
#include "openssl/signature.h"

#include "openssl/errors.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace Quillmere::OpenSSL {

namespace {

struct ContextFree {
    void operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }
};

using Context = std::unique_ptr<evp_md_ctx_st, ContextFree>;

evp_md_st const* digestByName(char const* name)
{
    return name != nullptr ? EVP_get_digestbyname(name) : nullptr;
}

} // namespace

Signature::Signature(Key const& key, char const* digest) : _key(key.key()), _digest(digestByName(digest)) {}

Signature::Signature(Key const& key, char const* digest, std::string const& signature)
    : _key(key.key()), _digest(digestByName(digest)), _bytes(signature)
{
    if (_digest == nullptr) throw Exception("unknown digest");
}

std::string const& Signature::sign(void const* data, size_t size)
{
    // Only this signing's errors are on the queue when its reason is reported.
    Internal::clearErrors();
    Context context(EVP_MD_CTX_new());
    if (_digest == nullptr) throw Exception("unknown digest");
    if (!context) throw Internal::takeError();

    // This is the largest signature the key can make, 256 bytes for a 2048-bit RSA key; the buffer
    // is cut to the real length afterwards.
    int capacity = EVP_PKEY_size(_key.key());
    if (capacity <= 0) throw Internal::takeError();
    std::string buffer(static_cast<size_t>(capacity), '\0');
    unsigned int length = 0;
    if (EVP_DigestInit(context.get(), _digest) != 1 || EVP_DigestUpdate(context.get(), data, size) != 1 ||
        EVP_SignFinal(context.get(), reinterpret_cast<unsigned char*>(buffer.data()), &length, _key.key()) != 1) {
        throw Internal::takeError();
    }
    buffer.resize(std::min<size_t>(length, buffer.size()));
    // Stored only after every step has succeeded, so a failed signing keeps the earlier bytes.
    _bytes = std::move(buffer);
    return _bytes;
}

bool Signature::verify(void const* data, size_t size) const
{
    // The library takes the length as unsigned int, and the cast below would cut a larger one
    // short.
    if (_bytes.size() > UINT_MAX) return false;
    Context context(EVP_MD_CTX_new());
    auto const* signature = reinterpret_cast<unsigned char const*>(_bytes.data());
    // The final step can also return 0 or a negative error, so only exactly 1 counts as verified.
    bool verified = context && EVP_DigestInit(context.get(), _digest) == 1 &&
                    EVP_DigestUpdate(context.get(), data, size) == 1 &&
                    EVP_VerifyFinal(context.get(), signature, static_cast<unsigned int>(_bytes.size()), _key.key()) == 1;
    // A wrong signature is an answer, not an error to be reported later.
    if (!verified) Internal::clearErrors();
    return verified;
}

} // namespace Quillmere::OpenSSL
