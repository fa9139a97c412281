/*
 * Finds libssl and libcrypto functions by name at run time and passes calls on to them. openssl()
 * stores the module handle, and the first use of a function makes bound() build its Function
 * object from that handle and the name; later uses get the same object back. valid() and missing()
 * go through the same bound() instantiations as the forwarders, so what they test is exactly what
 * a later call will use, and testing a function already fixes its binding.
 */
#include "amqp/openssl.h"

#include "amqp/function.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>

namespace AMQP {

namespace Internal {

// Gives null when the name is not found.
void* lookup(void* handle, const char* name) { return dlsym(handle, name); }

} // namespace Internal

namespace {

// Atomic because one thread may store a handle while another makes its first binding and loads it.
std::atomic<void*> moduleHandle{nullptr};

// A function name as a template argument, so that every function gets a
// binding (a function-local static) of its own.
template <size_t N>
struct Name {
    // Copies the terminating null too, so that text can be used as a C string: "SSL_new" gives N =
    // 8. The constructor is not explicit, which lets a string literal stand directly as a template
    // argument.
    constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
    // Has to stay public: C++ accepts a class type as a template parameter only when its members
    // are public.
    char text[N];
};

// Each pair of name and signature is an instantiation with its own static object. The handle is
// loaded only when that object is initialised, so the same name used with a second signature would
// be looked up again, perhaps on another handle.
template <Name name, typename Signature>
const Function<Signature>& bound()
{
    static const Function<Signature> function(moduleHandle.load(), name.text);
    return function;
}

} // namespace

void openssl(void* handle) { moduleHandle.store(handle); }

namespace OpenSSL {

// Forwarders: bound on first use, then called.
#define AMQP_OPENSSL_CALL(name) bound<#name, decltype(name)>()

// In the forwarders the macro's argument serves twice: as the text to look up and, through
// decltype, as the signature declared in the header. A changed declaration thus changes the type
// of the bound pointer with it, while an overload of one of these names would make decltype
// ambiguous.
ssl_ctx_st* SSL_CTX_new(const ssl_method_st* method) { return AMQP_OPENSSL_CALL(SSL_CTX_new)(method); }
void SSL_CTX_free(ssl_ctx_st* context) { AMQP_OPENSSL_CALL(SSL_CTX_free)(context); }
// Setting the lowest protocol version is a macro over this call in OpenSSL's own headers, not a
// symbol that could be looked up, so callers pass the SSL_CTRL_ command themselves.
long SSL_CTX_ctrl(ssl_ctx_st* context, int command, long number, void* pointer)
{
    return AMQP_OPENSSL_CALL(SSL_CTX_ctrl)(context, command, number, pointer);
}
int SSL_CTX_set_default_verify_paths(ssl_ctx_st* context)
{
    return AMQP_OPENSSL_CALL(SSL_CTX_set_default_verify_paths)(context);
}
int SSL_CTX_load_verify_locations(ssl_ctx_st* context, const char* file, const char* directory)
{
    return AMQP_OPENSSL_CALL(SSL_CTX_load_verify_locations)(context, file, directory);
}
void SSL_CTX_set_verify(ssl_ctx_st* context, int mode, int (*callback)(int, x509_store_ctx_st*))
{
    AMQP_OPENSSL_CALL(SSL_CTX_set_verify)(context, mode, callback);
}
ssl_st* SSL_new(ssl_ctx_st* context) { return AMQP_OPENSSL_CALL(SSL_new)(context); }
void SSL_free(ssl_st* ssl) { AMQP_OPENSSL_CALL(SSL_free)(ssl); }
void SSL_set_connect_state(ssl_st* ssl) { AMQP_OPENSSL_CALL(SSL_set_connect_state)(ssl); }
int SSL_set_fd(ssl_st* ssl, int fd) { return AMQP_OPENSSL_CALL(SSL_set_fd)(ssl, fd); }
// The server name for SNI is set through here, with SSL_CTRL_SET_TLSEXT_HOSTNAME as the command,
// because SSL_set_tlsext_host_name is a macro too.
long SSL_ctrl(ssl_st* ssl, int command, long number, void* pointer)
{
    return AMQP_OPENSSL_CALL(SSL_ctrl)(ssl, command, number, pointer);
}
// Not among the functions missing() checks, so this call can still throw after missing() has
// returned null.
int SSL_use_certificate_file(ssl_st* ssl, const char* file, int type)
{
    return AMQP_OPENSSL_CALL(SSL_use_certificate_file)(ssl, file, type);
}
int SSL_do_handshake(ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_do_handshake)(ssl); }
int SSL_read(ssl_st* ssl, void* buffer, int size) { return AMQP_OPENSSL_CALL(SSL_read)(ssl, buffer, size); }
int SSL_write(ssl_st* ssl, const void* data, int size) { return AMQP_OPENSSL_CALL(SSL_write)(ssl, data, size); }
int SSL_pending(const ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_pending)(ssl); }
int SSL_shutdown(ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_shutdown)(ssl); }
// Like SSL_use_certificate_file, not covered by missing().
int SSL_get_shutdown(const ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_get_shutdown)(ssl); }
int SSL_get_error(const ssl_st* ssl, int result) { return AMQP_OPENSSL_CALL(SSL_get_error)(ssl, result); }
long SSL_get_verify_result(const ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_get_verify_result)(ssl); }
X509_VERIFY_PARAM_st* SSL_get0_param(ssl_st* ssl) { return AMQP_OPENSSL_CALL(SSL_get0_param)(ssl); }
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM_st* param, const char* name, size_t length)
{
    return AMQP_OPENSSL_CALL(X509_VERIFY_PARAM_set1_host)(param, name, length);
}
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM_st* param, const char* address)
{
    return AMQP_OPENSSL_CALL(X509_VERIFY_PARAM_set1_ip_asc)(param, address);
}
void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM_st* param, unsigned int flags)
{
    AMQP_OPENSSL_CALL(X509_VERIFY_PARAM_set_hostflags)(param, flags);
}
const char* X509_verify_cert_error_string(long code) { return AMQP_OPENSSL_CALL(X509_verify_cert_error_string)(code); }
// SSL_get_error also looks at the calling thread's error queue, so an old entry left there can
// make a later SSL call look failed.
void ERR_clear_error() { AMQP_OPENSSL_CALL(ERR_clear_error)(); }
void ERR_print_errors_cb(int (*callback)(const char*, size_t, void*), void* user)
{
    AMQP_OPENSSL_CALL(ERR_print_errors_cb)(callback, user);
}

#undef AMQP_OPENSSL_CALL

namespace {
using MethodSignature = const ssl_method_st*();
} // namespace

const ssl_method_st* TLS_client_method()
{
    // The older name is looked up only when this one is not found. MethodSignature is spelled out
    // because the header declares no SSLv23_client_method from which decltype could take it.
    const auto& current = bound<"TLS_client_method", MethodSignature>();
    if (current) return current();
    return bound<"SSLv23_client_method", MethodSignature>()();
}

int SSL_up_ref(ssl_st* ssl)
{
    // 0 is also what SSL_up_ref returns on failure, so a caller sees an absent function as a
    // reference that was not taken, and no exception is thrown.
    const auto& function = bound<"SSL_up_ref", int(ssl_st*)>();
    return function ? function(ssl) : 0;
}

// Tests this one function only, so it can be true while missing() still names another.
bool valid() { return bound<"SSL_CTX_new", decltype(SSL_CTX_new)>().valid(); }

const char* missing()
{
    // Either method is enough, as TLS_client_method() falls back from one to the other. When both
    // are absent, the newer name is the one reported.
    if (!bound<"TLS_client_method", MethodSignature>() && !bound<"SSLv23_client_method", MethodSignature>()) {
        return "TLS_client_method";
    }
    // Every function the TLS states call; the optional ones (SSL_up_ref)
    // and those only offered to handlers are not needed for a connection.
#define AMQP_OPENSSL_REQUIRE(name)                                                                                     \
    if (!bound<#name, decltype(name)>()) return #name
    // Each check binds its function and returns the name at the first one not found, so the order
    // here decides which of several absent functions is reported. The returned name is a string
    // literal and needs no freeing.
    AMQP_OPENSSL_REQUIRE(SSL_CTX_new);
    AMQP_OPENSSL_REQUIRE(SSL_CTX_free);
    AMQP_OPENSSL_REQUIRE(SSL_CTX_ctrl);
    AMQP_OPENSSL_REQUIRE(SSL_CTX_set_default_verify_paths);
    AMQP_OPENSSL_REQUIRE(SSL_CTX_load_verify_locations);
    AMQP_OPENSSL_REQUIRE(SSL_CTX_set_verify);
    AMQP_OPENSSL_REQUIRE(SSL_new);
    AMQP_OPENSSL_REQUIRE(SSL_free);
    AMQP_OPENSSL_REQUIRE(SSL_set_connect_state);
    AMQP_OPENSSL_REQUIRE(SSL_set_fd);
    AMQP_OPENSSL_REQUIRE(SSL_ctrl);
    AMQP_OPENSSL_REQUIRE(SSL_do_handshake);
    AMQP_OPENSSL_REQUIRE(SSL_read);
    AMQP_OPENSSL_REQUIRE(SSL_write);
    AMQP_OPENSSL_REQUIRE(SSL_pending);
    AMQP_OPENSSL_REQUIRE(SSL_shutdown);
    AMQP_OPENSSL_REQUIRE(SSL_get_error);
    AMQP_OPENSSL_REQUIRE(SSL_get_verify_result);
    AMQP_OPENSSL_REQUIRE(SSL_get0_param);
    AMQP_OPENSSL_REQUIRE(X509_VERIFY_PARAM_set1_host);
    AMQP_OPENSSL_REQUIRE(X509_VERIFY_PARAM_set1_ip_asc);
    AMQP_OPENSSL_REQUIRE(X509_VERIFY_PARAM_set_hostflags);
    AMQP_OPENSSL_REQUIRE(X509_verify_cert_error_string);
    AMQP_OPENSSL_REQUIRE(ERR_clear_error);
    AMQP_OPENSSL_REQUIRE(ERR_print_errors_cb);
#undef AMQP_OPENSSL_REQUIRE
    return nullptr;
}

} // namespace OpenSSL
} // namespace AMQP
