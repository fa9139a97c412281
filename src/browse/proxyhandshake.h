#pragma once

#include "dnslib/ip.h"
#include "network/httpproxyhandshake.h"
#include "network/sockshandshake.h"

#include <memory>
#include <string>

// ProxyHandshake asks the proxy that a download connection went to for the
// real target, by the proxy's type (Proxy::Type): an HTTP CONNECT exchange,
// a SOCKS5 exchange, or a PROXY protocol version 2 header in front of the
// connection's first request. It runs the network layer's exchange on the
// connected socket and reports the outcome to its handler once: onCompleted,
// or onFailed with a text.
//
// Failure texts: the exchange's own error text when it has one (a closed
// connection, a wrong protocol version, an oversized answer), else
//   SOCKS5:  "no authentication response received", "authentication
//            unacceptable", "incomplete proxy reply", or by the reply code
//            1 to 8 the texts of RFC 1928 ("general SOCKS server failure",
//            "connection not allowed by ruleset", "Network unreachable",
//            "Host unreachable", "Connection refused", "TTL expired",
//            "Command not supported", "Address type not supported"),
//            "unassigned" above 8, and "unknown SOCKS protocol version" for
//            a complete reply with code 0 but a wrong version;
//   CONNECT: "incomplete reply received from server", "invalid reply
//            received from server", "request failed" (status not 2xx).
//
// The PROXY header names this side of the connection to the proxy as the
// source (the client whose request it carries) and the target as the
// destination; it has no answer, so the handler hears onCompleted from
// inside execute().
//
// Ownership: the connection that owns the handshake is its handler; it may
// destroy the handshake inside either report, and the handshake touches
// nothing of its own after reporting. An exchange still running is released
// with the handshake (the socket goes back to its previous handler). The
// socket is not owned. Thread safety: the loop's thread of the socket only.
// Not copyable.

namespace Quillmere::Network {
class TcpSocket;
}

namespace Quillmere::Browse {

class ProxyHandshake : public Network::SocksHandler, public Network::HttpProxyHandler {
public:
    // The receiver of the outcome.
    class Handler {
    public:
        virtual void onCompleted(ProxyHandshake const* handshake) = 0;
        virtual void onFailed(ProxyHandshake const* handshake, char const* message) = 0;

    protected:
        ~Handler() = default;
    };

    // `type` is a Proxy::Type; `handler` is not owned.
    ProxyHandshake(DNS::Ip const& target, unsigned short port, int type, Handler* handler);
    ProxyHandshake(ProxyHandshake const&) = delete;
    ProxyHandshake& operator=(ProxyHandshake const&) = delete;
    virtual ~ProxyHandshake();

    // Starts the exchange on the connected socket. False when it cannot be
    // started (an unknown type, a socket that is not connected, a target
    // the exchange cannot name); nothing is reported then.
    bool execute(Network::TcpSocket* socket);

    // The PROXY header exchange: writes the header and reports onCompleted.
    // False when the header cannot be built or written.
    bool proxyheader(Network::TcpSocket* socket);

    DNS::Ip const& target() const { return _target; }
    unsigned short port() const { return _port; }
    int type() const { return _type; }

    // The exchanges' reports.
    void onCompleted(Network::SocksHandshake* exchange, Network::SocksReply const& reply) override;
    void onFailed(Network::SocksHandshake* exchange) override;
    void onCompleted(Network::HttpProxyHandshake* exchange, Network::HttpProxyReply const& reply) override;
    void onFailed(Network::HttpProxyHandshake* exchange) override;

    // The failure text of a finished exchange (see above).
    static std::string message(Network::SocksHandshake const& exchange);
    static std::string message(Network::HttpProxyHandshake const& exchange);

private:
    // Ends the exchange and reports: the handler may destroy this object.
    void complete();
    void fail(std::string const& message);

    DNS::Ip _target;
    unsigned short _port;
    int _type;
    Handler* _handler;
    std::unique_ptr<Network::SocksHandshake> _socks;
    std::unique_ptr<Network::HttpProxyHandshake> _http;
};

} // namespace Quillmere::Browse
