// The TLS states on their own: driven by hand on a socket connected to a
// scripted TLS server, with a recording parent in place of the connection.

#include "tlspeer.h"

#include "amqp/flags.h"
#include "amqp/sslconnected.h"
#include "amqp/sslhandshake.h"
#include "amqp/tcpparent.h"
#include "amqp/watchable.h"
#include "broker.h"
#include "openssl/openssl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace AmqpTest;
namespace OpenSSL = Quillmere::OpenSSL;

namespace {

// Records what the states tell their owner; consumes everything received.
class Parent : public AMQP::TcpParent, public AMQP::Watchable {
public:
    void onConnected(AMQP::TcpState*) override {}
    bool onSecuring(AMQP::TcpState*, AMQP::SSL*) override { return true; }
    bool onSecured(AMQP::TcpState*, const AMQP::SSL*) override { return true; }
    uint64_t onReceived(AMQP::TcpState*, const AMQP::Buffer& buffer) override
    {
        received.append(buffer.data(0, buffer.size()), buffer.size());
        return buffer.size();
    }
    void onIdle(AMQP::TcpState*, int fd, int events) override
    {
        if (events == 0 && fd != socket) return;
        socket = fd;
        watched = events;
    }
    void onError(AMQP::TcpState*, const char* message, bool) override { errors.push_back(message); }
    void onLost(AMQP::TcpState*) override { lost = true; }
    uint32_t expected() override { return 4096; }

    int socket = -1;
    int watched = 0;
    std::string received;
    std::vector<std::string> errors;
    bool lost = false;
};

// Holds the connected socket until the handshake takes it, as the resolver does.
class Connected : public AMQP::TcpExtState {
public:
    Connected(AMQP::TcpParent* parent, int fd) : AMQP::TcpExtState(parent) { _socket = fd; }
};

class SslStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enableTls();
        ASSERT_TRUE(Testing::TlsFiles::instance().error.empty()) << Testing::TlsFiles::instance().error;
    }

    // Connects to `port`, starts a handshake with `queued` waiting, and
    // drives it until connected.
    void connect(uint16_t port, const std::string& queued)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        Connected previous(&parent, fd);
        const std::string& ca = Testing::TlsFiles::instance().ca;
        auto handshake = std::make_unique<AMQP::SslHandshake>(&parent, fd, "localhost", ca);
        AMQP::TcpOutBuffer buffer;
        buffer.add(queued.data(), queued.size());
        handshake->start(&previous, std::move(buffer));
        state = std::move(handshake);
        ASSERT_TRUE(driveUntil([&] { return connected() != nullptr; })) << ::testing::PrintToString(parent.errors);
    }

    AMQP::SslConnected* connected() const { return dynamic_cast<AMQP::SslConnected*>(state.get()); }

    // Hands readiness to the state until `done` holds; false when nothing
    // happened for `patience` tenths of a second first.
    bool driveUntil(const std::function<bool()>& done, int patience = 50)
    {
        int quiet = 0;
        while (!done()) {
            if (parent.watched == 0 || quiet >= patience) return false;
            pollfd item{parent.socket, 0, 0};
            if (parent.watched & AMQP::readable) item.events |= POLLIN;
            if (parent.watched & AMQP::writable) item.events |= POLLOUT;
            if (poll(&item, 1, 100) <= 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            int events = 0;
            if (item.revents & (POLLIN | POLLHUP | POLLERR)) events |= AMQP::readable;
            if (item.revents & POLLOUT) events |= AMQP::writable;
            auto next = state->process(monitor, parent.socket, events);
            if (next) state = std::move(next);
        }
        return true;
    }

    // Lets the state handle whatever arrives until the socket stays quiet.
    void settle() { driveUntil([] { return false; }, 3); }

    Parent parent;
    AMQP::Monitor monitor{&parent};
    std::unique_ptr<AMQP::TcpState> state;
};

TEST_F(SslStateTest, SendsWhileIdleAfterAReadFoundNothing)
{
    // The server's session tickets arrive after the handshake: reading them
    // yields no data and libssl asks to wait for input. A send after that
    // must still go out at once, not wait for the peer's next bytes.
    TlsPeer peer(Testing::TlsFiles::instance().server, [](ssl_st* ssl, int, std::string& notes) {
        notes = TlsPeer::read(ssl, 5);
        notes += "|" + TlsPeer::read(ssl, 5);
        OpenSSL::SSL_shutdown(ssl);
    });
    connect(peer.port(), "first");
    settle();
    ASSERT_NE(connected(), nullptr);
    EXPECT_EQ(connected()->state(), AMQP::SslConnected::state_idle);
    state->send("later", 5);
    // The peer's close alert ends it; the report is the close, answered.
    EXPECT_TRUE(driveUntil([&] { return parent.lost; }));
    EXPECT_EQ(peer.finish(), "first|later");
    EXPECT_EQ(parent.errors, (std::vector<std::string>{"connection closed by peer"}));
    EXPECT_TRUE(state->closed());
}

TEST_F(SslStateTest, InputBufferGrowsToTheNegotiatedFrameSize)
{
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    TlsPeer peer(Testing::TlsFiles::instance().server, [started](ssl_st* ssl, int, std::string& notes) {
        started.wait_for(std::chrono::seconds(10));
        notes = OpenSSL::SSL_write(ssl, "0123456789", 10) == 10 ? "sent" : "not sent";
        TlsPeer::nextEvent(ssl);
    });
    connect(peer.port(), "");
    settle();
    ASSERT_NE(connected(), nullptr);
    EXPECT_EQ(connected()->capacity(), 4096u);
    connected()->maxframe(131072);
    // A report for another descriptor changes nothing.
    int watched = parent.watched;
    EXPECT_EQ(state->process(monitor, parent.socket + 100, AMQP::readable | AMQP::writable), nullptr);
    EXPECT_EQ(parent.watched, watched);
    go.set_value();
    EXPECT_TRUE(driveUntil([&] { return parent.received.size() == 10; }));
    EXPECT_EQ(parent.received, "0123456789");
    EXPECT_EQ(connected()->capacity(), 131072u);
    state.reset();
    peer.finish();
}

TEST_F(SslStateTest, CloseSendsWhatIsQueuedThenTheCloseAlert)
{
    // The server reads nothing until the client has queued more than the
    // socket takes and closed; then it counts what arrives before the alert.
    std::promise<void> go;
    std::shared_future<void> closed = go.get_future().share();
    TlsPeer peer(Testing::TlsFiles::instance().server, [closed](ssl_st* ssl, int, std::string& notes) {
        closed.wait_for(std::chrono::seconds(10));
        size_t total = 0;
        char buffer[65536];
        int n;
        while ((n = OpenSSL::SSL_read(ssl, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
        notes = std::to_string(total) + "|" +
                (OpenSSL::SSL_get_error(ssl, n) == OpenSSL::SSL_ERROR_ZERO_RETURN ? "close alert" : "no alert");
        OpenSSL::SSL_shutdown(ssl);
    });
    connect(peer.port(), "");
    settle();
    ASSERT_NE(connected(), nullptr);
    const std::string piece(65536, 'x');
    size_t sent = 0;
    while (state->queued() == 0 && sent < (64u << 20)) {
        state->send(piece.data(), piece.size());
        sent += piece.size();
    }
    ASSERT_GT(state->queued(), 0u) << "the socket took everything";
    state->close();
    EXPECT_TRUE(state->closing());
    state->send("dropped", 7);
    go.set_value();
    EXPECT_TRUE(driveUntil([&] { return parent.lost; }));
    EXPECT_EQ(peer.finish(), std::to_string(sent) + "|close alert");
    EXPECT_TRUE(parent.errors.empty()) << parent.errors.front();
    EXPECT_TRUE(state->closed());
}

} // namespace
