/*
 * Forwards TLS calls to library functions that are bound by name at run time. Each function keeps
 * its binding in a local static, which is set up once, on the first call that reaches it, even
 * when several threads arrive together. An Optional binding can be tested before use, and its
 * wrapper then falls back to another route or a fixed result; a Required one is called directly.
 * Results are mostly passed on as they come, so callers read them by the library's own
 * conventions.
 */
#include "openssl/openssl.h"

#include "openssl/binding.h"

#include <valgrind/memcheck.h>
#include <cstring>

// The libssl functions: methods, contexts, connections and ciphers.

namespace Quillmere::OpenSSL {

using Internal::Optional;
using Internal::Required;

namespace {

// Where a context keeps its cipher list in releases before 1.1.
constexpr size_t legacyContextCiphers = 8;

} // namespace

// TLS methods and contexts.

ssl_method_st const* TLS_client_method()
{
    // The release is asked about only while the static is set up; later calls reuse the name
    // chosen then. Both names stand for the method that negotiates the protocol version.
    static Required<ssl_method_st const*()> const bound(library().legacy() ? "SSLv23_client_method"
                                                                            : "TLS_client_method");
    return bound();
}

ssl_method_st const* TLS_server_method()
{
    // Chosen once, as for the client method.
    static Required<ssl_method_st const*()> const bound(library().legacy() ? "SSLv23_server_method"
                                                                            : "TLS_server_method");
    return bound();
}

ssl_ctx_st* SSL_CTX_new(ssl_method_st const* method)
{
    static Required<ssl_ctx_st*(ssl_method_st const*)> const bound("SSL_CTX_new");
    return bound(method);
}

void SSL_CTX_free(ssl_ctx_st* context)
{
    static Required<void(ssl_ctx_st*)> const bound("SSL_CTX_free");
    bound(context);
}

long SSL_CTX_ctrl(ssl_ctx_st* context, int command, long number, void* pointer)
{
    static Required<long(ssl_ctx_st*, int, long, void*)> const bound("SSL_CTX_ctrl");
    return bound(context, command, number, pointer);
}

// Callbacks have a control call of their own because a function pointer does not portably fit the
// void pointer of SSL_CTX_ctrl().
long SSL_CTX_callback_ctrl(ssl_ctx_st* context, int command, void (*callback)())
{
    static Required<long(ssl_ctx_st*, int, void (*)())> const bound("SSL_CTX_callback_ctrl");
    return bound(context, command, callback);
}

long SSL_CTX_set_options(ssl_ctx_st* context, long options)
{
    // A macro over the control call before 1.1.
    if (library().legacy()) return SSL_CTX_ctrl(context, SSL_CTRL_OPTIONS, options, nullptr);
    // Placed after the legacy return, so that the name is not looked up where it is only a macro.
    static Required<long(ssl_ctx_st*, long)> const bound("SSL_CTX_set_options");
    return bound(context, options);
}

int SSL_CTX_set_security_level(ssl_ctx_st* context, int level)
{
    // The library's function returns nothing; the result only tells whether
    // it was there to call.
    static Optional<void(ssl_ctx_st*, int)> const bound("SSL_CTX_set_security_level");
    // Callers can tell a library without security levels (-1) from one that was given the level
    // (1).
    if (!bound) return -1;
    bound(context, level);
    return 1;
}

int SSL_CTX_set_cipher_list(ssl_ctx_st* context, char const* list)
{
    static Required<int(ssl_ctx_st*, char const*)> const bound("SSL_CTX_set_cipher_list");
    return bound(context, list);
}

int SSL_CTX_set_ciphersuites(ssl_ctx_st* context, char const* suites)
{
    static Optional<int(ssl_ctx_st*, char const*)> const bound("SSL_CTX_set_ciphersuites");
    // The 0 for a missing function is also the library's failure result, so callers cannot tell
    // the two apart. TLS 1.3 suites are set here and not by SSL_CTX_set_cipher_list().
    return bound ? bound(context, suites) : 0;
}

stack_st* SSL_CTX_get_ciphers(ssl_ctx_st const* context)
{
    static Optional<stack_st*(ssl_ctx_st const*)> const bound("SSL_CTX_get_ciphers");
    if (bound) return bound(context);
    // The read below goes straight through the pointer, so null has to be stopped first.
    if (context == nullptr) return nullptr;
    stack_st* ciphers;
    // Copies the stored pointer, not the list: the stack still belongs to the context and must not
    // be freed by the caller.
    std::memcpy(&ciphers, reinterpret_cast<unsigned char const*>(context) + legacyContextCiphers, sizeof ciphers);
    return ciphers;
}

// The context takes its own reference, so the caller still releases the one it holds.
int SSL_CTX_use_certificate(ssl_ctx_st* context, x509_st* certificate)
{
    static Required<int(ssl_ctx_st*, x509_st*)> const bound("SSL_CTX_use_certificate");
    return bound(context, certificate);
}

int SSL_CTX_use_certificate_file(ssl_ctx_st* context, char const* file, int type)
{
    static Required<int(ssl_ctx_st*, char const*, int)> const bound("SSL_CTX_use_certificate_file");
    return bound(context, file, type);
}

// Takes no type because the file is always PEM, with the server's or client's own certificate
// first and its issuers after it.
int SSL_CTX_use_certificate_chain_file(ssl_ctx_st* context, char const* file)
{
    static Required<int(ssl_ctx_st*, char const*)> const bound("SSL_CTX_use_certificate_chain_file");
    return bound(context, file);
}

int SSL_CTX_use_PrivateKey_file(ssl_ctx_st* context, char const* file, int type)
{
    static Required<int(ssl_ctx_st*, char const*, int)> const bound("SSL_CTX_use_PrivateKey_file");
    return bound(context, file, type);
}

// A missing key, a missing certificate and a mismatch all give false; the error queue holds which
// it was.
bool SSL_CTX_check_private_key(ssl_ctx_st const* context)
{
    static Required<int(ssl_ctx_st const*)> const bound("SSL_CTX_check_private_key");
    return bound(context) != 0;
}

int SSL_CTX_set_default_verify_paths(ssl_ctx_st* context)
{
    static Required<int(ssl_ctx_st*)> const bound("SSL_CTX_set_default_verify_paths");
    return bound(context);
}

// Either place may be null, but not both.
int SSL_CTX_load_verify_locations(ssl_ctx_st* context, char const* file, char const* directory)
{
    static Required<int(ssl_ctx_st*, char const*, char const*)> const bound("SSL_CTX_load_verify_locations");
    return bound(context, file, directory);
}

// Has to succeed on the context before SSL_dane_enable() can work on its connections. DANE came
// with OpenSSL 1.1.0, and there is no fallback here for earlier releases.
int SSL_CTX_dane_enable(ssl_ctx_st* context)
{
    static Required<int(ssl_ctx_st*)> const bound("SSL_CTX_dane_enable");
    return bound(context);
}

// Connections copy these settings when SSL_new() makes them, so a later change does not reach
// existing ones.
void SSL_CTX_set_verify(ssl_ctx_st* context, int mode, verify_cb* callback)
{
    static Required<void(ssl_ctx_st*, int, verify_cb*)> const bound("SSL_CTX_set_verify");
    bound(context, mode, callback);
}

// TLS connections.

ssl_st* SSL_new(ssl_ctx_st* context)
{
    static Required<ssl_st*(ssl_ctx_st*)> const bound("SSL_new");
    return bound(context);
}

void SSL_free(ssl_st* ssl)
{
    static Required<void(ssl_st*)> const bound("SSL_free");
    bound(ssl);
}

// The connection does not take over the descriptor: SSL_free() leaves it open, and the caller
// closes it.
int SSL_set_fd(ssl_st* ssl, int fd)
{
    static Required<int(ssl_st*, int)> const bound("SSL_set_fd");
    return bound(ssl, fd);
}

// This or SSL_set_accept_state() must choose the role before SSL_do_handshake() runs.
void SSL_set_connect_state(ssl_st* ssl)
{
    static Required<void(ssl_st*)> const bound("SSL_set_connect_state");
    bound(ssl);
}

void SSL_set_accept_state(ssl_st* ssl)
{
    static Required<void(ssl_st*)> const bound("SSL_set_accept_state");
    bound(ssl);
}

// Used to change to another host's certificate once the client has named the host. The connection
// takes its own reference on the new context.
ssl_ctx_st* SSL_set_SSL_CTX(ssl_st* ssl, ssl_ctx_st* context)
{
    static Required<ssl_ctx_st*(ssl_st*, ssl_ctx_st*)> const bound("SSL_set_SSL_CTX");
    return bound(ssl, context);
}

long SSL_ctrl(ssl_st* ssl, int command, long number, void* pointer)
{
    static Required<long(ssl_st*, int, long, void*)> const bound("SSL_ctrl");
    return bound(ssl, command, number, pointer);
}

// Only 1 means finished. Any other result goes to SSL_get_error(), which on a non-blocking socket
// may just ask for another try.
int SSL_do_handshake(ssl_st* ssl)
{
    static Required<int(ssl_st*)> const bound("SSL_do_handshake");
    return bound(ssl);
}

int SSL_read(ssl_st* ssl, void* buffer, int size)
{
    static Required<int(ssl_st*, void*, int)> const bound("SSL_read");
    // Only the bytes delivered are marked below: a result of 100 in a 4096-byte buffer leaves the
    // other 3996 as they were, so reading them is still reported.
    int result = bound(ssl, buffer, size);
    // Memory checkers cannot see into the library's assembler routines, so the
    // decrypted bytes are marked as defined; a no-op outside Valgrind.
    if (result > 0) VALGRIND_MAKE_MEM_DEFINED(buffer, result);
    return result;
}

// After a result that asks for a retry, the call must be repeated with the same data and size,
// unless the connection's mode allows otherwise.
int SSL_write(ssl_st* ssl, void const* data, int size)
{
    static Required<int(ssl_st*, void const*, int)> const bound("SSL_write");
    return bound(ssl, data, size);
}

// Counts bytes already decrypted and waiting. Polling the socket does not show them, so check here
// before waiting for input.
int SSL_pending(ssl_st const* ssl)
{
    static Required<int(ssl_st const*)> const bound("SSL_pending");
    return bound(ssl);
}

// A result of 0 is no failure: the closing alert was sent, but the peer's has not been seen yet.
int SSL_shutdown(ssl_st* ssl)
{
    static Required<int(ssl_st*)> const bound("SSL_shutdown");
    return bound(ssl);
}

int SSL_get_shutdown(ssl_st const* ssl)
{
    static Required<int(ssl_st const*)> const bound("SSL_get_shutdown");
    return bound(ssl);
}

// Needs the result of the call just made on this thread. It also looks at the thread's error
// queue, so an old error left there can be mistaken for a new one.
int SSL_get_error(ssl_st const* ssl, int result)
{
    static Required<int(ssl_st const*, int)> const bound("SSL_get_error");
    return bound(ssl, result);
}

int SSL_get_read_ahead(ssl_st const* ssl)
{
    static Required<int(ssl_st const*)> const bound("SSL_get_read_ahead");
    return bound(ssl);
}

// With read-ahead on, the library may hold raw bytes that it has not decrypted and that
// SSL_pending() does not count.
void SSL_set_read_ahead(ssl_st* ssl, int yes)
{
    static Required<void(ssl_st*, int)> const bound("SSL_set_read_ahead");
    bound(ssl, yes);
}

char const* SSL_get_servername(ssl_st const* ssl, int type)
{
    static Required<char const*(ssl_st const*, int)> const bound("SSL_get_servername");
    return bound(ssl, type);
}

// Priorities start at 0, and null marks the end of the list, which is how a caller's loop stops.
char const* SSL_get_cipher_list(ssl_st const* ssl, int priority)
{
    static Required<char const*(ssl_st const*, int)> const bound("SSL_get_cipher_list");
    return bound(ssl, priority);
}

ssl_cipher_st const* SSL_get_current_cipher(ssl_st const* ssl)
{
    static Required<ssl_cipher_st const*(ssl_st const*)> const bound("SSL_get_current_cipher");
    return bound(ssl);
}

// Also reports success when the peer sent no certificate at all, so check
// SSL_get_peer_certificate() as well.
long SSL_get_verify_result(ssl_st const* ssl)
{
    static Required<long(ssl_st const*)> const bound("SSL_get_verify_result");
    return bound(ssl);
}

x509_st* SSL_get_peer_certificate(ssl_st const* ssl)
{
    // OpenSSL 3 keeps only the new name; both hand the caller a reference.
    static Optional<x509_st*(ssl_st const*)> const old("SSL_get_peer_certificate");
    // Returning here keeps the newer, Required name from being bound on libraries that lack it.
    if (old) return old(ssl);
    static Required<x509_st*(ssl_st const*)> const current("SSL_get1_peer_certificate");
    return current(ssl);
}

// Changes this connection alone, unlike SSL_CTX_set_verify().
void SSL_set_verify(ssl_st* ssl, int mode, verify_cb* callback)
{
    static Required<void(ssl_st*, int, verify_cb*)> const bound("SSL_set_verify");
    bound(ssl, mode, callback);
}

void SSL_set_hostflags(ssl_st* ssl, unsigned int flags)
{
    static Required<void(ssl_st*, unsigned int)> const bound("SSL_set_hostflags");
    bound(ssl, flags);
}

int SSL_set1_host(ssl_st* ssl, char const* host)
{
    // 1.0.2 has the check only on the verify parameters.
    static Optional<int(ssl_st*, char const*)> const bound("SSL_set1_host");
    if (bound) return bound(ssl, host);
    // The parameters stay owned by the connection, so nothing is freed here. Length 0 tells the
    // library to measure the name up to its terminating null.
    return X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl), host, 0);
}

X509_VERIFY_PARAM_st* SSL_get0_param(ssl_st* ssl)
{
    static Required<X509_VERIFY_PARAM_st*(ssl_st*)> const bound("SSL_get0_param");
    return bound(ssl);
}

int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM_st* param, char const* name, size_t length)
{
    static Required<int(X509_VERIFY_PARAM_st*, char const*, size_t)> const bound("X509_VERIFY_PARAM_set1_host");
    return bound(param, name, length);
}

// The address is compared with the certificate's IP address entries, not with its DNS names.
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM_st* param, char const* address)
{
    static Required<int(X509_VERIFY_PARAM_st*, char const*)> const bound("X509_VERIFY_PARAM_set1_ip_asc");
    return bound(param, address);
}

// Adds a further accepted name beside that of SSL_set1_host(), which would replace it; a match
// with one of them is enough.
int SSL_add1_host(ssl_st* ssl, char const* host)
{
    static Required<int(ssl_st*, char const*)> const bound("SSL_add1_host");
    return bound(ssl, host);
}

// Comes after SSL_CTX_dane_enable() on the context and before the first SSL_dane_tlsa_add().
int SSL_dane_enable(ssl_st* ssl, char const* baseDomain)
{
    static Required<int(ssl_st*, char const*)> const bound("SSL_dane_enable");
    return bound(ssl, baseDomain);
}

unsigned long SSL_dane_set_flags(ssl_st* ssl, unsigned long flags)
{
    static Required<unsigned long(ssl_st*, unsigned long)> const bound("SSL_dane_set_flags");
    return bound(ssl, flags);
}

// Has three outcomes: positive for a record added, 0 for one that is unusable and skipped,
// negative for an error. Testing for non-zero would take an error for success.
int SSL_dane_tlsa_add(ssl_st* ssl, uint8_t usage, uint8_t selector, uint8_t matchingType, unsigned char const* data,
                      size_t size)
{
    static Required<int(ssl_st*, uint8_t, uint8_t, uint8_t, unsigned char const*, size_t)> const bound(
        "SSL_dane_tlsa_add");
    return bound(ssl, usage, selector, matchingType, data, size);
}

// Cipher descriptions.

char const* SSL_CIPHER_get_name(ssl_cipher_st const* cipher)
{
    static Required<char const*(ssl_cipher_st const*)> const bound("SSL_CIPHER_get_name");
    return bound(cipher);
}

// Returns the effective strength and stores the algorithm's nominal key size, which can be larger,
// in `algorithmBits` unless that is null.
int SSL_CIPHER_get_bits(ssl_cipher_st const* cipher, int* algorithmBits)
{
    static Required<int(ssl_cipher_st const*, int*)> const bound("SSL_CIPHER_get_bits");
    return bound(cipher, algorithmBits);
}

char const* SSL_CIPHER_get_version(ssl_cipher_st const* cipher)
{
    static Required<char const*(ssl_cipher_st const*)> const bound("SSL_CIPHER_get_version");
    return bound(cipher);
}

// The low 16 bits are the number used in the protocol: 0x03001301 is suite 0x1301.
uint32_t SSL_CIPHER_get_id(ssl_cipher_st const* cipher)
{
    static Required<uint32_t(ssl_cipher_st const*)> const bound("SSL_CIPHER_get_id");
    return bound(cipher);
}

// With a null buffer the library allocates the text and the caller must free it; a buffer of the
// caller's own needs at least 128 bytes.
char* SSL_CIPHER_description(ssl_cipher_st const* cipher, char* buffer, int size)
{
    static Required<char*(ssl_cipher_st const*, char*, int)> const bound("SSL_CIPHER_description");
    return bound(cipher, buffer, size);
}

} // namespace Quillmere::OpenSSL
