#pragma once

#include "openssl/types.h"

// SslContext owns one TLS context (SSL_CTX) of the OpenSSL library opened at
// run time, set up by the system's policy: no SSL version 3, writes that may
// be repeated from another buffer address (SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER),
// and for client contexts the system's default trust store.
//
// A client context does not check the server by itself: the handshake
// completes whatever certificate the peer shows and the outcome is read from
// the connection afterwards (Certificate), unless verifyPeer(true) makes
// verification part of the handshake. Connections made from a verifying
// client context then also check the peer's host name or address (see
// Connection), so that a handshake with a server that is not the one asked
// for fails.
//
// Settings apply to the connections made afterwards; a context does not
// track its connections, which must not outlive it.
//
// Ownership: the SSL_CTX is released with the object. Not copyable, not
// movable. Thread safety: made and used on the thread of the loop whose
// connections use it.

namespace Quillmere::OpenSSL {

class SslContext {
public:
    // The role of a context.
    enum Mode {
        server = 0,     // TLS server method
        daneClient = 1, // client with DANE enabled on the context
        client = 2,     // client
    };

    // A context of the given role. The library's results of the set-up
    // steps are not looked at. Throws the binding's std::runtime_error when
    // libssl lacks a required function, and std::runtime_error "failed to
    // create TLS context" when the library makes none.
    explicit SslContext(Mode mode);

    // A client context (true) or a server context (false).
    explicit SslContext(bool client);

    // A server context with the PEM certificate chain in `chainFile` and the
    // PEM private key in `keyFile`. Throws std::runtime_error "failed to load
    // certificate chain <file>: <reason>", "failed to load private key
    // <file>: <reason>" when a file cannot be used (a key that does not
    // belong to the certificate fails as well), so that a server never
    // starts without the identity it was given.
    SslContext(char const* chainFile, char const* keyFile);

    // A server context limited to the protocol versions minVersion to
    // maxVersion (OpenSSL numbers: 0x0303 is TLS 1.2, 0x0304 TLS 1.3).
    // Throws std::runtime_error "invalid min version for context" or
    // "invalid max version for context" when the library refuses one.
    SslContext(int minVersion, int maxVersion);

    SslContext(SslContext const&) = delete;
    SslContext& operator=(SslContext const&) = delete;

    virtual ~SslContext();

    // SSL_CTX_set_security_level; 1 when set, -1 when the library lacks the
    // function (nothing is changed then).
    int set_security_level(int level);

    // Whether the loaded private key belongs to the loaded certificate;
    // false without a context.
    bool check_private_key() const;

    // Cipher list (TLS 1.2 and below) and TLS 1.3 suites; 1 on success, 0 on
    // failure (also when the library lacks the suites function).
    int set_cipher_list(char const* list);
    int set_ciphersuites(char const* suites);

    // Adds trusted certificates from a PEM file, or a hashed directory; 1 on
    // success, 0 on failure.
    int set_CAfile(char const* file);
    int set_CAdir(char const* directory);

    // Makes chain verification part of the handshake (SSL_VERIFY_PEER), or
    // not; connections of a verifying client context check the host too.
    void verifyPeer(bool on);

    // Whether verifyPeer(true) is in force.
    bool verifying() const { return _verifying; }

    // The SSL_CTX (stays owned by this object); null only after a failed
    // construction, which throws.
    ssl_ctx_st* context() const { return _context; }

    // True for a client context (connections take the connect state and
    // may send a server name).
    bool isClient() const { return _client; }

private:
    // Steps 1 to 3 of every mode: the method, no SSLv3, the write mode.
    void create(Mode mode);

    ssl_ctx_st* _context = nullptr;
    bool _client = false;
    bool _verifying = false;
};

} // namespace Quillmere::OpenSSL
