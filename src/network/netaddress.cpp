#include "network/netaddress.h"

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
    return NetAddress(DNS::Ip("0.0.0.0"), 0);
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

PeerAddress::PeerAddress(TcpSocket const* socket) : NetAddress(initialize(socket->fd())) {}

} // namespace Quillmere::Network
