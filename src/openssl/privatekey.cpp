/*
 * Reads an RSA key, checks it and wraps it in a counted EVP_PKEY handle that copies share. Holders
 * own each piece while the constructor can still throw. pem() writes the text from the handle and
 * caches it.
 */
#include "openssl/privatekey.h"

#include "openssl/bio.h"
#include "openssl/errors.h"
#include "openssl/openssl.h"
#include "openssl/pemtext.h"
#include "openssl/rsa.h"

#include <memory>

namespace Quillmere::OpenSSL {

namespace {

struct KeyFree {
    void operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }
};

using KeyHolder = std::unique_ptr<evp_pkey_st, KeyFree>;

KeyHolder emptyKey()
{
    KeyHolder key(EVP_PKEY_new());
    if (!key) throw Internal::takeError();
    return key;
}

} // namespace

PrivateKey::PrivateKey(char const* text)
{
    KeyHolder key = emptyKey();
    Rsa rsa(Internal::readPem(text, "RSA PRIVATE KEY", &PEM_read_bio_RSAPrivateKey));
    if (RSA_check_key(rsa.rsa()) != 1) {
        // The exception carries a fixed text, so the library's own reasons must not stay queued
        // for a later report.
        Internal::clearErrors();
        throw Exception("Invalid RSA private key");
    }
    // The handle takes a reference of its own, and `rsa` still gives back the reader's.
    if (EVP_PKEY_set1_RSA(key.get(), rsa.rsa()) == 0) {
        Internal::clearErrors();
        throw Exception("Unable to generate key");
    }
    _key = key.release();
}

PrivateKey::PrivateKey(PrivateKey const& other) : _key(other._key)
{
    if (EVP_PKEY_up_ref(_key) != 1) throw Internal::takeError();
}

PrivateKey& PrivateKey::operator=(PrivateKey const& other)
{
    if (_key == other._key) return *this;
    // Taking the new reference before freeing the old one leaves this object unchanged when it
    // throws.
    if (EVP_PKEY_up_ref(other._key) != 1) throw Internal::takeError();
    EVP_PKEY_free(_key);
    _key = other._key;
    _pem.clear();
    return *this;
}

PrivateKey::~PrivateKey()
{
    if (_key != nullptr) EVP_PKEY_free(_key);
}

std::string const& PrivateKey::pem() const
{
    if (_pem.empty()) {
        Bio memory(BIO_s_mem());
        if (PEM_write_bio_PrivateKey(memory.bio(), _key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            throw Internal::takeError();
        }
        char* data = nullptr;
        // `data` points into the BIO's own memory, so the text is copied out.
        long length = BIO_ctrl(memory.bio(), BIO_CTRL_INFO, 0, &data);
        if (data != nullptr && length > 0) _pem.assign(data, static_cast<size_t>(length));
    }
    return _pem;
}

} // namespace Quillmere::OpenSSL
