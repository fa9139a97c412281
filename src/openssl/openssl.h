#pragma once

#include "openssl/types.h"

#include <cstddef>
#include <cstdint>

// OpenSSL, opened at run time and never linked.
//
// Every function below stands in for the libssl or libcrypto function of the
// same name, with the same parameters and result: callers write their code as
// if OpenSSL were linked. A function is looked up the first time it is
// called, from the library that library.h finds, and every later call goes
// straight to it. Results and the library's error queue are passed back
// untouched.
//
// A function that the loaded library lacks (or any function when no library
// could be loaded) throws std::runtime_error "Method <name> not found <loader
// text>" at each call, looking it up again every time. Some wrappers hide a
// difference between library generations (an old and a new name, a macro
// that became a function, a function that older releases lack): their
// comments say what they fall back to.
//
// Thread safety: any thread may call any function; the first call of each
// binds it under the thread-safe initialisation of a function-local static.
// Libraries older than 1.1 are given a locking callback when they are loaded.

namespace Quillmere::OpenSSL {

// True when an OpenSSL library was found.
bool valid();

// The loader handle of the library (null when none was found).
void* handle();

// Whether the library offers DANE; looked up afresh on every call.
bool supportsDane();

// Values passed through the functions below, as OpenSSL defines them.
inline constexpr int OPENSSL_VERSION = 0;
inline constexpr int BIO_CTRL_RESET = 1;
inline constexpr int BIO_CTRL_INFO = 3;
inline constexpr int BIO_CTRL_FLUSH = 11;
inline constexpr int BIO_C_SET_FILENAME = 108;
inline constexpr long BIO_CLOSE = 1;
inline constexpr long BIO_FP_READ = 2;
inline constexpr int BIO_FLAGS_SHOULD_RETRY = 8;
inline constexpr int BIO_FLAGS_BASE64_NO_NL = 256;
inline constexpr int SSL_CTRL_OPTIONS = 32;
inline constexpr int SSL_CTRL_MODE = 33;
inline constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME = 55;
inline constexpr int SSL_CTRL_SET_MIN_PROTO_VERSION = 123;
inline constexpr int SSL_CTRL_SET_MAX_PROTO_VERSION = 124;
inline constexpr long SSL_OP_NO_SSLv3 = 0x02000000L;
inline constexpr long SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER = 2;
inline constexpr long TLSEXT_NAMETYPE_host_name = 0;
inline constexpr int SSL_FILETYPE_PEM = 1;
inline constexpr int SSL_VERIFY_NONE = 0;
inline constexpr int SSL_VERIFY_PEER = 1;
inline constexpr int SSL_ERROR_NONE = 0;
inline constexpr int SSL_ERROR_SSL = 1;
inline constexpr int SSL_ERROR_WANT_READ = 2;
inline constexpr int SSL_ERROR_WANT_WRITE = 3;
inline constexpr int SSL_ERROR_SYSCALL = 5;
inline constexpr int SSL_ERROR_ZERO_RETURN = 6;
inline constexpr int SSL_SENT_SHUTDOWN = 1;
inline constexpr int SSL_RECEIVED_SHUTDOWN = 2;
inline constexpr unsigned int X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS = 4;
inline constexpr unsigned long DANE_FLAG_NO_DANE_EE_NAMECHECKS = 1;
inline constexpr int NID_commonName = 13;
inline constexpr int NID_key_usage = 83;
inline constexpr int NID_subject_alt_name = 85;
inline constexpr int GEN_EMAIL = 1;
inline constexpr int GEN_DNS = 2;
inline constexpr int GEN_URI = 6;
inline constexpr int GEN_IPADD = 7;
inline constexpr int V_ASN1_UTCTIME = 23;
inline constexpr int V_ASN1_GENERALIZEDTIME = 24;
inline constexpr long X509_V_OK = 0;

// Errors.
unsigned long ERR_get_error();
char const* ERR_reason_error_string(unsigned long code);
char* ERR_error_string(unsigned long code, char* buffer);
void ERR_clear_error();

// Version and random numbers.
// Binds OpenSSL_version, or SSLeay_version in libraries that predate it.
char const* OpenSSL_version(int type);
int RAND_bytes(unsigned char* buffer, int size);

// One-shot digests and MAC.
unsigned char* MD5(unsigned char const* data, size_t size, unsigned char* md);
unsigned char* SHA1(unsigned char const* data, size_t size, unsigned char* md);
unsigned char* SHA256(unsigned char const* data, size_t size, unsigned char* md);
unsigned char* SHA512(unsigned char const* data, size_t size, unsigned char* md);
unsigned char* HMAC(evp_md_st const* md, void const* key, int keySize, unsigned char const* data, size_t size,
                    unsigned char* result, unsigned int* resultSize);

// Digest and cipher algorithms. The five size and type queries fall back to
// their OpenSSL 3 names (EVP_MD_get_size and so on) when the old one is absent.
evp_md_st const* EVP_md_null();
evp_md_st const* EVP_md5();
evp_md_st const* EVP_sha1();
evp_md_st const* EVP_sha224();
evp_md_st const* EVP_sha256();
evp_md_st const* EVP_sha384();
evp_md_st const* EVP_sha512();
evp_md_st const* EVP_ripemd160();
evp_md_st const* EVP_get_digestbyname(char const* name);
evp_cipher_st const* EVP_get_cipherbyname(char const* name);
evp_cipher_st const* EVP_aes_256_cbc();
int EVP_MD_size(evp_md_st const* md);
int EVP_MD_type(evp_md_st const* md);
int EVP_CIPHER_key_length(evp_cipher_st const* cipher);
int EVP_CIPHER_iv_length(evp_cipher_st const* cipher);
int EVP_CIPHER_block_size(evp_cipher_st const* cipher);

// Digest contexts, signing and verifying. EVP_MD_CTX_new and _free bind
// EVP_MD_CTX_create and _destroy in libraries older than 1.1.
evp_md_ctx_st* EVP_MD_CTX_new();
int EVP_MD_CTX_copy(evp_md_ctx_st* out, evp_md_ctx_st const* in);
void EVP_MD_CTX_free(evp_md_ctx_st* context);
int EVP_DigestInit(evp_md_ctx_st* context, evp_md_st const* md);
int EVP_DigestInit_ex(evp_md_ctx_st* context, evp_md_st const* md, engine_st* engine);
int EVP_DigestUpdate(evp_md_ctx_st* context, void const* data, size_t size);
int EVP_DigestFinal_ex(evp_md_ctx_st* context, unsigned char* md, unsigned int* size);
int EVP_SignFinal(evp_md_ctx_st* context, unsigned char* signature, unsigned int* size, evp_pkey_st* key);
int EVP_VerifyFinal(evp_md_ctx_st* context, unsigned char const* signature, unsigned int size, evp_pkey_st* key);

// Cipher contexts. A library without EVP_CIPHER_CTX_new gets a context block
// of its own layout from malloc, set up with EVP_CIPHER_CTX_init; free()
// pairs with it through EVP_CIPHER_CTX_cleanup.
evp_cipher_ctx_st* EVP_CIPHER_CTX_new();
int EVP_CIPHER_CTX_ctrl(evp_cipher_ctx_st* context, int type, int arg, void* pointer);
void EVP_CIPHER_CTX_free(evp_cipher_ctx_st* context);
int EVP_CipherInit_ex(evp_cipher_ctx_st* context, evp_cipher_st const* cipher, engine_st* engine,
                      unsigned char const* key, unsigned char const* iv, int encrypt);
int EVP_CipherUpdate(evp_cipher_ctx_st* context, unsigned char* out, int* outSize, unsigned char const* in,
                     int inSize);
int EVP_CipherFinal_ex(evp_cipher_ctx_st* context, unsigned char* out, int* outSize);

// Keys. EVP_PKEY_up_ref raises the reference count itself (CRYPTO_add_lock)
// in libraries that lack the function, returning 1 unless the count became 1.
// EVP_PKEY_size and EVP_PKEY_bits fall back to EVP_PKEY_get_size and
// EVP_PKEY_get_bits, their names in OpenSSL 3.
evp_pkey_st* EVP_PKEY_new();
int EVP_PKEY_up_ref(evp_pkey_st* key);
void EVP_PKEY_free(evp_pkey_st* key);
int EVP_PKEY_size(evp_pkey_st const* key);
int EVP_PKEY_bits(evp_pkey_st const* key);
int EVP_PKEY_set1_RSA(evp_pkey_st* key, rsa_st* rsa);
rsa_st* EVP_PKEY_get1_RSA(evp_pkey_st* key);
int EVP_PKEY_set1_EC_KEY(evp_pkey_st* key, ec_key_st* ec);
ec_key_st* EVP_PKEY_get1_EC_KEY(evp_pkey_st* key);

// PEM.
evp_pkey_st* PEM_read_bio_PUBKEY(bio_st* bio, evp_pkey_st** key, pem_password_cb* callback, void* userdata);
evp_pkey_st* PEM_read_bio_PrivateKey(bio_st* bio, evp_pkey_st** key, pem_password_cb* callback, void* userdata);
rsa_st* PEM_read_bio_RSAPrivateKey(bio_st* bio, rsa_st** rsa, pem_password_cb* callback, void* userdata);
x509_st* PEM_read_bio_X509(bio_st* bio, x509_st** certificate, pem_password_cb* callback, void* userdata);
x509_st* PEM_read_bio_X509_AUX(bio_st* bio, x509_st** certificate, pem_password_cb* callback, void* userdata);
int PEM_write_bio_PrivateKey(bio_st* bio, evp_pkey_st const* key, evp_cipher_st const* cipher,
                             unsigned char const* password, int passwordSize, pem_password_cb* callback,
                             void* userdata);
int PEM_write_bio_PUBKEY(bio_st* bio, evp_pkey_st const* key);

// BIO.
bio_st* BIO_new(bio_method_st const* method);
bio_st* BIO_new_mem_buf(void const* buffer, int size);
bio_method_st const* BIO_s_mem();
bio_method_st const* BIO_s_file();
bio_method_st const* BIO_f_base64();
bio_st* BIO_push(bio_st* bio, bio_st* next);
int BIO_write(bio_st* bio, void const* data, int size);
int BIO_read(bio_st* bio, void* buffer, int size);
long BIO_ctrl(bio_st* bio, int command, long number, void* pointer);
void BIO_set_flags(bio_st* bio, int flags);
int BIO_test_flags(bio_st const* bio, int flags);
int BIO_free(bio_st* bio);

// RSA.
rsa_st* RSA_new();
void RSA_free(rsa_st* rsa);
int RSA_size(rsa_st const* rsa);
int RSA_check_key(rsa_st const* rsa);
int RSA_generate_key_ex(rsa_st* rsa, int bits, bignum_st* exponent, bn_gencb_st* callback);
int RSA_sign(int type, unsigned char const* digest, unsigned int digestSize, unsigned char* signature,
             unsigned int* signatureSize, rsa_st* rsa);
int RSA_private_encrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding);
int RSA_public_encrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding);
int RSA_private_decrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding);
int RSA_public_decrypt(int size, unsigned char const* from, unsigned char* to, rsa_st* rsa, int padding);

// Elliptic curves.
ec_key_st* EC_KEY_new();
ec_key_st* EC_KEY_new_by_curve_name(int nid);
ec_key_st* EC_KEY_dup(ec_key_st const* key);
int EC_KEY_generate_key(ec_key_st* key);
int EC_KEY_check_key(ec_key_st const* key);
ec_group_st const* EC_KEY_get0_group(ec_key_st const* key);
ec_point_st const* EC_KEY_get0_public_key(ec_key_st const* key);
bignum_st const* EC_KEY_get0_private_key(ec_key_st const* key);
int EC_KEY_set_public_key(ec_key_st* key, ec_point_st const* point);
int EC_KEY_set_private_key(ec_key_st* key, bignum_st const* number);
void EC_KEY_free(ec_key_st* key);
int ECDH_compute_key(void* out, size_t size, ec_point_st const* peer, ec_key_st const* key,
                     void* (*kdf)(void const* in, size_t inSize, void* out, size_t* outSize));
ec_point_st* EC_POINT_new(ec_group_st const* group);
ec_point_st* EC_POINT_dup(ec_point_st const* point, ec_group_st const* group);
void EC_POINT_free(ec_point_st* point);
int EC_POINT_get_affine_coordinates_GFp(ec_group_st const* group, ec_point_st const* point, bignum_st* x,
                                        bignum_st* y, bignum_ctx* context);
size_t EC_POINT_point2oct(ec_group_st const* group, ec_point_st const* point, point_conversion_form_t form,
                          unsigned char* buffer, size_t size, bignum_ctx* context);
int EC_POINT_oct2point(ec_group_st const* group, ec_point_st* point, unsigned char const* buffer, size_t size,
                       bignum_ctx* context);

// Big numbers and library memory. BUF_MEM_grow takes an int that it widens
// with its sign. CRYPTO_free passes a source location to libraries from 1.1 on.
bignum_st* BN_new();
bignum_st* BN_dup(bignum_st const* number);
void BN_clear_free(bignum_st* number);
int BN_set_word(bignum_st* number, unsigned long word);
int BN_num_bits(bignum_st const* number);
char* BN_bn2dec(bignum_st const* number);
int BN_bn2bin(bignum_st const* number, unsigned char* out);
bignum_st* BN_bin2bn(unsigned char const* data, int size, bignum_st* number);
buf_mem_st* BUF_MEM_new();
size_t BUF_MEM_grow(buf_mem_st* buffer, int size);
void BUF_MEM_free(buf_mem_st* buffer);
void CRYPTO_free(void* pointer);

// Objects.
int OBJ_obj2nid(asn1_object_st const* object);
int OBJ_ln2nid(char const* name);
int OBJ_sn2nid(char const* name);
asn1_object_st* OBJ_nid2obj(int nid);
char const* OBJ_nid2ln(int nid);
char const* OBJ_nid2sn(int nid);

// TLS methods and contexts. TLS_client_method and TLS_server_method bind the
// SSLv23 methods in libraries older than 1.1; SSL_CTX_set_options is a
// control call there. SSL_CTX_set_security_level returns -1 and
// SSL_CTX_set_ciphersuites 0 when the library lacks them (the former returns 1
// when the level was set); SSL_CTX_get_ciphers reads the cipher list out of
// the context in libraries that lack it.
ssl_method_st const* TLS_client_method();
ssl_method_st const* TLS_server_method();
ssl_ctx_st* SSL_CTX_new(ssl_method_st const* method);
void SSL_CTX_free(ssl_ctx_st* context);
long SSL_CTX_ctrl(ssl_ctx_st* context, int command, long number, void* pointer);
long SSL_CTX_callback_ctrl(ssl_ctx_st* context, int command, void (*callback)());
long SSL_CTX_set_options(ssl_ctx_st* context, long options);
int SSL_CTX_set_security_level(ssl_ctx_st* context, int level);
int SSL_CTX_set_cipher_list(ssl_ctx_st* context, char const* list);
int SSL_CTX_set_ciphersuites(ssl_ctx_st* context, char const* suites);
stack_st* SSL_CTX_get_ciphers(ssl_ctx_st const* context);
int SSL_CTX_use_certificate(ssl_ctx_st* context, x509_st* certificate);
int SSL_CTX_use_certificate_file(ssl_ctx_st* context, char const* file, int type);
int SSL_CTX_use_certificate_chain_file(ssl_ctx_st* context, char const* file);
int SSL_CTX_use_PrivateKey_file(ssl_ctx_st* context, char const* file, int type);
bool SSL_CTX_check_private_key(ssl_ctx_st const* context);
int SSL_CTX_set_default_verify_paths(ssl_ctx_st* context);
int SSL_CTX_load_verify_locations(ssl_ctx_st* context, char const* file, char const* directory);
int SSL_CTX_dane_enable(ssl_ctx_st* context);
void SSL_CTX_set_verify(ssl_ctx_st* context, int mode, verify_cb* callback);

// TLS connections. SSL_get_peer_certificate falls back to
// SSL_get1_peer_certificate; the caller owns the certificate either way.
// SSL_set1_host sets the name through the connection's verify parameters
// (X509_VERIFY_PARAM_set1_host) in libraries older than 1.1.
ssl_st* SSL_new(ssl_ctx_st* context);
void SSL_free(ssl_st* ssl);
int SSL_set_fd(ssl_st* ssl, int fd);
void SSL_set_connect_state(ssl_st* ssl);
void SSL_set_accept_state(ssl_st* ssl);
ssl_ctx_st* SSL_set_SSL_CTX(ssl_st* ssl, ssl_ctx_st* context);
long SSL_ctrl(ssl_st* ssl, int command, long number, void* pointer);
int SSL_do_handshake(ssl_st* ssl);
int SSL_read(ssl_st* ssl, void* buffer, int size);
int SSL_write(ssl_st* ssl, void const* data, int size);
int SSL_pending(ssl_st const* ssl);
int SSL_shutdown(ssl_st* ssl);
int SSL_get_shutdown(ssl_st const* ssl);
int SSL_get_error(ssl_st const* ssl, int result);
int SSL_get_read_ahead(ssl_st const* ssl);
void SSL_set_read_ahead(ssl_st* ssl, int yes);
char const* SSL_get_servername(ssl_st const* ssl, int type);
char const* SSL_get_cipher_list(ssl_st const* ssl, int priority);
ssl_cipher_st const* SSL_get_current_cipher(ssl_st const* ssl);
long SSL_get_verify_result(ssl_st const* ssl);
x509_st* SSL_get_peer_certificate(ssl_st const* ssl);
void SSL_set_verify(ssl_st* ssl, int mode, verify_cb* callback);
void SSL_set_hostflags(ssl_st* ssl, unsigned int flags);
int SSL_set1_host(ssl_st* ssl, char const* host);
X509_VERIFY_PARAM_st* SSL_get0_param(ssl_st* ssl);
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM_st* param, char const* name, size_t length);
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM_st* param, char const* address);
int SSL_add1_host(ssl_st* ssl, char const* host);
int SSL_dane_enable(ssl_st* ssl, char const* baseDomain);
unsigned long SSL_dane_set_flags(ssl_st* ssl, unsigned long flags);
int SSL_dane_tlsa_add(ssl_st* ssl, uint8_t usage, uint8_t selector, uint8_t matchingType, unsigned char const* data,
                      size_t size);

// Cipher descriptions.
char const* SSL_CIPHER_get_name(ssl_cipher_st const* cipher);
int SSL_CIPHER_get_bits(ssl_cipher_st const* cipher, int* algorithmBits);
char const* SSL_CIPHER_get_version(ssl_cipher_st const* cipher);
uint32_t SSL_CIPHER_get_id(ssl_cipher_st const* cipher);
char* SSL_CIPHER_description(ssl_cipher_st const* cipher, char* buffer, int size);

// Certificates and names. X509_version, X509_get_notBefore_ and
// X509_get_notAfter_ read the certificate itself in libraries older than 1.1;
// the two times are the certificate's own objects, not copies. X509_up_ref
// raises the count itself where the library lacks it (as EVP_PKEY_up_ref).
x509_st* X509_dup(x509_st const* certificate);
int X509_up_ref(x509_st* certificate);
void X509_free(x509_st* certificate);
int X509_cmp(x509_st const* a, x509_st const* b);
long X509_version(x509_st* certificate);
asn1_string_st* X509_get_notBefore_(x509_st* certificate);
asn1_string_st* X509_get_notAfter_(x509_st* certificate);
X509_name_st* X509_get_issuer_name(x509_st const* certificate);
X509_name_st* X509_get_subject_name(x509_st const* certificate);
void* X509_get_ext_d2i(x509_st const* certificate, int nid, int* critical, int* index);
evp_pkey_st* X509_get_pubkey(x509_st* certificate);
int X509_check_private_key(x509_st const* certificate, evp_pkey_st const* key);
int X509_check_host(x509_st* certificate, char const* name, size_t length, unsigned int flags, char** peername);
char const* X509_verify_cert_error_string(long code);
int X509_NAME_print_ex(bio_st* bio, X509_name_st const* name, int indent, unsigned long flags);
int X509_NAME_cmp(X509_name_st const* a, X509_name_st const* b);
int X509_NAME_get_index_by_NID(X509_name_st const* name, int nid, int lastPosition);
X509_name_entry_st* X509_NAME_get_entry(X509_name_st const* name, int position);
asn1_string_st* X509_NAME_ENTRY_get_data(X509_name_entry_st const* entry);
void GENERAL_NAME_free(GENERAL_NAME_st* name);
void* GENERAL_NAME_get0_value(GENERAL_NAME_st const* name, int* type);

// ASN.1 values. ASN1_STRING_get0_data binds ASN1_STRING_data in libraries
// older than 1.1.
int ASN1_TIME_print(bio_st* bio, asn1_string_st const* time);
void ASN1_BIT_STRING_free(asn1_string_st* bits);
int ASN1_STRING_length(asn1_string_st const* string);
int ASN1_STRING_type(asn1_string_st const* string);
unsigned char const* ASN1_STRING_get0_data(asn1_string_st const* string);
int ASN1_STRING_cmp(asn1_string_st const* a, asn1_string_st const* b);
int ASN1_STRING_to_UTF8(unsigned char** out, asn1_string_st const* in);

// Stacks: sk_<operation> in libraries older than 1.1, OPENSSL_sk_<operation>
// from 1.1 on.
int stack_num(stack_st const* stack);
void* stack_value(stack_st const* stack, int index);
void* stack_set(stack_st* stack, int index, void const* data);
stack_st* stack_new(stack_cmp_func* compare);
stack_st* stack_new_null();
void stack_free(stack_st* stack);
void stack_pop_free(stack_st* stack, void (*release)(void*));
int stack_insert(stack_st* stack, void const* data, int where);
void* stack_delete(stack_st* stack, int index);
void* stack_delete_ptr(stack_st* stack, void const* data);
int stack_find(stack_st* stack, void const* data);
int stack_find_ex(stack_st* stack, void const* data);
int stack_push(stack_st* stack, void const* data);
int stack_unshift(stack_st* stack, void const* data);
void* stack_shift(stack_st* stack);
void* stack_pop(stack_st* stack);
void stack_zero(stack_st* stack);
stack_cmp_func* stack_set_cmp_func(stack_st* stack, stack_cmp_func* compare);
stack_st* stack_dup(stack_st const* stack);
void stack_sort(stack_st* stack);
int stack_is_sorted(stack_st const* stack);

} // namespace Quillmere::OpenSSL
