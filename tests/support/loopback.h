#pragma once

// Plain sockets for the small HTTP peers that tests run on 127.0.0.1.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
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

// A listener on 127.0.0.1 that completes no handshake: its backlog of one
// (listen with 0) is taken by a connection nobody accepts, so the system
// drops every further SYN, as it goes with a server behind a filter that
// drops packets; a connect to it stays pending until its time-out. Throws
// std::runtime_error when it cannot be set up.
class FullListener {
public:
    FullListener() : _listener(listenOnLoopback(0))
    {
        _filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(_listener.port);
        bool const connected =
            _filler >= 0 && ::connect(_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The filler waits in the queue once the listener is readable.
        pollfd queued{_listener.socket, POLLIN, 0};
        if (!connected || ::poll(&queued, 1, 10000) != 1) {
            if (_filler >= 0) ::close(_filler);
            ::close(_listener.socket);
            throw std::runtime_error("filling the backlog of a listener on 127.0.0.1 failed");
        }
    }
    ~FullListener()
    {
        ::close(_filler);
        ::close(_listener.socket);
    }
    FullListener(FullListener const&) = delete;
    FullListener& operator=(FullListener const&) = delete;

    uint16_t port() const { return _listener.port; }

private:
    LoopbackListener _listener;
    int _filler = -1;
};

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
