#pragma once

// The structures of libssl and libcrypto, as opaque incomplete types.
//
// The program never links OpenSSL nor includes its headers: every structure
// is handled through a pointer and only the library looks inside. They are
// declared in the global namespace under OpenSSL's own structure names, so
// that every part of the program that passes them around agrees on them.

struct asn1_object_st;
struct asn1_string_st;
struct bignum_ctx;
struct bignum_st;
struct bio_method_st;
struct bio_st;
struct bn_gencb_st;
struct buf_mem_st;
struct ec_group_st;
struct ec_key_st;
struct ec_point_st;
struct engine_st;
struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct evp_md_ctx_st;
struct evp_md_st;
struct evp_pkey_st;
struct GENERAL_NAME_st;
struct rsa_st;
struct ssl_cipher_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct ssl_st;
struct stack_st;
struct x509_st;
struct X509_name_entry_st;
struct X509_name_st;
struct x509_store_ctx_st;
struct X509_VERIFY_PARAM_st;

namespace Quillmere::OpenSSL {

// The password callback of the PEM readers and writers: fills `buffer` (of
// `size` bytes) and returns the length, or a negative value to refuse.
using pem_password_cb = int(char* buffer, int size, int rwflag, void* userdata);

// The verify callback of a TLS connection.
using verify_cb = int(int preverifyOk, x509_store_ctx_st* context);

// The comparison of two stack elements (each given as a pointer to the
// element pointer).
using stack_cmp_func = int(void const* a, void const* b);

// How an elliptic-curve point is written as octets.
enum point_conversion_form_t : int {
    POINT_CONVERSION_COMPRESSED = 2,
    POINT_CONVERSION_UNCOMPRESSED = 4,
    POINT_CONVERSION_HYBRID = 6,
};

} // namespace Quillmere::OpenSSL
