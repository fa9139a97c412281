// Keys from documents and DNS records (through OpenSSL, opened at run time):
// a text is read as an RSA private key and as a public key, or refused with
// the library's Exception; an encrypted key is refused, never prompted for.
// A private key written as PEM reads back to the same key.

#include "fuzz.h"

#include "openssl/exception.h"
#include "openssl/privatekey.h"
#include "openssl/publickey.h"

#include <string>

using namespace Quillmere::OpenSSL;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        PrivateKey const key(text.c_str());
        std::string const pem = key.pem();
        FUZZ_CHECK(!pem.empty());
        PrivateKey const again(pem.c_str());
        FUZZ_CHECK(again.pem() == pem);
        PrivateKey const copy(key);
        FUZZ_CHECK(copy.pem() == pem);
    } catch (Exception const&) {
    }
    try {
        PublicKey const key(text.c_str());
        FUZZ_CHECK(key.key() != nullptr);
    } catch (Exception const&) {
    }
    return 0;
}
