/*
 * Builds and configures an SSL_CTX, with constructors for a role, for a server identity and for a
 * protocol version range. The role and identity constructors start from create(); each then guards
 * the raw pointer with a local Owned, because ~SslContext() does not run for an object whose
 * constructor threw. Library errors collect in a per-thread queue, so the code empties it where a
 * leftover entry could be mistaken for a later call's failure.
 */
#include "openssl/sslcontext.h"

#include "openssl/openssl.h"

#include <stdexcept>
#include <string>

namespace Quillmere::OpenSSL {

namespace {

// The reason text of the oldest queued error, or `fallback`; the queue is
// emptied.
std::string reason(char const* fallback)
{
    // An empty queue yields code 0, which has no reason text, so the fallback is used. The text
    // lives in the library's string tables, not in the queue, and outlasts the clearing below.
    char const* text = ERR_reason_error_string(ERR_get_error());
    ERR_clear_error();
    return text != nullptr ? text : fallback;
}

// Releases a context under construction when a later step throws.
struct Owned {
    // A reference to the member itself, so that the destructor can null it after the release and
    // leave no dangling pointer.
    ssl_ctx_st*& context;
    bool done = false;
    ~Owned()
    {
        if (done || context == nullptr) return;
        SSL_CTX_free(context);
        context = nullptr;
    }
};

} // namespace

void SslContext::create(Mode mode)
{
    // daneClient (1) and client (2) both count as clients; only server (0) takes the server
    // method.
    _client = mode != server;
    _context = SSL_CTX_new(_client ? TLS_client_method() : TLS_server_method());
    if (_context == nullptr) throw std::runtime_error("failed to create TLS context");
    Owned owned{_context};
    SSL_CTX_set_options(_context, SSL_OP_NO_SSLv3);
    SSL_CTX_ctrl(_context, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    owned.done = true;
}

SslContext::SslContext(Mode mode)
{
    create(mode);
    // The guard inside create() has already stood down, so the remaining steps need their own.
    Owned owned{_context};
    if (_client) SSL_CTX_set_default_verify_paths(_context);
    if (mode == daneClient) SSL_CTX_dane_enable(_context);
    // The steps above leave their complaints (a missing trust store) in the
    // queue, where they would be taken for the next call's.
    ERR_clear_error();
    owned.done = true;
}

SslContext::SslContext(bool client) : SslContext(client ? Mode::client : Mode::server) {}

SslContext::SslContext(char const* chainFile, char const* keyFile)
{
    create(server);
    Owned owned{_context};
    // reason() reports the oldest entry, so one left by earlier work would otherwise be named as
    // the cause of a failure below.
    ERR_clear_error();
    // A null path is caught before the library sees it. With the queue just emptied, the message
    // then reads "failed to load certificate chain (none): no certificate".
    if (chainFile == nullptr || SSL_CTX_use_certificate_chain_file(_context, chainFile) != 1) {
        throw std::runtime_error(std::string("failed to load certificate chain ") + (chainFile ? chainFile : "(none)") +
                                 ": " + reason("no certificate"));
    }
    if (keyFile == nullptr || SSL_CTX_use_PrivateKey_file(_context, keyFile, SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error(std::string("failed to load private key ") + (keyFile ? keyFile : "(none)") + ": " +
                                 reason("no key"));
    }
    if (!SSL_CTX_check_private_key(_context)) {
        // keyFile cannot be null here, since the check above has already thrown for that.
        throw std::runtime_error(std::string("failed to load private key ") + keyFile + ": " +
                                 reason("key does not match the certificate"));
    }
    SSL_CTX_ctrl(_context, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    owned.done = true;
}

SslContext::SslContext(int minVersion, int maxVersion)
{
    _client = false;
    _context = SSL_CTX_new(TLS_server_method());
    if (_context == nullptr) throw std::runtime_error("failed to create TLS context");
    Owned owned{_context};
    if (SSL_CTX_ctrl(_context, SSL_CTRL_SET_MIN_PROTO_VERSION, minVersion, nullptr) == 0) {
        // The exception carries a fixed text, so the library's own entry is dropped instead of
        // waiting for the next reader of the queue.
        ERR_clear_error();
        throw std::runtime_error("invalid min version for context");
    }
    if (SSL_CTX_ctrl(_context, SSL_CTRL_SET_MAX_PROTO_VERSION, maxVersion, nullptr) == 0) {
        ERR_clear_error();
        throw std::runtime_error("invalid max version for context");
    }
    SSL_CTX_ctrl(_context, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    owned.done = true;
}

SslContext::~SslContext()
{
    if (_context != nullptr) SSL_CTX_free(_context);
}

int SslContext::set_security_level(int level)
{
    return SSL_CTX_set_security_level(_context, level);
}

bool SslContext::check_private_key() const
{
    if (_context == nullptr) return false;
    bool fits = SSL_CTX_check_private_key(_context);
    // A mismatch queues an error as well as returning 0; the answer is already in `fits`, so the
    // entry can go.
    ERR_clear_error();
    return fits;
}

int SslContext::set_cipher_list(char const* list)
{
    return SSL_CTX_set_cipher_list(_context, list);
}

int SslContext::set_ciphersuites(char const* suites)
{
    return SSL_CTX_set_ciphersuites(_context, suites);
}

int SslContext::set_CAfile(char const* file)
{
    return SSL_CTX_load_verify_locations(_context, file, nullptr);
}

int SslContext::set_CAdir(char const* directory)
{
    return SSL_CTX_load_verify_locations(_context, nullptr, directory);
}

void SslContext::verifyPeer(bool on)
{
    // No callback is installed, so the library's own verdict on the chain stands.
    SSL_CTX_set_verify(_context, on ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    _verifying = on;
}

} // namespace Quillmere::OpenSSL
