/*
 * Sends queries as datagrams and collects the replies through one non-blocking descriptor. send()
 * opens the socket on demand, open() registers it with the loop for reading, and notify() passes
 * what arrives to add(). A negative _fd marks the closed state, which close() restores.
 */
#include "dnslib/udp.h"

#include "dnslib/constants.h"
#include "dnslib/query.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DNS {

bool Udp::open(int version)
{
    if (_fd >= 0) return true;
    int fd = socket(version == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    _fd = fd;
    _version = version == 6 ? 6 : 4;
    if (_buffersize != 0) {
        setintopt(SO_SNDBUF, static_cast<int>(_buffersize));
        setintopt(SO_RCVBUF, static_cast<int>(_buffersize));
    }
    try {
        // An unwatched socket would never deliver an answer, so a failed registration closes the
        // descriptor again.
        _watcher = _loop->add(_fd, Loop::readable, this);
    } catch (...) {
        ::close(_fd);
        _fd = -1;
        return false;
    }
    return true;
}

void Udp::close()
{
    if (_fd < 0) return;
    // Unregistered while the descriptor is still open: once closed, its number may be reused for
    // another file.
    if (_watcher != nullptr) _loop->remove(_watcher, _fd, this);
    _watcher = nullptr;
    ::close(_fd);
    _fd = -1;
    _received.clear();
}

bool Udp::setintopt(int option, int value)
{
    return _fd >= 0 && setsockopt(_fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

Inbound* Udp::send(Ip const& server, Query const& query)
{
    if (server.version() != 4 && server.version() != 6) return nullptr;
    // An open socket keeps its family: after a send to an IPv4 server, an IPv6 one gets null until
    // close().
    if (_fd >= 0 && _version != server.version()) return nullptr;
    if (!open(server.version())) return nullptr;
    ssize_t result;
    if (server.version() == 4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        std::memcpy(&address.sin_addr, server.data(), 4);
        result = sendto(_fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(Port);
        std::memcpy(&address.sin6_addr, server.data(), 16);
        result = sendto(_fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // A full send buffer gives -1 here instead of blocking; the socket stays open.
    if (result != static_cast<ssize_t>(query.size())) return nullptr;
    return this;
}

void Udp::notify()
{
    while (_fd >= 0) {
        std::vector<unsigned char> buffer(EDNSPacketSize);
        sockaddr_storage sender{};
        socklen_t length = sizeof sender;
        ssize_t received = recvfrom(_fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
        // Once the queue is drained, recvfrom() returns -1, which ends the loop.
        if (received < 1) break;
        buffer.resize(static_cast<size_t>(received));
        add(reinterpret_cast<sockaddr const*>(&sender), std::move(buffer));
    }
}

} // namespace DNS
