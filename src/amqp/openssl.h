#pragma once

#include <cstddef>

// The AMQP library's own run-time binding of libssl; it links no TLS library.
//
// Every function below stands in for the libssl or libcrypto function of the
// same name, with the same parameters and result. Each is looked up by name
// (AMQP::Function) on first use, on one module handle: null (the default)
// searches the process's global symbol scope, which holds libssl only when
// something linked it or opened it with RTLD_GLOBAL; openssl() sets another
// handle, such as the one the process's own OpenSSL loader opened. The
// lookup is made once, found or not, and kept for the life of the process:
// a later openssl() call does not change functions already bound. Calling a
// function that was not found throws std::bad_function_call; missing() tells
// beforehand whether every function a secure connection uses is there.
//
// Thread safety: each binding is made under the thread-safe initialisation
// of a function-local static, so valid() and missing() may run on the
// resolver thread while the loop thread calls the functions. openssl() is to
// be called before the first secure connection starts.

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct x509_store_ctx_st;
struct X509_VERIFY_PARAM_st;

namespace AMQP {

// Sets the module handle for every lookup made afterwards.
void openssl(void* handle);

namespace OpenSSL {

// Values passed through the functions below, as OpenSSL defines them.
inline constexpr int SSL_ERROR_NONE = 0;
inline constexpr int SSL_ERROR_SSL = 1;
inline constexpr int SSL_ERROR_WANT_READ = 2;
inline constexpr int SSL_ERROR_WANT_WRITE = 3;
inline constexpr int SSL_ERROR_SYSCALL = 5;
inline constexpr int SSL_ERROR_ZERO_RETURN = 6;
inline constexpr int SSL_CTRL_OPTIONS = 32;
inline constexpr int SSL_CTRL_MODE = 33;
inline constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME = 55;
inline constexpr int SSL_CTRL_SET_MIN_PROTO_VERSION = 123;
inline constexpr long SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER = 2;
inline constexpr long TLSEXT_NAMETYPE_host_name = 0;
inline constexpr long TLS1_2_VERSION = 0x0303;
inline constexpr long SSL_OP_NO_SSLv2 = 0x01000000L;
inline constexpr long SSL_OP_NO_SSLv3 = 0x02000000L;
inline constexpr long SSL_OP_NO_TLSv1 = 0x04000000L;
inline constexpr long SSL_OP_NO_TLSv1_1 = 0x10000000L;
inline constexpr int SSL_VERIFY_PEER = 1;
inline constexpr unsigned int X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS = 4;
inline constexpr long X509_V_OK = 0;

// True when libssl's SSL_CTX_new can be found.
bool valid();

// The name of the first function that a secure connection uses and that
// cannot be found, or null when all are there. Binds every one of them.
const char* missing();

// Calls TLS_client_method when found, else SSLv23_client_method (the name
// of libraries before 1.1).
const ssl_method_st* TLS_client_method();
// Calls SSL_up_ref when found, else returns 0.
int SSL_up_ref(ssl_st* ssl);

ssl_ctx_st* SSL_CTX_new(const ssl_method_st* method);
void SSL_CTX_free(ssl_ctx_st* context);
long SSL_CTX_ctrl(ssl_ctx_st* context, int command, long number, void* pointer);
int SSL_CTX_set_default_verify_paths(ssl_ctx_st* context);
int SSL_CTX_load_verify_locations(ssl_ctx_st* context, const char* file, const char* directory);
void SSL_CTX_set_verify(ssl_ctx_st* context, int mode, int (*callback)(int, x509_store_ctx_st*));

ssl_st* SSL_new(ssl_ctx_st* context);
void SSL_free(ssl_st* ssl);
void SSL_set_connect_state(ssl_st* ssl);
int SSL_set_fd(ssl_st* ssl, int fd);
long SSL_ctrl(ssl_st* ssl, int command, long number, void* pointer);
int SSL_use_certificate_file(ssl_st* ssl, const char* file, int type);
int SSL_do_handshake(ssl_st* ssl);
int SSL_read(ssl_st* ssl, void* buffer, int size);
int SSL_write(ssl_st* ssl, const void* data, int size);
int SSL_pending(const ssl_st* ssl);
int SSL_shutdown(ssl_st* ssl);
int SSL_get_shutdown(const ssl_st* ssl);
int SSL_get_error(const ssl_st* ssl, int result);
long SSL_get_verify_result(const ssl_st* ssl);

X509_VERIFY_PARAM_st* SSL_get0_param(ssl_st* ssl);
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM_st* param, const char* name, size_t length);
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM_st* param, const char* address);
void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM_st* param, unsigned int flags);
const char* X509_verify_cert_error_string(long code);

void ERR_clear_error();
void ERR_print_errors_cb(int (*callback)(const char* text, size_t length, void* user), void* user);

} // namespace OpenSSL
} // namespace AMQP
