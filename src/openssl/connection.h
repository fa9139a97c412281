#pragma once

#include "openssl/types.h"

// OpenSSL::Connection owns one TLS connection object (SSL) bound to an
// already connected socket descriptor, set up as the client or the server end
// by its context. It has no states of its own: the socket layer runs the
// handshake, the reads, the writes and the shutdown on ssl().
//
// The plain form sends the host name for Server Name Indication when the
// context is a client context (not for an IP address, which RFC 6066 does
// not allow there). With a verifying client context (SslContext::verifyPeer)
// the handshake also checks that the certificate names that host (RFC 6125
// rules of the library, wildcards only as a whole left-most label) or, for
// an IP address, carries that address; a handshake whose check fails does
// not complete. The name must be in ASCII form (IDNA A-labels).
//
// The DANE form checks the peer against TLSA records instead, for a context
// made with SslContext::daneClient.
//
// Ownership: the SSL object is released with the connection; the socket
// descriptor is not owned and never closed here. The context must outlive
// the connection. Not copyable, not movable. Thread safety: the thread of
// the loop that runs the socket.

namespace Quillmere::Dns {
class TlsaRecords;
}

namespace Quillmere::OpenSSL {

class SslContext;

class Connection {
public:
    // A connection on `fd` for `name` (null: no name, so neither a server
    // name nor a host check). Throws std::runtime_error with the library's
    // reason text when SSL_new or SSL_set_fd fails ("failed to create TLS
    // connection" when the library gives none), std::invalid_argument "host
    // name not in ASCII form" for a name with bytes above 127, and
    // std::runtime_error "unable to add host <name>" when the host check
    // cannot be set up.
    Connection(SslContext const& context, int fd, char const* name);

    // A DANE-checking client connection: `host` is the name accepted in the
    // certificate, `baseDomain` the TLSA base domain (also sent as the server
    // name). Records of usage 2 (DANE-TA) and 3 (DANE-EE) are handed to the
    // library; with at least one accepted the handshake fails when the peer
    // does not match them, with none it completes and the caller judges the
    // peer. Throws std::runtime_error with the library's error text when the
    // context has no DANE or a record is refused as invalid, "unable to add
    // host <host>" when the name cannot be set.
    Connection(SslContext const& context, int fd, Dns::TlsaRecords const& records, char const* host,
               char const* baseDomain);

    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    virtual ~Connection();

    // The SSL object (stays owned by this object).
    ssl_st* ssl() const { return _ssl; }

    // Whether a TLSA record was accepted (DANE form only).
    bool tlsaAccepted() const { return _tlsaAccepted; }

    // Whether the handshake verifies the peer (a verifying client context,
    // or an accepted TLSA record).
    bool verifying() const { return _verifying; }

private:
    // SSL_new on the context.
    void create(SslContext const& context);

    ssl_st* _ssl = nullptr;
    bool _tlsaAccepted = false;
    bool _verifying = false;
};

} // namespace Quillmere::OpenSSL
