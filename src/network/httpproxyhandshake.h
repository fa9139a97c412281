#pragma once

#include "dnslib/ip.h"
#include "network/tcphandshake.h"

#include <cstddef>
#include <string>

// HttpProxyHandshake asks an HTTP proxy for a tunnel to an IP address with
// an HTTP/1.1 CONNECT request, over a socket already connected to the proxy:
//
//   CONNECT 192.0.2.1:443 HTTP/1.1      (an IPv6 address in brackets)
//   Host: 192.0.2.1:443
//   <empty line>
//
// The proxy's answer is collected up to and including its empty line, at
// most maxReplySize bytes. The outcome reaches the HttpProxyHandler once:
// onCompleted when the answer begins with "HTTP/1.", is at least 16
// characters long and its status (read from the tenth character) is 200 to
// 299; onFailed otherwise. A failed handshake explains itself through
// error() ("proxy reply too long", the connection texts of TcpHandshake),
// complete() and reply(). Socket handling, ownership and threads as
// TcpHandshake says.

namespace Quillmere::Network {

class HttpProxyHandshake;

// The proxy's answer: status line and header lines, with the empty line.
using HttpProxyReply = std::string;

// Receives the outcome of an HttpProxyHandshake. Both calls may destroy the
// handshake, never the socket.
class HttpProxyHandler {
public:
    virtual void onCompleted(HttpProxyHandshake* handshake, HttpProxyReply const& reply)
    {
        (void)handshake;
        (void)reply;
    }
    virtual void onFailed(HttpProxyHandshake* handshake) { (void)handshake; }

protected:
    ~HttpProxyHandler() = default;
};

class HttpProxyHandshake : public TcpHandshake {
public:
    // A proxy's answer longer than this fails the handshake.
    static constexpr size_t maxReplySize = 16384;

    // Takes the socket's handler place and sends the request; `port` is
    // sent as its low 16 bits. Throws std::runtime_error "socket should be
    // connected", or strerror(errno) when the target has no text form; the
    // socket is then left as it was.
    HttpProxyHandshake(TcpSocket* socket, DNS::Ip const& target, unsigned long port, HttpProxyHandler* handler);
    ~HttpProxyHandshake() override = default;

    // True once the answer's empty line was seen.
    bool complete() const { return _complete; }

    // The answer: the whole header once complete, empty before.
    HttpProxyReply const& reply() const { return _reply; }

    // The status of a complete answer that begins with "HTTP/1." and has at
    // least 16 characters; 0 otherwise.
    int status() const;

    DNS::Ip const& target() const { return _target; }
    unsigned long port() const { return _port; }

private:
    void onData(TcpSocket* socket, Buffer* buffer) override;
    void reportSuccess() override;
    void reportFailure() override;

    HttpProxyHandler* _handler;
    DNS::Ip _target;
    unsigned long _port;
    HttpProxyReply _reply;
    size_t _searched = 0; // buffered bytes already searched for the empty line
    bool _complete = false;
};

} // namespace Quillmere::Network
