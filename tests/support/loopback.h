#pragma once

// Plain sockets for the small HTTP peers that tests run on 127.0.0.1.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

// A TCP socket listening on 127.0.0.1 at a port the system picks.
struct LoopbackListener {
    int socket;
    uint16_t port;
};

// Opens the listener with room for `backlog` waiting connections; the
// caller closes the socket. Throws std::runtime_error when that fails.
inline LoopbackListener listenOnLoopback(int backlog)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("listening on 127.0.0.1 failed");
    }
    return LoopbackListener{fd, ntohs(address.sin_port)};
}

// Sends all of `bytes`, never raising SIGPIPE; false when the peer is gone.
inline bool sendAll(int socket, std::string const& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t const written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) return false;
        sent += static_cast<size_t>(written);
    }
    return true;
}

} // namespace TestSupport
