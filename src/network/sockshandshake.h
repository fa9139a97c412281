#pragma once

#include "dnslib/ip.h"
#include "network/tcphandshake.h"

#include <cstddef>
#include <cstdint>

// SocksHandshake asks a SOCKS version 5 proxy (RFC 1928) to connect to an IP
// address, over a socket already connected to the proxy, offering only the
// method "no authentication":
//
//   greeting   05 01 00                         sent at construction
//   choice     05 <method>                      from the proxy
//   request    05 01 00 01|04 <address> <port>  sent when the method is 0
//   reply      05 <code> 00 <type> <bound address> <bound port>
//
// The outcome reaches the SocksHandler once: onCompleted when the reply is
// complete with version 5 and code 0, onFailed otherwise. A failed handshake
// explains itself through error() ("unknown SOCKS protocol version",
// "unknown SOCKS address type", the connection texts of TcpHandshake),
// method() (-1 while no choice came; 255 means no offered method was
// acceptable), complete() and reply().code(). Socket handling, ownership and
// threads as TcpHandshake says.

namespace Quillmere::Network {

class SocksHandshake;

// The proxy's reply to the connect request, bytes as sent.
class SocksReply {
public:
    // 4 head bytes, a length octet and 255 name bytes, 2 port bytes.
    static constexpr size_t maxSize = 262;

    SocksReply() = default;
    virtual ~SocksReply() = default;

    // VER, REP (0 success, 1 to 8 the failures of RFC 1928) and ATYP (1 IPv4,
    // 3 domain name, 4 IPv6); 0 while the bytes are not there.
    int version() const { return _size > 0 ? _bytes[0] : 0; }
    int code() const { return _size > 1 ? _bytes[1] : 0; }
    int addressType() const { return _size > 3 ? _bytes[3] : 0; }

    // BND.PORT in host order, 0 while incomplete.
    uint16_t port() const;

    // The reply bytes held.
    unsigned char const* data() const { return _bytes; }
    size_t size() const { return _size; }

private:
    friend class SocksHandshake;
    unsigned char _bytes[maxSize] = {};
    size_t _size = 0;
};

// Receives the outcome of a SocksHandshake. Both calls may destroy the
// handshake, never the socket.
class SocksHandler {
public:
    virtual void onCompleted(SocksHandshake* handshake, SocksReply const& reply)
    {
        (void)handshake;
        (void)reply;
    }
    virtual void onFailed(SocksHandshake* handshake) { (void)handshake; }

protected:
    ~SocksHandler() = default;
};

class SocksHandshake : public TcpHandshake {
public:
    // Takes the socket's handler place and sends the greeting; `port` is
    // sent as its low 16 bits. Throws std::runtime_error "socket should be
    // connected" or, for a target that is neither IPv4 nor IPv6,
    // "unsupported ip version"; the socket is then left as it was.
    SocksHandshake(TcpSocket* socket, DNS::Ip const& target, unsigned long port, SocksHandler* handler);
    ~SocksHandshake() override = default;

    // -1 until the proxy chose a method, then the method octet.
    int method() const { return _method; }

    // True when the whole connect reply was received.
    bool complete() const { return _expected > 0 && _reply._size == _expected; }

    // The connect reply (as far as received).
    SocksReply const& reply() const { return _reply; }

    DNS::Ip const& target() const { return _target; }
    unsigned long port() const { return _port; }

private:
    void onData(TcpSocket* socket, Buffer* buffer) override;
    void reportSuccess() override;
    void reportFailure() override;

    enum Step { waiting, refused, replied };

    // Reads the buffered bytes as far as they go; throws only when the
    // request cannot be queued.
    Step consume(Buffer* buffer);
    void sendRequest();

    SocksHandler* _handler;
    DNS::Ip _target;
    unsigned long _port;
    int _method = -1;
    SocksReply _reply;
    size_t _expected = 0;
};

} // namespace Quillmere::Network
