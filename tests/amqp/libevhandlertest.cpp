// The libev adapter's timer against a scripted broker on a loopback port:
// heartbeats go out while the broker is silent, and a broker that stays
// silent for 1.5 intervals is dropped.

#include "broker.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace AmqpTest;

namespace {

// Accepts one client, answers the handshake with the given heartbeat
// interval, then says nothing and counts the heartbeats it receives.
class SilentBroker {
public:
    SilentBroker(struct ev_loop* loop, uint16_t heartbeat) : _loop(loop), _heartbeat(heartbeat)
    {
        _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(_listener, 1);
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ev_io_init(&_io, &SilentBroker::ready, _listener, EV_READ);
        _io.data = this;
        ev_io_start(_loop, &_io);
    }
    ~SilentBroker()
    {
        ev_io_stop(_loop, &_io);
        if (_client >= 0) close(_client);
        close(_listener);
    }

    uint16_t port = 0;
    int heartbeats = 0;
    bool opened = false;

private:
    static void ready(struct ev_loop*, ev_io* io, int) { static_cast<SilentBroker*>(io->data)->onReady(); }

    void onReady()
    {
        if (_client < 0) {
            _client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            ev_io_stop(_loop, &_io);
            ev_io_set(&_io, _client, EV_READ);
            ev_io_start(_loop, &_io);
            return;
        }
        char buffer[4096];
        ssize_t n = read(_client, buffer, sizeof buffer);
        if (n <= 0) {
            ev_io_stop(_loop, &_io);
            return;
        }
        _input.append(buffer, n);
        if (!_greeted && _input.size() >= 8) {
            _input.erase(0, 8);
            _greeted = true;
            answer(method(0, 10, 10, octet(0) + octet(9) + emptyTable + lstr("PLAIN") + lstr("en_US")));
        }
        while (_greeted && _input.size() >= 7) {
            uint32_t size = (uint8_t(_input[3]) << 24) | (uint8_t(_input[4]) << 16) | (uint8_t(_input[5]) << 8) |
                            uint8_t(_input[6]);
            if (_input.size() < size + 8) break;
            uint8_t type = _input[0];
            uint16_t id = size >= 4 ? (uint8_t(_input[9]) << 8) | uint8_t(_input[10]) : 0;
            _input.erase(0, size + 8);
            if (type == 8) ++heartbeats;
            else if (type == 1 && id == 11) answer(method(0, 10, 30, be16(0) + be32(131072) + be16(_heartbeat)));
            else if (type == 1 && id == 40) {
                answer(method(0, 10, 41, sstr("")));
                opened = true;
            }
        }
    }

    void answer(const std::string& bytes) { (void)!write(_client, bytes.data(), bytes.size()); }

    struct ev_loop* _loop;
    uint16_t _heartbeat;
    int _listener;
    int _client = -1;
    ev_io _io;
    std::string _input;
    bool _greeted = false;
};

TEST(LibEvHandlerTest, SilentBrokerIsDroppedAfterHeartbeats)
{
    Loop loop;
    SilentBroker broker(loop.get(), 1);
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address("amqp://127.0.0.1:" + std::to_string(broker.port) + "/"));
    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(broker.opened);
    EXPECT_EQ(handler.proposed, 1);
    // An interval of 1 second sends a heartbeat every second; 1.5 seconds of
    // silence end the connection, so at least one went out first.
    EXPECT_GE(broker.heartbeats, 1);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready",
                                                        "error:connection prematurely closed by client", "lost",
                                                        "detached"}));
}

} // namespace
