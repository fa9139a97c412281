/*
 * Forwards libcrypto calls to functions looked up by name, so callers use the ordinary OpenSSL
 * names without knowing which release is loaded. Each wrapper keeps its binding in a
 * function-local static, made once on the first pass through that line and reused by later calls
 * from any thread. An Optional binding is tested before use and leads to another name or a local
 * substitute; a Required one is called without a test. Arguments and results otherwise pass
 * through unchanged, so ownership, return codes and the error queue follow the library's own
 * rules.
 */
#include "openssl/openssl.h"

#include "openssl/binding.h"

#include <cstdlib>
#include <cstring>

// The libcrypto functions other than elliptic curves, certificates and stacks.

namespace Quillmere::OpenSSL {

using Internal::Optional;
using Internal::Required;

namespace {

// Size of a cipher context in releases before 1.1 on 64-bit systems, for
// libraries that cannot allocate one themselves.
constexpr size_t legacyCipherContextSize = 168;

// Where the reference count of a key lies in releases before 1.1.
constexpr size_t legacyKeyReferences = 8;

// OpenSSL's lock number for keys.
constexpr int keyLock = 10;

} // namespace

// Errors.

unsigned long ERR_get_error()
{
    static Required<unsigned long()> const bound("ERR_get_error");
    return bound();
}

// The result is null when the library knows no text for the code, so callers need a fallback of
// their own. The text belongs to the library and must not be freed.
char const* ERR_reason_error_string(unsigned long code)
{
    static Required<char const*(unsigned long)> const bound("ERR_reason_error_string");
    return bound(code);
}

// With a null buffer the text goes to one static buffer inside the library, which the next such
// call overwrites; copy it at once. A caller's own buffer needs at least 256 bytes.
char* ERR_error_string(unsigned long code, char* buffer)
{
    static Required<char*(unsigned long, char*)> const bound("ERR_error_string");
    return bound(code, buffer);
}

// SSL_get_error also looks at this thread's queue, so entries left over from an earlier failure
// can make a later result look like a library error. That is why the queue is emptied before an
// operation and after its error has been read.
void ERR_clear_error()
{
    static Required<void()> const bound("ERR_clear_error");
    bound();
}

// Version and random numbers.

char const* OpenSSL_version(int type)
{
    // Releases from 1.1 on have only the new name, older ones only the old.
    static Optional<char const*(int)> const current("OpenSSL_version");
    if (current) return current(type);
    // This static is initialized only when control gets here, so the old name is never looked up
    // in a library that has the new one. The other two-name wrappers rely on the same order.
    static Required<char const*(int)> const old("SSLeay_version");
    return old(type);
}

// Only a result of 1 means the buffer was filled with random bytes; after any other result its
// contents must not be used as a key, IV or nonce.
int RAND_bytes(unsigned char* buffer, int size)
{
    static Required<int(unsigned char*, int)> const bound("RAND_bytes");
    return bound(buffer, size);
}

// One-shot digests and MAC.

using OneShot = unsigned char*(unsigned char const*, size_t, unsigned char*);

// This and the three digests below write a fixed number of bytes to md: 16 for MD5, 20 for SHA1,
// 32 for SHA256 and 64 for SHA512. A null md selects a static buffer in the library, which threads
// would share.
unsigned char* MD5(unsigned char const* data, size_t size, unsigned char* md)
{
    static Required<OneShot> const bound("MD5");
    return bound(data, size, md);
}

unsigned char* SHA1(unsigned char const* data, size_t size, unsigned char* md)
{
    static Required<OneShot> const bound("SHA1");
    return bound(data, size, md);
}

unsigned char* SHA256(unsigned char const* data, size_t size, unsigned char* md)
{
    static Required<OneShot> const bound("SHA256");
    return bound(data, size, md);
}

unsigned char* SHA512(unsigned char const* data, size_t size, unsigned char* md)
{
    static Required<OneShot> const bound("SHA512");
    return bound(data, size, md);
}

// The result buffer must hold the full digest of md, for example 32 bytes with EVP_sha256; the
// length written goes to resultSize unless that is null. A null return means failure.
unsigned char* HMAC(evp_md_st const* md, void const* key, int keySize, unsigned char const* data, size_t size,
                    unsigned char* result, unsigned int* resultSize)
{
    static Required<unsigned char*(evp_md_st const*, void const*, int, unsigned char const*, size_t, unsigned char*,
                                   unsigned int*)> const bound("HMAC");
    return bound(md, key, keySize, data, size, result, resultSize);
}

// Digest and cipher algorithms.

using Digest = evp_md_st const*();

// The null digest yields zero bytes of output. Like the other algorithm getters here, it returns a
// constant object owned by the library, which is not freed.
evp_md_st const* EVP_md_null()
{
    static Required<Digest> const bound("EVP_md_null");
    return bound();
}

evp_md_st const* EVP_md5()
{
    static Required<Digest> const bound("EVP_md5");
    return bound();
}

evp_md_st const* EVP_sha1()
{
    static Required<Digest> const bound("EVP_sha1");
    return bound();
}

evp_md_st const* EVP_sha224()
{
    static Required<Digest> const bound("EVP_sha224");
    return bound();
}

evp_md_st const* EVP_sha256()
{
    static Required<Digest> const bound("EVP_sha256");
    return bound();
}

evp_md_st const* EVP_sha384()
{
    static Required<Digest> const bound("EVP_sha384");
    return bound();
}

evp_md_st const* EVP_sha512()
{
    static Required<Digest> const bound("EVP_sha512");
    return bound();
}

evp_md_st const* EVP_ripemd160()
{
    static Required<Digest> const bound("EVP_ripemd160");
    return bound();
}

// An unknown name gives null, which has to be tested before the result goes to an init call. The
// same holds for EVP_get_cipherbyname.
evp_md_st const* EVP_get_digestbyname(char const* name)
{
    static Required<evp_md_st const*(char const*)> const bound("EVP_get_digestbyname");
    return bound(name);
}

evp_cipher_st const* EVP_get_cipherbyname(char const* name)
{
    static Required<evp_cipher_st const*(char const*)> const bound("EVP_get_cipherbyname");
    return bound(name);
}

evp_cipher_st const* EVP_aes_256_cbc()
{
    static Required<evp_cipher_st const*()> const bound("EVP_aes_256_cbc");
    return bound();
}

// OpenSSL 3 renamed these queries (the old names became macros).

int EVP_MD_size(evp_md_st const* md)
{
    // The old name is tried first, and the new one is bound only when the old is not exported.
    // With OpenSSL 3, old is empty and EVP_MD_get_size answers; either path gives 32 for SHA-256.
    static Optional<int(evp_md_st const*)> const old("EVP_MD_size");
    if (old) return old(md);
    static Required<int(evp_md_st const*)> const current("EVP_MD_get_size");
    return current(md);
}

// The result is the digest's NID, the same kind of number that RSA_sign takes as its type.
int EVP_MD_type(evp_md_st const* md)
{
    static Optional<int(evp_md_st const*)> const old("EVP_MD_type");
    if (old) return old(md);
    static Required<int(evp_md_st const*)> const current("EVP_MD_get_type");
    return current(md);
}

// The length is in bytes: 32 for AES-256-CBC. EVP_CipherInit_ex receives no key size, so the
// caller must supply at least this many bytes.
int EVP_CIPHER_key_length(evp_cipher_st const* cipher)
{
    static Optional<int(evp_cipher_st const*)> const old("EVP_CIPHER_key_length");
    if (old) return old(cipher);
    static Required<int(evp_cipher_st const*)> const current("EVP_CIPHER_get_key_length");
    return current(cipher);
}

// This is 16 for AES-256-CBC and 0 for a cipher that takes no IV. EVP_CipherInit_ex reads this
// many bytes from its iv argument.
int EVP_CIPHER_iv_length(evp_cipher_st const* cipher)
{
    static Optional<int(evp_cipher_st const*)> const old("EVP_CIPHER_iv_length");
    if (old) return old(cipher);
    static Required<int(evp_cipher_st const*)> const current("EVP_CIPHER_get_iv_length");
    return current(cipher);
}

// Output buffers are sized with this value, since encryption with padding can add up to one block.
// It is 16 for AES-CBC and 1 for stream-like modes.
int EVP_CIPHER_block_size(evp_cipher_st const* cipher)
{
    static Optional<int(evp_cipher_st const*)> const old("EVP_CIPHER_block_size");
    if (old) return old(cipher);
    static Required<int(evp_cipher_st const*)> const current("EVP_CIPHER_get_block_size");
    return current(cipher);
}

// Digest contexts, signing and verifying.

evp_md_ctx_st* EVP_MD_CTX_new()
{
    // The name is chosen once, when the static is initialized. EVP_MD_CTX_free makes its choice by
    // the same test, so a context is released by the counterpart of the function that made it.
    static Required<evp_md_ctx_st*()> const bound(library().legacy() ? "EVP_MD_CTX_create" : "EVP_MD_CTX_new");
    return bound();
}

// Duplicates the running state, so a digest over the data so far can be finished on the copy while
// the original takes more input.
int EVP_MD_CTX_copy(evp_md_ctx_st* out, evp_md_ctx_st const* in)
{
    static Required<int(evp_md_ctx_st*, evp_md_ctx_st const*)> const bound("EVP_MD_CTX_copy");
    return bound(out, in);
}

void EVP_MD_CTX_free(evp_md_ctx_st* context)
{
    static Required<void(evp_md_ctx_st*)> const bound(library().legacy() ? "EVP_MD_CTX_destroy" : "EVP_MD_CTX_free");
    bound(context);
}

int EVP_DigestInit(evp_md_ctx_st* context, evp_md_st const* md)
{
    static Required<int(evp_md_ctx_st*, evp_md_st const*)> const bound("EVP_DigestInit");
    return bound(context, md);
}

// Passing a null engine selects the default implementation. The context can be initialized again
// after EVP_DigestFinal_ex, without allocating a new one.
int EVP_DigestInit_ex(evp_md_ctx_st* context, evp_md_st const* md, engine_st* engine)
{
    static Required<int(evp_md_ctx_st*, evp_md_st const*, engine_st*)> const bound("EVP_DigestInit_ex");
    return bound(context, md, engine);
}

int EVP_DigestUpdate(evp_md_ctx_st* context, void const* data, size_t size)
{
    static Required<int(evp_md_ctx_st*, void const*, size_t)> const bound("EVP_DigestUpdate");
    return bound(context, data, size);
}

// After this call the context takes no more data until it is initialized again. The md buffer must
// have room for the whole digest, and size may be null when the caller knows the length.
int EVP_DigestFinal_ex(evp_md_ctx_st* context, unsigned char* md, unsigned int* size)
{
    static Required<int(evp_md_ctx_st*, unsigned char*, unsigned int*)> const bound("EVP_DigestFinal_ex");
    return bound(context, md, size);
}

// The signature buffer needs EVP_PKEY_size(key) bytes; size receives the length actually used,
// which can be smaller, as with ECDSA.
int EVP_SignFinal(evp_md_ctx_st* context, unsigned char* signature, unsigned int* size, evp_pkey_st* key)
{
    static Required<int(evp_md_ctx_st*, unsigned char*, unsigned int*, evp_pkey_st*)> const bound("EVP_SignFinal");
    return bound(context, signature, size, key);
}

// The result has three outcomes: 1 for a matching signature, 0 for a mismatch and a negative value
// for another error. Callers must compare with 1, because a plain nonzero test would take an error
// for a match.
int EVP_VerifyFinal(evp_md_ctx_st* context, unsigned char const* signature, unsigned int size, evp_pkey_st* key)
{
    static Required<int(evp_md_ctx_st*, unsigned char const*, unsigned int, evp_pkey_st*)> const bound(
        "EVP_VerifyFinal");
    return bound(context, signature, size, key);
}

// Cipher contexts. Every release in use exports EVP_CIPHER_CTX_new and
// EVP_CIPHER_CTX_free; the allocation below serves only a library without them.

evp_cipher_ctx_st* EVP_CIPHER_CTX_new()
{
    static Optional<evp_cipher_ctx_st*()> const bound("EVP_CIPHER_CTX_new");
    if (bound) return bound();
    static Required<void(evp_cipher_ctx_st*)> const init("EVP_CIPHER_CTX_init");
    // The memory comes back with undefined contents, so init has to run before any other cipher
    // call sees it. When the allocation fails, null goes to the caller just as from the library's
    // own function.
    auto* context = static_cast<evp_cipher_ctx_st*>(std::malloc(legacyCipherContextSize));
    if (context != nullptr) init(context);
    return context;
}

// The meaning of arg and pointer depends on type; with an AEAD mode this call sets the IV length
// and sets or reads the tag.
int EVP_CIPHER_CTX_ctrl(evp_cipher_ctx_st* context, int type, int arg, void* pointer)
{
    static Required<int(evp_cipher_ctx_st*, int, int, void*)> const bound("EVP_CIPHER_CTX_ctrl");
    return bound(context, type, arg, pointer);
}

void EVP_CIPHER_CTX_free(evp_cipher_ctx_st* context)
{
    static Optional<void(evp_cipher_ctx_st*)> const bound("EVP_CIPHER_CTX_free");
    if (bound) return bound(context);
    // Only contexts from the malloc path of EVP_CIPHER_CTX_new reach this point. Null is accepted
    // here because cleanup would work on the object it is given.
    if (context == nullptr) return;
    static Required<int(evp_cipher_ctx_st*)> const cleanup("EVP_CIPHER_CTX_cleanup");
    // Cleanup has to come before free: it wipes and releases the cipher data that the context
    // refers to, which could not be reached once the context is gone.
    cleanup(context);
    std::free(context);
}

// The value of encrypt is 1 to encrypt, 0 to decrypt and -1 to keep the earlier direction. A null
// cipher, key or iv leaves that part as it was, so a context can be set up in several calls.
int EVP_CipherInit_ex(evp_cipher_ctx_st* context, evp_cipher_st const* cipher, engine_st* engine,
                      unsigned char const* key, unsigned char const* iv, int encrypt)
{
    static Required<int(evp_cipher_ctx_st*, evp_cipher_st const*, engine_st*, unsigned char const*,
                        unsigned char const*, int)> const bound("EVP_CipherInit_ex");
    return bound(context, cipher, engine, key, iv, encrypt);
}

// Whole blocks are written and the rest is held in the context. Encrypting 20 bytes with AES-CBC
// and padding writes 16 here and keeps 4; EVP_CipherFinal_ex then writes the last 16, making 32.
// The out buffer should therefore have room for inSize plus one block.
int EVP_CipherUpdate(evp_cipher_ctx_st* context, unsigned char* out, int* outSize, unsigned char const* in,
                     int inSize)
{
    static Required<int(evp_cipher_ctx_st*, unsigned char*, int*, unsigned char const*, int)> const bound(
        "EVP_CipherUpdate");
    return bound(context, out, outSize, in, inSize);
}

// When decrypting, a zero result means bad padding or, in an AEAD mode, a tag that does not match;
// the plaintext already written by EVP_CipherUpdate must then be discarded.
int EVP_CipherFinal_ex(evp_cipher_ctx_st* context, unsigned char* out, int* outSize)
{
    static Required<int(evp_cipher_ctx_st*, unsigned char*, int*)> const bound("EVP_CipherFinal_ex");
    return bound(context, out, outSize);
}

// Keys.

evp_pkey_st* EVP_PKEY_new()
{
    static Required<evp_pkey_st*()> const bound("EVP_PKEY_new");
    return bound();
}

int EVP_PKEY_up_ref(evp_pkey_st* key)
{
    static Optional<int(evp_pkey_st*)> const bound("EVP_PKEY_up_ref");
    if (bound) return bound(key);
    static Required<int(int*, int, int, char const*, int)> const addLock("CRYPTO_add_lock");
    // Without EVP_PKEY_up_ref the count is raised directly inside the key structure, so this path
    // depends on the old memory layout and must not run against a release with another one. The
    // key must not be null.
    auto* references = reinterpret_cast<int*>(reinterpret_cast<unsigned char*>(key) + legacyKeyReferences);
    // CRYPTO_add_lock returns the new count. A live key has at least one reference, so 1 becomes 2
    // and the result is 1 for success; a count of 0 becomes 1 and gives 0 for failure.
    return addLock(references, 1, keyLock, __FILE__, __LINE__) != 1 ? 1 : 0;
}

// Drops one reference; the key itself goes away with the last one. Each successful EVP_PKEY_up_ref
// therefore needs its own call.
void EVP_PKEY_free(evp_pkey_st* key)
{
    static Required<void(evp_pkey_st*)> const bound("EVP_PKEY_free");
    bound(key);
}

// This is the largest signature or output in bytes, not the key strength: 256 for a 2048-bit RSA
// key, but 72 for a P-256 key, whose DER signatures vary in length.
int EVP_PKEY_size(evp_pkey_st const* key)
{
    static Optional<int(evp_pkey_st const*)> const old("EVP_PKEY_size");
    if (old) return old(key);
    static Required<int(evp_pkey_st const*)> const current("EVP_PKEY_get_size");
    return current(key);
}

int EVP_PKEY_bits(evp_pkey_st const* key)
{
    static Optional<int(evp_pkey_st const*)> const old("EVP_PKEY_bits");
    if (old) return old(key);
    static Required<int(evp_pkey_st const*)> const current("EVP_PKEY_get_bits");
    return current(key);
}

// The key takes its own reference to rsa, so the caller still has to release the one it holds.
// EVP_PKEY_set1_EC_KEY behaves the same way.
int EVP_PKEY_set1_RSA(evp_pkey_st* key, rsa_st* rsa)
{
    static Required<int(evp_pkey_st*, rsa_st*)> const bound("EVP_PKEY_set1_RSA");
    return bound(key, rsa);
}

// The caller gets a new reference and must pass it to RSA_free. A key of another type gives null.
rsa_st* EVP_PKEY_get1_RSA(evp_pkey_st* key)
{
    static Required<rsa_st*(evp_pkey_st*)> const bound("EVP_PKEY_get1_RSA");
    return bound(key);
}

int EVP_PKEY_set1_EC_KEY(evp_pkey_st* key, ec_key_st* ec)
{
    static Required<int(evp_pkey_st*, ec_key_st*)> const bound("EVP_PKEY_set1_EC_KEY");
    return bound(key, ec);
}

ec_key_st* EVP_PKEY_get1_EC_KEY(evp_pkey_st* key)
{
    static Required<ec_key_st*(evp_pkey_st*)> const bound("EVP_PKEY_get1_EC_KEY");
    return bound(key);
}

// PEM.

evp_pkey_st* PEM_read_bio_PUBKEY(bio_st* bio, evp_pkey_st** key, pem_password_cb* callback, void* userdata)
{
    static Required<evp_pkey_st*(bio_st*, evp_pkey_st**, pem_password_cb*, void*)> const bound("PEM_read_bio_PUBKEY");
    return bound(bio, key, callback, userdata);
}

// With a null callback, a non-null userdata is taken as the zero-terminated passphrase. With both
// null the library's default callback may prompt on the terminal, so a server should pass one of
// them. Null is returned for a wrong passphrase or unreadable input.
evp_pkey_st* PEM_read_bio_PrivateKey(bio_st* bio, evp_pkey_st** key, pem_password_cb* callback, void* userdata)
{
    static Required<evp_pkey_st*(bio_st*, evp_pkey_st**, pem_password_cb*, void*)> const bound(
        "PEM_read_bio_PrivateKey");
    return bound(bio, key, callback, userdata);
}

rsa_st* PEM_read_bio_RSAPrivateKey(bio_st* bio, rsa_st** rsa, pem_password_cb* callback, void* userdata)
{
    static Required<rsa_st*(bio_st*, rsa_st**, pem_password_cb*, void*)> const bound("PEM_read_bio_RSAPrivateKey");
    return bound(bio, rsa, callback, userdata);
}

x509_st* PEM_read_bio_X509(bio_st* bio, x509_st** certificate, pem_password_cb* callback, void* userdata)
{
    static Required<x509_st*(bio_st*, x509_st**, pem_password_cb*, void*)> const bound("PEM_read_bio_X509");
    return bound(bio, certificate, callback, userdata);
}

// Also accepts the trusted certificate form, which carries trust settings after the certificate;
// PEM_read_bio_X509 does not keep those.
x509_st* PEM_read_bio_X509_AUX(bio_st* bio, x509_st** certificate, pem_password_cb* callback, void* userdata)
{
    static Required<x509_st*(bio_st*, x509_st**, pem_password_cb*, void*)> const bound("PEM_read_bio_X509_AUX");
    return bound(bio, certificate, callback, userdata);
}

// A null cipher writes the private key unencrypted. With a cipher, the passphrase is the
// passwordSize bytes at password or, when that is null, comes from the callback.
int PEM_write_bio_PrivateKey(bio_st* bio, evp_pkey_st const* key, evp_cipher_st const* cipher,
                             unsigned char const* password, int passwordSize, pem_password_cb* callback,
                             void* userdata)
{
    static Required<int(bio_st*, evp_pkey_st const*, evp_cipher_st const*, unsigned char const*, int,
                        pem_password_cb*, void*)> const bound("PEM_write_bio_PrivateKey");
    return bound(bio, key, cipher, password, passwordSize, callback, userdata);
}

int PEM_write_bio_PUBKEY(bio_st* bio, evp_pkey_st const* key)
{
    static Required<int(bio_st*, evp_pkey_st const*)> const bound("PEM_write_bio_PUBKEY");
    return bound(bio, key);
}

// BIO.

bio_st* BIO_new(bio_method_st const* method)
{
    static Required<bio_st*(bio_method_st const*)> const bound("BIO_new");
    return bound(method);
}

// The BIO is read-only and refers to the caller's memory without copying it, so the buffer must
// stay valid and unchanged until BIO_free. A size of -1 makes the library measure a
// zero-terminated string.
bio_st* BIO_new_mem_buf(void const* buffer, int size)
{
    static Required<bio_st*(void const*, int)> const bound("BIO_new_mem_buf");
    return bound(buffer, size);
}

bio_method_st const* BIO_s_mem()
{
    static Required<bio_method_st const*()> const bound("BIO_s_mem");
    return bound();
}

bio_method_st const* BIO_s_file()
{
    static Required<bio_method_st const*()> const bound("BIO_s_file");
    return bound();
}

bio_method_st const* BIO_f_base64()
{
    static Required<bio_method_st const*()> const bound("BIO_f_base64");
    return bound();
}

// Appends next behind bio and returns bio, the head of the chain. With a BIO_f_base64 filter in
// front of a BIO_s_mem store, writes to the head arrive in memory encoded.
bio_st* BIO_push(bio_st* bio, bio_st* next)
{
    static Required<bio_st*(bio_st*, bio_st*)> const bound("BIO_push");
    return bound(bio, next);
}

int BIO_write(bio_st* bio, void const* data, int size)
{
    static Required<int(bio_st*, void const*, int)> const bound("BIO_write");
    return bound(bio, data, size);
}

// A result of zero or less is not always an error: the retry flags, read with BIO_test_flags, tell
// whether data may still come.
int BIO_read(bio_st* bio, void* buffer, int size)
{
    static Required<int(bio_st*, void*, int)> const bound("BIO_read");
    return bound(bio, buffer, size);
}

// The library's header macros, such as those to flush a BIO or fetch its memory, are calls of this
// function with a command number. A base64 chain must be flushed after the last write, or its
// final group is missing.
long BIO_ctrl(bio_st* bio, int command, long number, void* pointer)
{
    static Required<long(bio_st*, int, long, void*)> const bound("BIO_ctrl");
    return bound(bio, command, number, pointer);
}

void BIO_set_flags(bio_st* bio, int flags)
{
    static Required<void(bio_st*, int)> const bound("BIO_set_flags");
    bound(bio, flags);
}

int BIO_test_flags(bio_st const* bio, int flags)
{
    static Required<int(bio_st const*, int)> const bound("BIO_test_flags");
    return bound(bio, flags);
}

// Releases this one BIO and not those chained behind it, so each member of a chain needs its own
// call.
int BIO_free(bio_st* bio)
{
    static Required<int(bio_st*)> const bound("BIO_free");
    return bound(bio);
}

// RSA.

rsa_st* RSA_new()
{
    static Required<rsa_st*()> const bound("RSA_new");
    return bound();
}

void RSA_free(rsa_st* rsa)
{
    static Required<void(rsa_st*)> const bound("RSA_free");
    bound(rsa);
}

int RSA_size(rsa_st const* rsa)
{
    static Required<int(rsa_st const*)> const bound("RSA_size");
    return bound(rsa);
}

// Needs the private parts, including the primes. The result is 1 for a consistent key, 0 for an
// inconsistent one and -1 when the check itself failed, so compare with 1.
int RSA_check_key(rsa_st const* rsa)
{
    static Required<int(rsa_st const*)> const bound("RSA_check_key");
    return bound(rsa);
}

// The exponent stays with the caller, who frees it afterwards. The callback reports progress and
// may be null.
int RSA_generate_key_ex(rsa_st* rsa, int bits, bignum_st* exponent, bn_gencb_st* callback)
{
    static Required<int(rsa_st*, int, bignum_st*, bn_gencb_st*)> const bound("RSA_generate_key_ex");
    return bound(rsa, bits, exponent, callback);
}

// The type is the digest's NID, which is encoded into the signature, so it must name the algorithm
// that produced digest. The signature buffer needs RSA_size(rsa) bytes.
int RSA_sign(int type, unsigned char const* digest, unsigned int digestSize, unsigned char* signature,
             unsigned int* signatureSize, rsa_st* rsa)
{
    static Required<int(int, unsigned char const*, unsigned int, unsigned char*, unsigned int*, rsa_st*)> const bound(
        "RSA_sign");
    return bound(type, digest, digestSize, signature, signatureSize, rsa);
}

using RsaCrypt = int(int, unsigned char const*, unsigned char*, rsa_st*, int);

// The four functions of this shape return the number of bytes written to the output, or -1 on
// failure, and the output buffer should hold RSA_size(rsa) bytes. Padding limits the input when
// encrypting: PKCS #1 v1.5 takes 11 bytes, so a 2048-bit key accepts at most 256 - 11 = 245.
int RSA_private_encrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding)
{
    static Required<RsaCrypt> const bound("RSA_private_encrypt");
    return bound(size, from, to, rsa, padding);
}

int RSA_public_encrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding)
{
    static Required<RsaCrypt> const bound("RSA_public_encrypt");
    return bound(size, from, to, rsa, padding);
}

int RSA_private_decrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding)
{
    static Required<RsaCrypt> const bound("RSA_private_decrypt");
    return bound(size, from, to, rsa, padding);
}

int RSA_public_decrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding)
{
    static Required<RsaCrypt> const bound("RSA_public_decrypt");
    return bound(size, from, to, rsa, padding);
}

// Big numbers and library memory.

bignum_st* BN_new()
{
    static Required<bignum_st*()> const bound("BN_new");
    return bound();
}

bignum_st* BN_dup(bignum_st const* number)
{
    static Required<bignum_st*(bignum_st const*)> const bound("BN_dup");
    return bound(number);
}

// Overwrites the digits before releasing them, which matters for private keys and shared secrets.
void BN_clear_free(bignum_st* number)
{
    static Required<void(bignum_st*)> const bound("BN_clear_free");
    bound(number);
}

int BN_set_word(bignum_st* number, unsigned long word)
{
    static Required<int(bignum_st*, unsigned long)> const bound("BN_set_word");
    return bound(number, word);
}

int BN_num_bits(bignum_st const* number)
{
    static Required<int(bignum_st const*)> const bound("BN_num_bits");
    return bound(number);
}

// The string is allocated by the library and has to be released with CRYPTO_free, not with
// std::free.
char* BN_bn2dec(bignum_st const* number)
{
    static Required<char*(bignum_st const*)> const bound("BN_bn2dec");
    return bound(number);
}

// Writes big-endian bytes without leading zeros, so the length is (BN_num_bits + 7) / 8: 65537 has
// 17 bits and takes 3 bytes, and zero takes none. Fixed-width formats need padding on the left by
// the caller.
int BN_bn2bin(bignum_st const* number, unsigned char* out)
{
    static Required<int(bignum_st const*, unsigned char*)> const bound("BN_bn2bin");
    return bound(number, out);
}

// With a null number a new one is allocated, which the caller must free; otherwise the given one
// is overwritten and returned.
bignum_st* BN_bin2bn(unsigned char const* data, int size, bignum_st* number)
{
    static Required<bignum_st*(unsigned char const*, int, bignum_st*)> const bound("BN_bin2bn");
    return bound(data, size, number);
}

buf_mem_st* BUF_MEM_new()
{
    static Required<buf_mem_st*()> const bound("BUF_MEM_new");
    return bound();
}

// Returns the new length, or 0 when the memory could not be obtained. The int is widened to the
// size_t that the library function takes.
size_t BUF_MEM_grow(buf_mem_st* buffer, int size)
{
    static Required<size_t(buf_mem_st*, size_t)> const bound("BUF_MEM_grow");
    return bound(buffer, static_cast<size_t>(static_cast<long>(size)));
}

void BUF_MEM_free(buf_mem_st* buffer)
{
    static Required<void(buf_mem_st*)> const bound("BUF_MEM_free");
    bound(buffer);
}

void CRYPTO_free(void* pointer)
{
    // The same name takes one parameter before 1.1 and three from 1.1 on.
    if (library().legacy()) {
        // A test for the symbol cannot tell the two forms apart, because both releases export the
        // same name, so the release decides. Each static is set up only in its own branch, and
        // calling through the wrong type would pass the wrong arguments.
        static Required<void(void*)> const old("CRYPTO_free");
        return old(pointer);
    }
    static Required<void(void*, char const*, int)> const current("CRYPTO_free");
    current(pointer, __FILE__, __LINE__);
}

// Objects.

int OBJ_obj2nid(asn1_object_st const* object)
{
    static Required<int(asn1_object_st const*)> const bound("OBJ_obj2nid");
    return bound(object);
}

// Takes the long name and OBJ_sn2nid the short one: commonName and CN lead to the same NID. An
// unknown name gives 0, the undefined NID.
int OBJ_ln2nid(char const* name)
{
    static Required<int(char const*)> const bound("OBJ_ln2nid");
    return bound(name);
}

int OBJ_sn2nid(char const* name)
{
    static Required<int(char const*)> const bound("OBJ_sn2nid");
    return bound(name);
}

asn1_object_st* OBJ_nid2obj(int nid)
{
    static Required<asn1_object_st*(int)> const bound("OBJ_nid2obj");
    return bound(nid);
}

// An unknown NID gives null, so test the result before building a string from it. The text belongs
// to the library.
char const* OBJ_nid2ln(int nid)
{
    static Required<char const*(int)> const bound("OBJ_nid2ln");
    return bound(nid);
}

char const* OBJ_nid2sn(int nid)
{
    static Required<char const*(int)> const bound("OBJ_nid2sn");
    return bound(nid);
}

} // namespace Quillmere::OpenSSL
