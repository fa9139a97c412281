// Hostile answers to the TLS handshake: a raw TCP peer reads the client's
// hello and answers with mutated variants of a few plausible replies (TLS
// records, an alert, other protocols). Whatever arrives, the connection
// reports one error and ends; it never hangs, crashes or becomes ready.

#include "broker.h"
#include "helpers.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace AmqpTest;

namespace {

// Accepts one client, reads what it sends first, answers with `reply` and
// closes.
class RawPeer {
public:
    explicit RawPeer(std::string reply)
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
        _thread = std::thread([this, reply = std::move(reply)] {
            pollfd item{_listener, POLLIN, 0};
            if (poll(&item, 1, 10000) != 1) return;
            int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            pollfd input{fd, POLLIN, 0};
            char hello[4096];
            if (poll(&input, 1, 10000) == 1) (void)!read(fd, hello, sizeof hello);
            (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            // Until the client is done, so that it never meets a reset.
            if (poll(&input, 1, 10000) == 1) (void)!read(fd, hello, sizeof hello);
            close(fd);
        });
    }
    ~RawPeer()
    {
        _thread.join();
        close(_listener);
    }

    uint16_t port = 0;

private:
    int _listener = -1;
    std::thread _thread;
};

TEST(TlsRobustnessTest, MutatedHandshakeReplies)
{
    enableTls();
    // A ServerHello record header with a body, a fatal handshake_failure
    // alert, a TLS 1.3 style change_cipher_spec, and other protocols' greetings.
    const std::vector<std::string> corpus = {
        hex("16 0303 002a 02 000026 0303") + std::string(32, '\x5a') + hex("00 1301 00"),
        hex("15 0303 0002 02 28"),
        hex("14 0303 0001 01"),
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
        std::string("AMQP\0\0\x09\x01", 8),
    };
    Glimmerant::Testing::Mutator mutator(corpus, 20240611u);
    for (int i = 0; i < 40; ++i) {
        std::string reply = i < static_cast<int>(corpus.size()) ? corpus[i] : mutator.next();
        SCOPED_TRACE("case " + std::to_string(i) + ": " + toHex(reply.substr(0, 32)));
        RawPeer peer(reply);
        Loop loop;
        Recorder handler(loop.get());
        AMQP::TcpConnection connection(
            &handler, AMQP::Address("amqps://localhost:" + std::to_string(peer.port) + "/"));
        ASSERT_TRUE(loop.run());
        ASSERT_EQ(handler.events.size(), 4u) << ::testing::PrintToString(handler.events);
        EXPECT_EQ(handler.events[0], "connected");
        EXPECT_EQ(handler.events[1].rfind("error:", 0), 0u);
        EXPECT_GT(handler.events[1].size(), 6u);
        EXPECT_EQ(handler.events[2], "lost");
        EXPECT_EQ(handler.events[3], "detached");
    }
}

} // namespace
