#pragma once

#include "dnslib/ip.h"

#include <cstdint>

// Endpoint addresses of a TCP connection: an IP address and a port.
//
// NetAddress is the plain pair; SocketAddress is the local end of a socket
// (getsockname), PeerAddress the remote end (getpeername). Both can also be
// taken from a PROXY header, whose destination is the local end and whose
// source is the peer as the relaying proxy saw them. An IPv4-mapped IPv6
// address comes out as the IPv4 address. Ports are in host order.
//
// Plain values: intentionally copyable; any thread may use its own copies.

namespace Quillmere::Network {

class ProxyHeader;
class TcpSocket;

class NetAddress {
public:
    NetAddress() = default;
    NetAddress(DNS::Ip const& ip, uint16_t port) : _ip(ip), _port(port) {}
    virtual ~NetAddress() = default;

    DNS::Ip const& ip() const { return _ip; }
    uint16_t port() const { return _port; }

protected:
    DNS::Ip _ip;
    uint16_t _port = 0;
};

class SocketAddress : public NetAddress {
public:
    // The local address of the socket's descriptor. Throws
    // std::runtime_error with strerror(errno) when it cannot be read (also
    // for a socket without descriptor).
    explicit SocketAddress(TcpSocket const* socket);

    // The destination of a PROXY header; a family other than IPv4 and IPv6
    // gives 0.0.0.0 and port 0.
    explicit SocketAddress(ProxyHeader const& header);

    // The local address of a descriptor, as above.
    static NetAddress initialize(int fd);
};

class PeerAddress : public NetAddress {
public:
    // The remote address of the socket's descriptor; throws as SocketAddress.
    explicit PeerAddress(TcpSocket const* socket);

    // The source of a PROXY header, as SocketAddress reads the destination.
    explicit PeerAddress(ProxyHeader const& header);

    // The remote address of a descriptor, as above.
    static NetAddress initialize(int fd);
};

} // namespace Quillmere::Network
