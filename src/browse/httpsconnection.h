#pragma once

#include "browse/httpconnection.h"

#include <memory>

// HttpsConnection is the download connection over TLS: once the TCP
// connection (and the proxy handshake, where there is one) stands it starts
// TLS with the host's ASCII name as server name, and then behaves as a
// plain connection (onAvailable, requests, responses).
//
// The server is verified when the client's context verifies (the download
// client's always does): the chain against the trusted certificates and the
// certificate against the host name (or address) the connection was made
// for. A server that fails verification ends the connection before any
// request goes out, with onFailedBecause("Failed during ssl handshake",
// "Failed during ssl handshake: <reason>"), the cause for example "...:
// certificate verify failed (certificate has expired)".
//
// The security level recorded when TLS is up, offered through secure() and
// carried by every response header:
//   0  TLS not up yet; or up but the chain did not verify
//   1  TLS up, but no certificate could be examined
//   2  the chain verified, the certificate does not name the host
//   3  the chain verified and the certificate names the host
// secure(true) is level 3; secure(false) level 2 or 3.
//
// A connection lost while the level is 0 (a failed handshake, a TLS
// time-out, a peer that closes during the handshake) reports the text
// "Failed during ssl handshake", with the cause "Failed during ssl
// handshake[: <reason>]". So does a handshake that the connection's
// time-out ends (its server had that time from the connect): through
// onFailedBecause, not onExpired, with the cause "Failed during ssl
// handshake: time-out after <seconds> s" (<seconds> the connection's
// time-out), whichever of the connection's time and the TLS wait ends it.
//
// Ownership and thread safety as HttpConnection; the TLS context is shared
// with the client, so a connection that outlives its client can still
// start TLS.

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Browse {

class HttpsConnection : public HttpConnection {
public:
    // As HttpConnection, with the client's TLS context.
    // REQUIRES: context is not null.
    HttpsConnection(Event::Loop* loop, Dns::Hostname const& hostname, FixedHeaders const& headers,
                    DNS::Ip const& local, DNS::Ip const& remote, unsigned short port, double timeout, Via const* via,
                    Browse::Handler* handler, std::shared_ptr<OpenSSL::SslContext const> context);

    ~HttpsConnection() override;

    bool https() const override { return true; }
    bool secure(bool strict) const override;

    // The security level (see above).
    int security() const { return _security; }

    void onConnected(Network::TcpSocket* socket) override;
    void onLost(Network::TcpSocket* socket) override;
    void onSecured(Network::TcpSocket* socket) override;
    void onCompleted(ProxyHandshake const* handshake) override;

protected:
    // During the handshake: its failure (see above).
    void expired() override;

private:
    // Starts TLS on the socket for the rest of the connection's time.
    void startTls();

    // Ends the connection: the handshake ran out of time.
    void handshakeTimedOut();

    std::shared_ptr<OpenSSL::SslContext const> _context;
    Dns::Hostname const* _host;
    int _security = 0;
    bool _handshaking = false; // TLS started, not yet up
};

} // namespace Quillmere::Browse
