/*
 * Calls the OpenSSL functions directly and checks their results against published vectors, fixture
 * files or a second route to the same value. Digests, ciphers and RSA work on byte buffers that
 * are compared as hex text, while the stack and object tests compare pointers, names and numbers.
 * Most library objects here are raw pointers that the test itself must release with the matching
 * free function. Each test builds its own objects, so none relies on another having run first.
 */
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/testsupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace Quillmere::OpenSSL;
using OpenSSLTest::fixture;
using OpenSSLTest::hex;
using OpenSSLTest::unhex;

namespace {

// Only changes the pointer type for functions that take unsigned bytes. Nothing is copied, so the
// result is valid only while the string lives unchanged.
unsigned char const* bytes(std::string const& text)
{
    return reinterpret_cast<unsigned char const*>(text.data());
}

} // namespace

TEST(OpenSSLDigests, OneShotVectors)
{
    using OneShot = unsigned char* (*)(unsigned char const*, size_t, unsigned char*);
    // RFC 1321 (MD5), FIPS 180-2 (SHA-1, SHA-256, SHA-512): the digests of "abc".
    struct Case {
        char const* name;
        OneShot function;
        // Lowercase hex, two digits for each byte, so its length also tells how many bytes of the
        // output to compare: 32 digits for MD5 mean 16 bytes.
        char const* digest;
    } const cases[] = {
        {"MD5", &MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA1", &SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", &SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA512", &SHA512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    std::string const abc = "abc";
    for (auto const& c : cases) {
        // 64 bytes hold the longest digest in the table, SHA-512. The one-shot functions return
        // the buffer they were given, which the first check relies on.
        unsigned char out[64] = {};
        EXPECT_EQ(c.function(bytes(abc), abc.size(), out), out) << c.name;
        EXPECT_EQ(hex(out, std::strlen(c.digest) / 2), c.digest) << c.name;
    }
}

TEST(OpenSSLDigests, ContextsAndAlgorithms)
{
    struct Case {
        char const* name;
        evp_md_st const* md;
        int size;
        int nid;  // OpenSSL's object numbers
    } const cases[] = {
        {"md5", EVP_md5(), 16, 4},
        {"sha1", EVP_sha1(), 20, 64},
        {"sha224", EVP_sha224(), 28, 675},
        {"sha256", EVP_sha256(), 32, 672},
        {"sha384", EVP_sha384(), 48, 673},
        {"sha512", EVP_sha512(), 64, 674},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(EVP_MD_size(c.md), c.size) << c.name;
        EXPECT_EQ(EVP_MD_type(c.md), c.nid) << c.name;
        // Compares pointers, not contents: looking up a name must give the same algorithm object
        // as the direct function.
        EXPECT_EQ(EVP_get_digestbyname(c.name), c.md) << c.name;
        EXPECT_STREQ(OBJ_nid2ln(c.nid), c.name) << c.name;
    }
    EXPECT_EQ(EVP_get_digestbyname("no-such-digest"), nullptr);
    EXPECT_EQ(EVP_MD_size(EVP_md_null()), 0);
    ASSERT_NE(EVP_ripemd160(), nullptr);

    // SHA-256 of "abc" fed in two pieces, and of a copied context.
    evp_md_ctx_st* context = EVP_MD_CTX_new();
    evp_md_ctx_st* copy = EVP_MD_CTX_new();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(context, "a", 1), 1);
    // The copy is taken after "a" was hashed, so it carries that state along. Both contexts then
    // take "bc" separately and must reach the digest of "abc"; a copy sharing state with its
    // source would see the bytes twice.
    ASSERT_EQ(EVP_MD_CTX_copy(copy, context), 1);
    ASSERT_EQ(EVP_DigestUpdate(context, "bc", 2), 1);
    ASSERT_EQ(EVP_DigestUpdate(copy, "bc", 2), 1);
    for (evp_md_ctx_st* each : {context, copy}) {
        unsigned char out[32];
        unsigned int size = 0;
        ASSERT_EQ(EVP_DigestFinal_ex(each, out, &size), 1);
        EXPECT_EQ(hex(out, size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    // A finished context can be used again once it is initialised, even for another algorithm.
    EXPECT_EQ(EVP_DigestInit(context, EVP_sha1()), 1);
    EVP_MD_CTX_free(context);
    EVP_MD_CTX_free(copy);
}

TEST(OpenSSLDigests, Hmac)
{
    // RFC 4231, test case 2.
    std::string const key = "Jefe";
    std::string const data = "what do ya want for nothing?";
    unsigned char out[64];
    unsigned int size = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out, &size),
              nullptr);
    EXPECT_EQ(hex(out, size), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(OpenSSLCiphers, Aes256CbcVector)
{
    // NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first block.
    std::string const key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    std::string const iv = unhex("000102030405060708090a0b0c0d0e0f");
    std::string const plain = unhex("6bc1bee22e409f96e93d7e117393172a");

    evp_cipher_st const* cipher = EVP_aes_256_cbc();
    EXPECT_EQ(EVP_get_cipherbyname("aes-256-cbc"), cipher);
    EXPECT_EQ(EVP_CIPHER_key_length(cipher), 32);
    EXPECT_EQ(EVP_CIPHER_iv_length(cipher), 16);
    EXPECT_EQ(EVP_CIPHER_block_size(cipher), 16);

    evp_cipher_ctx_st* context = EVP_CIPHER_CTX_new();
    ASSERT_NE(context, nullptr);
    unsigned char out[64];
    int size = 0;
    int final = 0;
    // The last argument selects the direction: 1 encrypts, 0 decrypts.
    ASSERT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, bytes(key), bytes(iv), 1), 1);
    ASSERT_EQ(EVP_CipherUpdate(context, out, &size, bytes(plain), 16), 1);
    // Final must write behind what Update produced, hence out + size. Update gives 16 bytes and
    // Final another 16 of padding, so the total is 32.
    ASSERT_EQ(EVP_CipherFinal_ex(context, out + size, &final), 1);
    // With the standard padding a full block of padding follows.
    ASSERT_EQ(size + final, 32);
    EXPECT_EQ(hex(out, 16), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");

    // Decryption below writes into the same buffer, so the ciphertext is copied out first.
    std::string const encrypted(reinterpret_cast<char*>(out), 32);
    ASSERT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, bytes(key), bytes(iv), 0), 1);
    ASSERT_EQ(EVP_CipherUpdate(context, out, &size, bytes(encrypted), 32), 1);
    // Final checks and strips the padding block, so size + final comes back to the 16 bytes of the
    // plain text.
    ASSERT_EQ(EVP_CipherFinal_ex(context, out + size, &final), 1);
    EXPECT_EQ(hex(out, size + final), hex(plain.data(), plain.size()));
    EVP_CIPHER_CTX_free(context);
}

TEST(OpenSSLBigNumbers, WordsTextsAndBytes)
{
    bignum_st* number = BN_new();
    ASSERT_EQ(BN_set_word(number, 1234567890), 1);
    // 1234567890 lies between 2^30 = 1073741824 and 2^31, so it takes 31 bits, which round up to
    // the four big-endian bytes expected below.
    EXPECT_EQ(BN_num_bits(number), 31);
    char* text = BN_bn2dec(number);
    EXPECT_STREQ(text, "1234567890");
    // The decimal text is allocated by the library for the caller, who must release it with the
    // library's own free function.
    CRYPTO_free(text);

    unsigned char out[8];
    ASSERT_EQ(BN_bn2bin(number, out), 4);
    EXPECT_EQ(hex(out, 4), "499602d2");

    bignum_st* copy = BN_dup(number);
    // A one followed by eight zero bytes is 2^64, one more than a 64-bit word can hold. BN_bin2bn
    // overwrites the number passed to it and returns that same pointer.
    unsigned char const big[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(BN_bin2bn(big, sizeof big, copy), copy);
    text = BN_bn2dec(copy);
    EXPECT_STREQ(text, "18446744073709551616");
    CRYPTO_free(text);
    BN_clear_free(copy);
    BN_clear_free(number);

    buf_mem_st* buffer = BUF_MEM_new();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(BUF_MEM_grow(buffer, 100), 100u);
    BUF_MEM_free(buffer);

    unsigned char random[32] = {};
    EXPECT_EQ(RAND_bytes(random, sizeof random), 1);
}

TEST(OpenSSLObjects, NamesAndNumbers)
{
    EXPECT_EQ(OBJ_sn2nid("CN"), NID_commonName);
    EXPECT_EQ(OBJ_ln2nid("commonName"), NID_commonName);
    EXPECT_STREQ(OBJ_nid2sn(NID_subject_alt_name), "subjectAltName");
    EXPECT_STREQ(OBJ_nid2ln(NID_key_usage), "X509v3 Key Usage");
    EXPECT_EQ(OBJ_obj2nid(OBJ_nid2obj(NID_commonName)), NID_commonName);
}

namespace {

// The stack passes pointers to its elements, not the elements. As these are themselves text
// pointers, each argument needs one more dereference before strcmp.
int compareText(void const* a, void const* b)
{
    return std::strcmp(*static_cast<char const* const*>(a), *static_cast<char const* const*>(b));
}

// Joins the elements in stack order, so one string comparison checks both content and order. The
// elements must be NUL-terminated texts.
std::string contents(stack_st const* stack)
{
    std::string text;
    for (int i = 0; i < stack_num(stack); ++i) text += static_cast<char const*>(stack_value(stack, i));
    return text;
}

} // namespace

TEST(OpenSSLStacks, EveryOperation)
{
    // The stack stores these addresses and owns none of the texts. Later checks compare the
    // returned pointers with the arrays themselves.
    static char const a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    stack_st* stack = stack_new_null();
    ASSERT_NE(stack, nullptr);
    // Adding returns the new count. The order grows from "c" to "ca", then "dca" after the
    // unshift, and "dbca" after inserting at index 1.
    EXPECT_EQ(stack_push(stack, c), 1);
    EXPECT_EQ(stack_push(stack, a), 2);
    EXPECT_EQ(stack_unshift(stack, d), 3);
    EXPECT_EQ(stack_insert(stack, b, 1), 4);
    EXPECT_EQ(contents(stack), "dbca");
    // No comparison function is set yet, so the search goes by pointer.
    EXPECT_EQ(stack_find(stack, c), 2);

    // Returns the previous comparison function, here none. Setting a new one leaves the stack
    // unsorted until stack_sort runs.
    EXPECT_EQ(stack_set_cmp_func(stack, &compareText), nullptr);
    EXPECT_EQ(stack_is_sorted(stack), 0);
    stack_sort(stack);
    EXPECT_EQ(stack_is_sorted(stack), 1);
    EXPECT_EQ(contents(stack), "abcd");
    EXPECT_EQ(stack_find_ex(stack, c), 2);

    // The copy has its own list of the same pointers, so emptying the original must leave "abcd"
    // in it.
    stack_st* copy = stack_dup(stack);
    // Starting from "abcd", shift leaves "bcd", pop "bc", and the delete at 0 leaves "c". Setting
    // index 0 replaces that with d, which the last delete removes.
    EXPECT_EQ(stack_shift(stack), a);
    EXPECT_EQ(stack_pop(stack), d);
    EXPECT_EQ(stack_delete(stack, 0), b);
    EXPECT_EQ(stack_set(stack, 0, d), d);
    EXPECT_EQ(stack_delete_ptr(stack, d), d);
    EXPECT_EQ(stack_num(stack), 0);
    stack_free(stack);

    EXPECT_EQ(contents(copy), "abcd");
    stack_zero(copy);
    EXPECT_EQ(stack_num(copy), 0);
    stack_free(copy);

    stack_st* owning = stack_new(&compareText);
    stack_push(owning, BN_new());
    stack_push(owning, BN_new());
    // Calls the function on each element and then frees the stack; stack_free alone would leave
    // the numbers allocated.
    stack_pop_free(owning, [](void* number) { BN_clear_free(static_cast<bignum_st*>(number)); });
}

TEST(OpenSSLEllipticCurves, KeyAgreement)
{
    constexpr int prime256v1 = 415;
    ec_key_st* ours = EC_KEY_new_by_curve_name(prime256v1);
    ec_key_st* theirs = EC_KEY_new_by_curve_name(prime256v1);
    ASSERT_EQ(EC_KEY_generate_key(ours), 1);
    ASSERT_EQ(EC_KEY_generate_key(theirs), 1);
    EXPECT_EQ(EC_KEY_check_key(ours), 1);

    ec_group_st const* group = EC_KEY_get0_group(ours);
    // The uncompressed form is a marker byte 4 followed by two 32-byte coordinates, 1 + 32 + 32 =
    // 65 bytes.
    unsigned char encoded[65];
    ASSERT_EQ(EC_POINT_point2oct(group, EC_KEY_get0_public_key(theirs), POINT_CONVERSION_UNCOMPRESSED, encoded,
                                 sizeof encoded, nullptr),
              65u);
    EXPECT_EQ(encoded[0], 4);
    ec_point_st* peer = EC_POINT_new(group);
    ASSERT_EQ(EC_POINT_oct2point(group, peer, encoded, sizeof encoded, nullptr), 1);

    unsigned char secret1[32], secret2[32];
    // Each side combines its own private key with the other's public point, so both must reach the
    // same secret. Without a derivation function the result is the raw 32-byte x coordinate.
    ASSERT_EQ(ECDH_compute_key(secret1, sizeof secret1, peer, ours, nullptr), 32);
    ASSERT_EQ(ECDH_compute_key(secret2, sizeof secret2, EC_KEY_get0_public_key(ours), theirs, nullptr), 32);
    EXPECT_EQ(hex(secret1, 32), hex(secret2, 32));

    // The x coordinate is the second to 33rd byte of the uncompressed form.
    bignum_st* x = BN_new();
    bignum_st* y = BN_new();
    ASSERT_EQ(EC_POINT_get_affine_coordinates_GFp(group, peer, x, y, nullptr), 1);
    unsigned char xBytes[32] = {};
    int xSize = BN_bn2bin(x, xBytes);
    // BN_bn2bin drops leading zero bytes, so the size varies with the random key. With 31 bytes
    // the comparison starts at encoded + 2, past the marker and the dropped zero.
    EXPECT_EQ(hex(xBytes, xSize), hex(encoded + 1 + (32 - xSize), xSize));

    // A key rebuilt from the parts of another is as good as it.
    ec_key_st* rebuilt = EC_KEY_new_by_curve_name(prime256v1);
    // Setting the public key copies the point, so this duplicate still belongs to the test and is
    // freed below.
    ec_point_st* point = EC_POINT_dup(EC_KEY_get0_public_key(ours), group);
    ASSERT_EQ(EC_KEY_set_private_key(rebuilt, EC_KEY_get0_private_key(ours)), 1);
    ASSERT_EQ(EC_KEY_set_public_key(rebuilt, point), 1);
    EXPECT_EQ(EC_KEY_check_key(rebuilt), 1);
    ec_key_st* duplicate = EC_KEY_dup(rebuilt);
    EXPECT_EQ(EC_KEY_check_key(duplicate), 1);

    evp_pkey_st* key = EVP_PKEY_new();
    ASSERT_EQ(EVP_PKEY_set1_EC_KEY(key, duplicate), 1);
    ec_key_st* back = EVP_PKEY_get1_EC_KEY(key);
    EXPECT_NE(back, nullptr);

    // set1 and get1 each take a reference of their own, so duplicate, back and key all need a
    // separate free.
    for (ec_key_st* each : {ours, theirs, rebuilt, duplicate, back}) EC_KEY_free(each);
    EC_POINT_free(point);
    EC_POINT_free(peer);
    BN_clear_free(x);
    BN_clear_free(y);
    EVP_PKEY_free(key);
    EC_KEY_free(EC_KEY_new());
}

TEST(OpenSSLRsa, RawOperationsWithTheFixtureKey)
{
    PrivateKey privateKey(fixture("rsa2048.pem").c_str());
    rsa_st* rsa = EVP_PKEY_get1_RSA(privateKey.key());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(RSA_size(rsa), 256);
    EXPECT_EQ(RSA_check_key(rsa), 1);

    constexpr int pkcs1Padding = 1;
    std::string const message = "a secret";
    unsigned char encrypted[256], decrypted[256];
    // The ciphertext is as long as the modulus, 2048 / 8 = 256 bytes, whatever the message length;
    // decryption returns the 8 bytes of the message.
    ASSERT_EQ(RSA_public_encrypt(static_cast<int>(message.size()), bytes(message), encrypted, rsa, pkcs1Padding), 256);
    ASSERT_EQ(RSA_private_decrypt(256, encrypted, decrypted, rsa, pkcs1Padding), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decrypted), 8), message);
    ASSERT_EQ(RSA_private_encrypt(static_cast<int>(message.size()), bytes(message), encrypted, rsa, pkcs1Padding), 256);
    ASSERT_EQ(RSA_public_decrypt(256, encrypted, decrypted, rsa, pkcs1Padding), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decrypted), 8), message);

    // RSA_sign of a SHA-256 digest is the signature EVP signing makes.
    unsigned char digest[32];
    SHA256(bytes(message), message.size(), digest);
    unsigned char signature[256];
    unsigned int size = 0;
    // 672 is the object number of SHA-256, as in the digest table above. This padding adds nothing
    // random, so the EVP signature can be compared byte for byte.
    ASSERT_EQ(RSA_sign(672, digest, 32, signature, &size, rsa), 1);
    ASSERT_EQ(size, 256u);
    evp_md_ctx_st* context = EVP_MD_CTX_new();
    unsigned char evp[256];
    unsigned int evpSize = 0;
    ASSERT_EQ(EVP_DigestInit(context, EVP_sha256()), 1);
    ASSERT_EQ(EVP_DigestUpdate(context, message.data(), message.size()), 1);
    ASSERT_EQ(EVP_SignFinal(context, evp, &evpSize, privateKey.key()), 1);
    EXPECT_EQ(hex(evp, evpSize), hex(signature, size));
    ASSERT_EQ(EVP_DigestInit(context, EVP_sha256()), 1);
    ASSERT_EQ(EVP_DigestUpdate(context, message.data(), message.size()), 1);
    EXPECT_EQ(EVP_VerifyFinal(context, signature, size, privateKey.key()), 1);
    EVP_MD_CTX_free(context);
    RSA_free(rsa);

    // A fresh key of the library's own making.
    rsa_st* generated = RSA_new();
    bignum_st* exponent = BN_new();
    BN_set_word(exponent, 65537);
    ASSERT_EQ(RSA_generate_key_ex(generated, 1024, exponent, nullptr), 1);
    EXPECT_EQ(RSA_size(generated), 128);
    evp_pkey_st* key = EVP_PKEY_new();
    ASSERT_EQ(EVP_PKEY_set1_RSA(key, generated), 1);
    // The key now has two references. The first free only drops one, so its size can still be read
    // before the second free releases it.
    EXPECT_EQ(EVP_PKEY_up_ref(key), 1);
    EVP_PKEY_free(key);
    EXPECT_EQ(EVP_PKEY_size(key), 128);
    EVP_PKEY_free(key);
    BN_clear_free(exponent);
    RSA_free(generated);
}

TEST(OpenSSLPem, ReadAndWriteKeys)
{
    std::string const text = fixture("rsa2048.pkcs8.pem");
    // The BIO reads the string's memory in place, so text must outlive it.
    bio_st* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    evp_pkey_st* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(key, nullptr);

    bio_st* out = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PUBKEY(out, key), 1);
    char* data = nullptr;
    long size = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), fixture("rsa2048.pub.pem"));
    // Empties the BIO; otherwise the private key would follow the public one and the comparison
    // with the fixture would fail.
    ASSERT_EQ(BIO_ctrl(out, BIO_CTRL_RESET, 0, nullptr), 1);
    ASSERT_EQ(PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    size = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), text);

    char buffer[16] = {};
    // BIO_CTRL_INFO did not move the read position, so this starts at the first character. Eleven
    // characters leave the zeroed buffer terminated.
    EXPECT_EQ(BIO_read(out, buffer, 11), 11);
    EXPECT_STREQ(buffer, "-----BEGIN ");
    BIO_free(out);
    EVP_PKEY_free(key);
}

TEST(OpenSSLErrors, QueueAndTexts)
{
    // The error queue belongs to the thread and outlives single calls, so leftovers from earlier
    // tests must go before it can be expected empty.
    ERR_clear_error();
    EXPECT_EQ(ERR_get_error(), 0u);
    bio_st* in = BIO_new_mem_buf("garbage", 7);
    EXPECT_EQ(PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr), nullptr);
    BIO_free(in);
    unsigned long code = ERR_get_error();
    ASSERT_NE(code, 0u);
    EXPECT_STREQ(ERR_reason_error_string(code), "unsupported");
    // With a null buffer the text lies in static storage that a later call may overwrite, so it is
    // copied at once.
    std::string const text = ERR_error_string(code, nullptr);
    EXPECT_EQ(text.rfind("error:", 0), 0u) << text;
    EXPECT_NE(text.find(":unsupported"), std::string::npos) << text;
    ERR_clear_error();
    EXPECT_EQ(ERR_get_error(), 0u);
}
