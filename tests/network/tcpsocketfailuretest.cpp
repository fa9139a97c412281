// Handlers that throw: the failure never unwinds into libev, it is reported
// through the loop's failure hook, and the socket it happened on is
// contained (a connection is dropped and reported lost, a listener refuses
// the one pending connection and goes on).

#include "dnslib/ip.h"
#include "event/failure.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::SocketAddress;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpSocket;

namespace {

DNS::Ip const localhost("127.0.0.1");

class Hook {
public:
    Hook()
    {
        _previous = Quillmere::Event::setFailureHook([this](char const* text) { lines.emplace_back(text); });
    }
    ~Hook() { Quillmere::Event::setFailureHook(std::move(_previous)); }
    std::vector<std::string> lines;

private:
    Quillmere::Event::FailureHook _previous;
};

// Logs every report; a report named in `failOn` throws once.
class Throwing : public TcpHandler {
public:
    explicit Throwing(std::string failOn) : _failOn(std::move(failOn)) {}
    void onConnected(TcpSocket*) override { note("connected"); }
    void onData(TcpSocket*, Buffer* buffer) override
    {
        buffer->shrink(buffer->size());
        note("data");
    }
    void onLost(TcpSocket* socket) override
    {
        stateAtLost = socket->state();
        note("lost");
    }
    void onClosed(TcpSocket*) override { note("closed"); }
    void onFailure(TcpSocket*) override { note("failure"); }
    void onConnect(TcpSocket* listening) override
    {
        note("connect");
        if (accept) accept(listening);
    }

    std::vector<std::string> log;
    int stateAtLost = -1;
    std::function<void(TcpSocket*)> accept;

private:
    void note(char const* what)
    {
        log.emplace_back(what);
        if (_failOn == what && !_failed) {
            _failed = true;
            throw std::runtime_error(std::string(what) + " broke");
        }
    }
    std::string _failOn;
    bool _failed = false;
};

// A listening descriptor on 127.0.0.1 with an ephemeral port.
int listener(uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Whether the peer of `fd` ended the connection (end of stream or reset),
// waiting for it at most a few seconds.
bool ended(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A blocking connect to 127.0.0.1:port; -1 on failure.
int dial(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(TcpSocketFailure, ThrowingConnectionHandlerDropsTheConnection)
{
    struct Case {
        char const* failOn;
        std::vector<std::string> log;
    };
    Case const cases[] = {
        {"connected", {"connected", "lost"}},
        {"data", {"connected", "data", "lost"}},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.failOn);
        Hook hook;
        ThreadLoop loop;
        uint16_t port = 0;
        int server = listener(port);
        Throwing handler(test.failOn);
        TcpSocket socket(&loop, &handler);
        ASSERT_TRUE(socket.connect(localhost, port, 10.0));
        int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::write(peer, "hello", 5), 5);
        // The run ends once the dropped connection watches nothing.
        loop.run();
        EXPECT_EQ(handler.log, test.log);
        std::string line = "TCP connection failed: " + std::string(test.failOn) + " broke";
        EXPECT_EQ(hook.lines, (std::vector<std::string>{line}));
        EXPECT_EQ(handler.stateAtLost, TcpSocket::Idle);
        EXPECT_EQ(socket.state(), TcpSocket::Idle);
        EXPECT_TRUE(ended(peer));
        ::close(peer);
        ::close(server);
    }
}

TEST(TcpSocketFailure, ThrowingListenerRefusesThatConnectionAndGoesOn)
{
    Hook hook;
    ThreadLoop loop;
    Throwing handler("connect");
    TcpSocket listening(&loop, &handler);
    ASSERT_TRUE(listening.listen(localhost, 0, false));
    uint16_t port = SocketAddress(&listening).port();
    std::unique_ptr<TcpSocket> accepted;
    Throwing served("none");
    handler.accept = [&](TcpSocket* from) {
        accepted = std::make_unique<TcpSocket>(&loop, from, &served);
        listening.close();
    };

    int first = dial(port);
    ASSERT_GE(first, 0);
    ev_run(loop.loop(), EVRUN_ONCE);
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"TCP listener failed: connect broke"}));
    // The connection the handler failed on was closed without a word.
    EXPECT_TRUE(ended(first));

    int second = dial(port);
    ASSERT_GE(second, 0);
    ev_run(loop.loop(), EVRUN_ONCE);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->state(), TcpSocket::Connected);
    EXPECT_EQ(handler.log, (std::vector<std::string>{"connect", "connect"}));
    ::close(first);
    ::close(second);
}

} // namespace
