/*
 * Produces an IP address and a host-order port for one end of a connection, either from a
 * descriptor or from a PROXY header. The descriptor route asks the kernel through read, which
 * takes the system call to use as a parameter; the header route cuts the values out of the address
 * block in fromHeader. In both, the finished pair initializes the NetAddress base, so a failed
 * lookup throws before the object exists.
 */
#include "network/netaddress.h"

#include "network/proxyheader.h"
#include "network/tcpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Network {

namespace {

using Reader = int (*)(int, sockaddr*, socklen_t*);

// Reads one end of a descriptor's connection with getsockname or getpeername.
NetAddress read(int fd, Reader reader)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (reader(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    if (storage.ss_family == AF_INET6) {
        auto const* address = reinterpret_cast<sockaddr_in6 const*>(&storage);
        return NetAddress(DNS::Ip(address->sin6_addr), ntohs(address->sin6_port));
    }
    if (storage.ss_family == AF_INET) {
        auto const* address = reinterpret_cast<sockaddr_in const*>(&storage);
        return NetAddress(DNS::Ip(address->sin_addr), ntohs(address->sin_port));
    }
    // A family without IP addresses, such as a UNIX socket, gives this placeholder rather than an
    // error.
    return NetAddress(DNS::Ip("0.0.0.0"), 0);
}

// One end of the address block of a PROXY header: the source when `source`
// is set, else the destination.
NetAddress fromHeader(ProxyHeader const& header, bool source)
{
    unsigned char const* block = header.block();
    size_t width;
    if (header.family() == ProxyHeader::ipv4) width = 4;
    else if (header.family() == ProxyHeader::ipv6) width = 16;
    else return NetAddress(DNS::Ip("0.0.0.0"), 0);
    unsigned char const* address = source ? block : block + width;
    // The ports follow both addresses: at offsets 8 and 10 for IPv4, 32 and 34 for IPv6.
    unsigned char const* port = block + 2 * width + (source ? 0 : 2);
    // Assembled by value, so host byte order does not matter: 0x01 0xBB gives 443.
    auto number = static_cast<uint16_t>((port[0] << 8) | port[1]);
    if (width == 4) {
        in_addr v4;
        std::memcpy(&v4, address, 4);
        return NetAddress(DNS::Ip(v4), number);
    }
    in6_addr v6;
    std::memcpy(&v6, address, 16);
    return NetAddress(DNS::Ip(v6), number);
}

} // namespace

NetAddress SocketAddress::initialize(int fd)
{
    return read(fd, &::getsockname);
}

NetAddress PeerAddress::initialize(int fd)
{
    return read(fd, &::getpeername);
}

SocketAddress::SocketAddress(TcpSocket const* socket) : NetAddress(initialize(socket->fd())) {}

SocketAddress::SocketAddress(ProxyHeader const& header) : NetAddress(fromHeader(header, false)) {}

PeerAddress::PeerAddress(TcpSocket const* socket) : NetAddress(initialize(socket->fd())) {}

PeerAddress::PeerAddress(ProxyHeader const& header) : NetAddress(fromHeader(header, true)) {}

} // namespace Quillmere::Network
