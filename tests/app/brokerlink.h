#pragma once

// A link between the daemon under test and the local broker that the test
// can cut, as a broken network cuts it: it listens on 127.0.0.1 at a port
// the system picks and carries every connection to the broker on
// 127.0.0.1:5672 byte for byte, on a thread of its own, until cut() ends
// them all at once (each side reads the end of its stream). Connections
// that come after the cut are closed at once. Stops and joins its thread
// when destroyed. Not copyable; cut() from any thread.

#include "support/loopback.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace AppTest {

class BrokerLink {
public:
    BrokerLink() : _listener(TestSupport::listenOnLoopback(8))
    {
        if (::pipe2(_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        _thread = std::thread([this] { carry(); });
    }
    BrokerLink(BrokerLink const&) = delete;
    BrokerLink& operator=(BrokerLink const&) = delete;
    ~BrokerLink()
    {
        _stopping = true;
        cut();
        _thread.join();
        ::close(_listener.socket);
        ::close(_wake[0]);
        ::close(_wake[1]);
    }

    // The broker's address through the link.
    std::string address() const
    {
        return "amqp://guest:guest@127.0.0.1:" + std::to_string(_listener.port) + "/";
    }

    // Ends every connection carried so far.
    void cut()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _cut = true;
            for (int socket : _sockets) ::shutdown(socket, SHUT_RDWR);
        }
        char const byte = 0;
        (void)!::write(_wake[1], &byte, 1);
    }

private:
    // Connects to the broker; -1 when it does not answer.
    static int broker()
    {
        int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(5672);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
        if (socket >= 0) ::close(socket);
        return -1;
    }

    // Writes all of `size` bytes; false when the peer is gone.
    static bool send(int socket, char const* data, ssize_t size)
    {
        while (size > 0) {
            ssize_t const sent = ::send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    // The thread's work: pairs of sockets (the daemon's side, the broker's)
    // at even and odd places of _sockets.
    void carry()
    {
        std::vector<char> buffer(1 << 16);
        while (!_stopping) {
            std::vector<pollfd> watched{{_listener.socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (int socket : _sockets) watched.push_back({socket, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[1].revents != 0) {
                char byte;
                (void)!::read(_wake[0], &byte, 1);
            }
            if (watched[0].revents != 0) {
                int const daemon = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
                int const peer = daemon >= 0 ? broker() : -1;
                std::lock_guard<std::mutex> lock(_mutex);
                if (daemon >= 0 && peer >= 0 && !_cut) {
                    _sockets.push_back(daemon);
                    _sockets.push_back(peer);
                } else {
                    if (daemon >= 0) ::close(daemon);
                    if (peer >= 0) ::close(peer);
                }
            }
            std::lock_guard<std::mutex> lock(_mutex);
            std::vector<int> ended;
            for (size_t index = 2; index < watched.size(); ++index) {
                if (watched[index].revents == 0) continue;
                size_t const at = index - 2;
                int const other = _sockets[at ^ 1];
                ssize_t const got = ::recv(watched[index].fd, buffer.data(), buffer.size(), 0);
                if (got <= 0 || !send(other, buffer.data(), got)) ended.push_back(static_cast<int>(at & ~size_t(1)));
            }
            // From the last pair back, so that the places of the others stay.
            for (auto pair = ended.rbegin(); pair != ended.rend(); ++pair) {
                if (pair != ended.rbegin() && *pair == *(pair - 1)) continue;
                ::close(_sockets[*pair]);
                ::close(_sockets[*pair + 1]);
                _sockets.erase(_sockets.begin() + *pair, _sockets.begin() + *pair + 2);
            }
        }
        for (int socket : _sockets) ::close(socket);
    }

    TestSupport::LoopbackListener _listener;
    int _wake[2] = {-1, -1};
    std::mutex _mutex;
    std::vector<int> _sockets;
    bool _cut = false;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

} // namespace AppTest
