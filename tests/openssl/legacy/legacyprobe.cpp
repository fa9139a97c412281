// Run by the library tests against the stand-in legacy library (fakessl.c),
// which it finds through LD_LIBRARY_PATH or LD_PRELOAD. Prints what it
// observes as "name=value" lines; the library's own calls go to its log.

#include "openssl/library.h"
#include "openssl/openssl.h"

#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace Quillmere::OpenSSL;

namespace {

void show(char const* name, auto const& value)
{
    std::cout << name << '=' << value << '\n';
}

// The text of a failed call, or "none".
std::string failure(auto&& call)
{
    try {
        call();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "none";
}

} // namespace

int main()
{
    Library& loaded = library();
    show("valid", valid());
    show("legacy", loaded.legacy());
    show("locks", loaded.locks());
    show("opened-by-name", loaded.handle()->openedByName());
    show("name", loaded.handle()->name() != nullptr ? loaded.handle()->name() : "(program)");

    // The library calls the installed callback with lock numbers in and out
    // of range; those out of range must be ignored.
    auto lock = reinterpret_cast<int (*)(int, int)>(dlsym(handle(), "fakessl_lock"));
    if (lock != nullptr && loaded.locks() > 0) {
        int const n = static_cast<int>(loaded.locks());
        constexpr int take = 1, release = 2;
        lock(take, 0);
        lock(release, 0);
        lock(take, n - 1);
        lock(release, n - 1);
        for (int outside : {n, n + 1000, -1}) {
            lock(take, outside);
            lock(release, outside);
        }
        show("locking", "survived");
    }

    show("version", OpenSSL_version(OPENSSL_VERSION));
    evp_cipher_ctx_st* cipher = EVP_CIPHER_CTX_new();
    show("cipher-context", cipher != nullptr);
    EVP_CIPHER_CTX_free(cipher);
    show("stack-num", stack_num(nullptr));
    show("client-method", TLS_client_method() != nullptr);
    show("server-method", TLS_server_method() != nullptr);
    EVP_MD_CTX_free(EVP_MD_CTX_new());

    // Structures laid out as 1.0.x lays them out on 64-bit systems.
    alignas(8) unsigned char context[64] = {};
    alignas(8) unsigned char cipherList[8] = {};
    void* list = cipherList;
    std::memcpy(context + 8, &list, sizeof list);
    show("options", SSL_CTX_set_options(reinterpret_cast<ssl_ctx_st*>(context), SSL_OP_NO_SSLv3));
    show("security-level", SSL_CTX_set_security_level(reinterpret_cast<ssl_ctx_st*>(context), 0));
    show("ciphersuites", SSL_CTX_set_ciphersuites(reinterpret_cast<ssl_ctx_st*>(context), "TLS_AES_128_GCM_SHA256"));
    show("ciphers-of-null", SSL_CTX_get_ciphers(nullptr) == nullptr);
    show("ciphers-read", static_cast<void*>(SSL_CTX_get_ciphers(reinterpret_cast<ssl_ctx_st*>(context))) == list);

    alignas(8) unsigned char key[32] = {};
    int one = 1;
    std::memcpy(key + 8, &one, sizeof one);
    show("key-up-ref", EVP_PKEY_up_ref(reinterpret_cast<evp_pkey_st*>(key)));
    int count = 0;
    std::memcpy(&count, key + 8, sizeof count);
    show("key-references", count);

    alignas(8) unsigned char certificate[64] = {};
    alignas(8) unsigned char info[64] = {};
    alignas(8) unsigned char validity[16] = {};
    alignas(8) long version = 2;
    alignas(8) unsigned char notBefore[8] = {}, notAfter[8] = {};
    void* pointer = info;
    std::memcpy(certificate, &pointer, sizeof pointer);
    std::memcpy(certificate + 28, &one, sizeof one);
    pointer = &version;
    std::memcpy(info, &pointer, sizeof pointer);
    pointer = validity;
    std::memcpy(info + 32, &pointer, sizeof pointer);
    pointer = notBefore;
    std::memcpy(validity, &pointer, sizeof pointer);
    pointer = notAfter;
    std::memcpy(validity + 8, &pointer, sizeof pointer);
    auto* x509 = reinterpret_cast<x509_st*>(certificate);
    show("certificate-up-ref", X509_up_ref(x509));
    std::memcpy(&count, certificate + 28, sizeof count);
    show("certificate-references", count);
    show("certificate-version", X509_version(x509));
    show("not-before", static_cast<void*>(X509_get_notBefore_(x509)) == notBefore);
    show("not-after", static_cast<void*>(X509_get_notAfter_(x509)) == notAfter);

    CRYPTO_free(context);

    // A function the library lacks fails at every call, looked up each time.
    show("missing-first", failure([] { unsigned char b[4]; RAND_bytes(b, 4); }));
    show("missing-second", failure([] { unsigned char b[4]; RAND_bytes(b, 4); }));
    return 0;
}
