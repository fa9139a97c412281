#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quillmere::Event::Loop;
using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::PeerAddress;
using Quillmere::Network::SocketAddress;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpSocket;

namespace {

DNS::Ip const localhost("127.0.0.1");

std::string pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// Records every report, and what the socket looked like in the reports that
// end a connection.
class Events : public TcpHandler {
public:
    std::vector<std::string> log;
    std::string received;
    size_t receivedAtEnd = 0;
    int fdAtEnd = 0;
    int stateAtEnd = -1;
    size_t writeAtEnd = 1;
    TcpSocket* lastSocket = nullptr;
    TcpSocket* movedFrom = nullptr;
    TcpSocket* movedTo = nullptr;

    std::function<void(TcpSocket*)> connected, writable, ended;
    std::function<void(TcpSocket*, Buffer*)> data;

    void onFailure(TcpSocket* socket) override { end("failure", socket); }
    void onTimeout(TcpSocket* socket) override { end("timeout", socket); }
    void onClosed(TcpSocket* socket) override { end("closed", socket); }
    void onLost(TcpSocket* socket) override { end("lost", socket); }

    void onConnected(TcpSocket* socket) override
    {
        note("connected", socket);
        if (connected) connected(socket);
    }

    void onWritable(TcpSocket* socket) override
    {
        note("writable", socket);
        if (writable) writable(socket);
    }

    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        lastSocket = socket;
        std::string bytes(buffer->size(), '\0');
        buffer->copyto(bytes.data(), 0, 0);
        received += bytes;
        buffer->shrink(bytes.size());
        if (data) data(socket, buffer);
    }

    void onMoved(TcpSocket* from, TcpSocket* to) override
    {
        log.push_back("moved");
        movedFrom = from;
        movedTo = to;
    }

private:
    void note(char const* what, TcpSocket* socket)
    {
        log.push_back(what);
        lastSocket = socket;
    }

    void end(char const* what, TcpSocket* socket)
    {
        note(what, socket);
        receivedAtEnd = received.size();
        fdAtEnd = socket->fd();
        stateAtEnd = socket->state();
        writeAtEnd = socket->write("x", 1, true);
        if (ended) ended(socket);
    }
};

// Stops a test loop that would otherwise run forever; it does not keep the
// loop alive itself.
class Guard : public Quillmere::Event::TimerHandler {
public:
    Guard(Loop& loop, double seconds) : _loop(loop), _timer(this, seconds)
    {
        _timer.start(_loop.loop());
        ev_unref(_loop.loop());
    }

    ~Guard() override
    {
        if (!_timer.running()) return;
        ev_ref(_loop.loop());
        _timer.stop();
    }

    bool fired = false;

    using TimerHandler::onExpired;
    void onExpired() override
    {
        ev_ref(_loop.loop());
        fired = true;
        _loop.stop();
    }

private:
    Loop& _loop;
    Quillmere::Event::TimerWatcher _timer;
};

// A server on 127.0.0.1 with an ephemeral port. It accepts one connection
// and then stops listening, so that the loop ends once that connection is
// over. `peer` receives the accepted connection's reports.
class Server : public TcpHandler {
public:
    explicit Server(Loop* loop, bool intoIdle = false) : listener(loop, this), _intoIdle(intoIdle)
    {
        EXPECT_TRUE(listener.listen(localhost, 0, false));
        port = SocketAddress(&listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        if (_intoIdle) {
            auto socket = std::make_unique<TcpSocket>(listening->loop(), &peer);
            EXPECT_TRUE(socket->accept(*listening));
            EXPECT_FALSE(socket->accept(*listening)); // not idle any more
            peers.push_back(std::move(socket));
        } else {
            peers.push_back(std::make_unique<TcpSocket>(listening->loop(), listening, &peer));
        }
        if (accepted) accepted(peers.back().get());
        EXPECT_TRUE(listener.close());
    }

    Events peer;
    std::function<void(TcpSocket*)> accepted;
    std::vector<std::unique_ptr<TcpSocket>> peers;
    TcpSocket listener;
    uint16_t port = 0;

private:
    bool _intoIdle;
};

// A plain descriptor of our own, closed at the end of the test.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int fd;
};

// A raw IPv4 socket bound to 127.0.0.1 with an ephemeral port; listening with
// `backlog` unless that is negative.
int rawSocket(int backlog, uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (backlog >= 0) {
        EXPECT_EQ(::listen(fd, backlog), 0);
    }
    socklen_t length = sizeof(address);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    return fd;
}

void setBufferSize(int fd, int option, int size)
{
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size)), 0);
}

class TcpSocketTest : public testing::Test {
protected:
    // Runs the loop until nothing keeps it alive or a callback stops it.
    void run()
    {
        Guard guard(loop, 60.0);
        loop.run();
        ASSERT_FALSE(guard.fired) << "the loop did not finish";
    }

    ThreadLoop loop;
};

using Log = std::vector<std::string>;

TEST_F(TcpSocketTest, BytesWrittenWhileConnectingArriveFirst)
{
    Server server(&loop);
    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    EXPECT_EQ(socket.state(), TcpSocket::Connecting);
    EXPECT_FALSE(socket.connect(localhost, server.port, 10.0)); // not idle
    // Queued whatever the flag; buffer() takes nothing while connecting.
    EXPECT_EQ(socket.write("first,", 6, false), 6u);
    EXPECT_EQ(socket.buffer("x", 1), 0u);
    // Even a connect that completed at once is reported from the loop only.
    EXPECT_TRUE(client.log.empty());

    client.connected = [](TcpSocket* socket) {
        EXPECT_EQ(socket->state(), TcpSocket::Connected);
        // "first," is still queued: without the flag nothing may jump it.
        EXPECT_EQ(socket->write("no", 2, false), 0u);
        EXPECT_EQ(socket->write("second", 6, true), 6u);
        EXPECT_TRUE(socket->close());
        EXPECT_EQ(socket->write("late", 4, true), 0u);
    };
    run();

    EXPECT_EQ(client.log, (Log{"connected", "closed"}));
    EXPECT_EQ(client.fdAtEnd, -1);
    EXPECT_EQ(client.stateAtEnd, TcpSocket::Idle);
    EXPECT_EQ(client.writeAtEnd, 0u);
    EXPECT_EQ(server.peer.received, "first,second");
    EXPECT_EQ(server.peer.log, (Log{"lost"}));
}

TEST_F(TcpSocketTest, MegabyteQueuedBeforeCloseArrivesWholeBeforeEof)
{
    Server server(&loop);
    // Small kernel buffers on both ends, so most of the megabyte has to wait
    // in the socket's own queue.
    setBufferSize(server.listener.fd(), SO_RCVBUF, 4096);
    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    setBufferSize(socket.fd(), SO_SNDBUF, 4096);

    std::string megabyte = pattern(1 << 20);
    client.connected = [&](TcpSocket* socket) {
        EXPECT_EQ(socket->write(megabyte.data(), megabyte.size(), true), megabyte.size());
        EXPECT_EQ(socket->write("z", 1, false), 0u); // proof that bytes are queued
        EXPECT_TRUE(socket->close());
        EXPECT_EQ(socket->write("z", 1, true), 0u);
    };
    run();

    EXPECT_EQ(client.log, (Log{"connected", "closed"}));
    EXPECT_EQ(server.peer.log, (Log{"lost"}));
    EXPECT_EQ(server.peer.receivedAtEnd, megabyte.size());
    EXPECT_TRUE(server.peer.received == megabyte);
}

TEST_F(TcpSocketTest, RefusedConnectFailsOnceAndSocketCanBeUsedAgain)
{
    // A bound port that does not listen refuses connections.
    uint16_t port = 0;
    Descriptor closed(rawSocket(-1, port));
    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, port, 10.0));
    EXPECT_TRUE(client.log.empty());
    run();
    EXPECT_EQ(client.log, (Log{"failure"}));
    EXPECT_EQ(socket.connectError(), ECONNREFUSED);
    EXPECT_EQ(client.fdAtEnd, -1);
    EXPECT_EQ(client.stateAtEnd, TcpSocket::Idle);
    EXPECT_EQ(client.writeAtEnd, 0u);

    // The idle socket connects again.
    Server server(&loop);
    client.connected = [](TcpSocket* socket) { socket->close(); };
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    run();
    EXPECT_EQ(client.log, (Log{"failure", "connected", "closed"}));
    EXPECT_EQ(socket.connectError(), 0) << "a new connect forgets the old reason";
}

TEST_F(TcpSocketTest, ConnectTimeoutIsReportedOnce)
{
    // A listener with backlog 0 holds one connection in its queue and never
    // accepts: the kernel drops further handshakes, so connects hang.
    uint16_t port = 0;
    Descriptor listener(rawSocket(0, port));
    Descriptor filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    pollfd queued{listener.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 10000), 1); // the queue is full now

    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, port, 0.2));
    run();
    EXPECT_EQ(client.log, (Log{"timeout"}));
    EXPECT_EQ(client.fdAtEnd, -1);
    EXPECT_EQ(client.stateAtEnd, TcpSocket::Idle);
    EXPECT_EQ(client.writeAtEnd, 0u);
}

TEST_F(TcpSocketTest, CloseWhileConnectingReportsClosedOnly)
{
    // Connections complete in the kernel whether or not anyone accepts.
    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, port, 10.0));
    EXPECT_EQ(socket.write("queued", 6, true), 6u);
    EXPECT_TRUE(socket.close());
    EXPECT_TRUE(socket.close());
    EXPECT_TRUE(client.log.empty());
    run();
    EXPECT_EQ(client.log, (Log{"closed"}));
    EXPECT_EQ(client.fdAtEnd, -1);
}

TEST_F(TcpSocketTest, PeerClosingGivesLostOnIdleSocket)
{
    Server server(&loop);
    server.accepted = [](TcpSocket* peer) { EXPECT_TRUE(peer->close()); };
    Events client;
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    run();
    EXPECT_EQ(client.log, (Log{"connected", "lost"}));
    EXPECT_EQ(client.fdAtEnd, -1);
    EXPECT_EQ(client.stateAtEnd, TcpSocket::Idle);
    EXPECT_EQ(server.peer.log, (Log{"closed"}));
}

TEST_F(TcpSocketTest, WaitGivesExactlyOneWritable)
{
    Server server(&loop);
    // The peer closes once the client's ping arrived; had writability stayed
    // watched, the client would have heard onWritable again meanwhile.
    server.peer.data = [](TcpSocket* peer, Buffer*) { peer->close(); };
    Events client;
    client.connected = [](TcpSocket* socket) { EXPECT_TRUE(socket->wait()); };
    client.writable = [](TcpSocket* socket) { EXPECT_EQ(socket->write("ping", 4, false), 4u); };
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    run();
    EXPECT_EQ(client.log, (Log{"connected", "writable", "lost"}));
    EXPECT_EQ(server.peer.received, "ping");
}

TEST_F(TcpSocketTest, HandlerMayDestroySocketInsideReports)
{
    // The peer is destroyed inside onData, the client inside onLost; a second
    // client is destroyed inside onConnected. Nothing touches them afterwards.
    Server server(&loop);
    server.peer.data = [&server](TcpSocket*, Buffer*) { server.peers.clear(); };
    Events client;
    auto socket = std::make_unique<TcpSocket>(&loop, &client);
    client.connected = [](TcpSocket* socket) { EXPECT_EQ(socket->write("hello", 5, true), 5u); };
    client.ended = [&socket](TcpSocket*) { socket.reset(); };
    ASSERT_TRUE(socket->connect(localhost, server.port, 10.0));

    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    Events other;
    auto short_lived = std::make_unique<TcpSocket>(&loop, &other);
    other.connected = [&short_lived](TcpSocket*) { short_lived.reset(); };
    ASSERT_TRUE(short_lived->connect(localhost, port, 10.0));
    run();

    EXPECT_EQ(server.peer.received, "hello");
    EXPECT_TRUE(server.peers.empty());
    EXPECT_EQ(client.log, (Log{"connected", "lost"}));
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(other.log, (Log{"connected"}));
    EXPECT_EQ(short_lived, nullptr);
}

TEST_F(TcpSocketTest, MovedSocketReportsUnderItsNewAddress)
{
    Server server(&loop);
    Events client;
    client.connected = [this](TcpSocket*) { loop.stop(); };
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    run();
    ASSERT_EQ(client.log, (Log{"connected"}));

    TcpSocket moved(std::move(socket));
    EXPECT_EQ(client.log, (Log{"connected", "moved"}));
    EXPECT_EQ(client.movedFrom, &socket);
    EXPECT_EQ(client.movedTo, &moved);
    EXPECT_EQ(socket.fd(), -1);
    EXPECT_EQ(socket.state(), TcpSocket::Idle);
    EXPECT_EQ(socket.write("x", 1, true), 0u);
    EXPECT_EQ(moved.state(), TcpSocket::Connected);

    EXPECT_EQ(moved.write("hi", 2, true), 2u);
    EXPECT_TRUE(moved.close());
    run();
    EXPECT_EQ(client.log, (Log{"connected", "moved", "closed"}));
    EXPECT_EQ(client.lastSocket, &moved);
    EXPECT_EQ(server.peer.received, "hi");
}

TEST_F(TcpSocketTest, AcceptIntoIdleSocketAndEndpointAddresses)
{
    Server server(&loop, true);
    server.accepted = [this](TcpSocket*) { loop.stop(); };
    Events client;
    client.connected = [this](TcpSocket*) { loop.stop(); };
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, server.port, 10.0));
    while (server.peers.empty() || client.log.empty()) run();

    TcpSocket& accepted = *server.peers.front();
    EXPECT_EQ(accepted.state(), TcpSocket::Connected);
    SocketAddress local(&socket);
    PeerAddress remote(&socket);
    SocketAddress acceptedLocal(&accepted);
    PeerAddress acceptedRemote(&accepted);
    EXPECT_EQ(remote.ip(), localhost);
    EXPECT_EQ(remote.port(), server.port);
    EXPECT_EQ(local.ip(), localhost);
    EXPECT_EQ(acceptedRemote.ip(), localhost);
    EXPECT_EQ(acceptedRemote.port(), local.port());
    EXPECT_EQ(acceptedLocal.port(), server.port);

    // Without a descriptor there is no address.
    TcpSocket idle(&loop, nullptr);
    EXPECT_THROW(SocketAddress{&idle}, std::runtime_error);
    EXPECT_THROW(PeerAddress{&idle}, std::runtime_error);

    accepted.write("bye", 3, true);
    accepted.close();
    run();
    EXPECT_EQ(client.received, "bye");
    EXPECT_EQ(client.log, (Log{"connected", "lost"}));
    EXPECT_EQ(server.peer.log, (Log{"closed"}));
}

TEST_F(TcpSocketTest, MappedIpv6AddressesComeOutAsIpv4)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    Descriptor client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) GTEST_SKIP() << "no IPv6 sockets here";
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    auto remote = PeerAddress::initialize(client.fd);
    EXPECT_EQ(remote.ip().version(), 4);
    EXPECT_EQ(remote.ip(), localhost);
    EXPECT_EQ(remote.port(), port);
    auto local = SocketAddress::initialize(client.fd);
    EXPECT_EQ(local.ip().version(), 4);
    EXPECT_EQ(local.ip(), localhost);
    EXPECT_NE(local.port(), 0);
}

TEST_F(TcpSocketTest, AddressInUseRetriesAreBounded)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    Events first, second;
    TcpSocket one(&loop, &first), two(&loop, &second);
    // Both bind the port themselves. (Had the first left its port to the
    // connect, the second's bind could fail at once, with EADDRINUSE.)
    uint16_t local = 0;
    ::close(rawSocket(-1, local)); // a port that was free a moment ago
    ASSERT_TRUE(one.connect(localhost, local, localhost, port, 10.0));
    // The same local port towards the same server can never work: the pair of
    // endpoints is taken. The connect gives up instead of trying forever.
    errno = 0;
    EXPECT_FALSE(two.connect(localhost, local, localhost, port, 10.0));
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    EXPECT_EQ(two.connectError(), EADDRNOTAVAIL);
    EXPECT_EQ(two.fd(), -1);
    EXPECT_EQ(two.state(), TcpSocket::Idle);
    // Mixed address versions are refused at once.
    EXPECT_FALSE(two.connect(DNS::Ip("::1"), localhost, port, 10.0));
}

// The local end of a connect is bound only as far as the caller asks: the
// any address with any port leaves it to the route (the source address the
// system picks for 127.0.0.1), a given address is kept with the port the
// connect picks, a given port is kept too, and an address this host does
// not have fails at once as a bind that cannot be made, leaving the socket
// idle.
TEST_F(TcpSocketTest, TheLocalEndIsBoundOnlyAsAsked)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(16, port));
    uint16_t fixed = 0;
    // A port this test keeps: bound on 127.0.0.1 (not listening), nothing
    // else binds it for the any-address or picks it for a connect while
    // the test runs, and 127.0.0.3 may still take it.
    Descriptor kept(rawSocket(-1, fixed));
    struct Case {
        char const* name;
        char const* local;
        uint16_t localport;
        char const* expected; // the local address, null when it must fail
    };
    Case const cases[] = {
        {"the any address", "0.0.0.0", 0, "127.0.0.1"},
        {"an address without a port", "127.0.0.2", 0, "127.0.0.2"},
        {"an address and a port", "127.0.0.3", fixed, "127.0.0.3"},
        {"an address not on this host", "192.0.2.1", 0, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        TcpSocket socket(&loop, &events);
        bool const started = socket.connect(DNS::Ip(c.local), c.localport, localhost, port, 10.0);
        if (c.expected == nullptr) {
            EXPECT_FALSE(started);
            EXPECT_EQ(socket.connectError(), EADDRNOTAVAIL);
            EXPECT_EQ(socket.state(), TcpSocket::Idle);
            EXPECT_EQ(socket.fd(), -1);
            continue;
        }
        ASSERT_TRUE(started);
        SocketAddress const local(&socket);
        EXPECT_EQ(local.ip(), DNS::Ip(c.expected));
        if (c.localport != 0) EXPECT_EQ(local.port(), c.localport);
        else EXPECT_NE(local.port(), 0);
        EXPECT_EQ(PeerAddress(&socket).port(), port);
    }
}

// A connected socket is silent while its peer has sent nothing; bytes or
// the peer's close that wait to be read end the silence, and a socket that
// is not connected is never silent.
TEST_F(TcpSocketTest, SilentUntilThePeerSendsOrCloses)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(4, port));
    Events events;
    TcpSocket idle(&loop, &events);
    EXPECT_FALSE(idle.silent());
    struct Case {
        char const* name;
        std::function<void(int peer)> act;
    };
    Case const cases[] = {
        {"a byte", [](int peer) { EXPECT_EQ(::write(peer, "x", 1), 1); }},
        {"the close", [](int peer) { ::shutdown(peer, SHUT_WR); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSocket socket(&loop, &events);
        ASSERT_TRUE(socket.connect(localhost, port, 10.0));
        Descriptor peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(peer.fd, 0);
        // Connected once the loop has seen the connect complete.
        Guard guard(loop, 20.0);
        while (socket.state() != TcpSocket::Connected && !guard.fired) loop.run(EVRUN_ONCE);
        ASSERT_EQ(socket.state(), TcpSocket::Connected);
        EXPECT_TRUE(socket.silent());
        c.act(peer.fd);
        // On the loopback the bytes or the FIN are there once the call returns.
        pollfd ready{socket.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        EXPECT_FALSE(socket.silent());
        socket.disconnect();
    }
}

// A connect that fails at once (connect returns false) keeps the system's
// reason as a refused one does, so its caller can say why; the next connect
// that starts forgets it.
TEST_F(TcpSocketTest, AConnectThatCannotStartKeepsItsReason)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    Events client;
    TcpSocket socket(&loop, &client);
    struct Case {
        char const* name;
        std::function<bool()> connect;
        int reason;
    };
    Case const cases[] = {
        {"mixed address versions", [&] { return socket.connect(DNS::Ip("::1"), localhost, port, 10.0); },
         EAFNOSUPPORT},
        {"no address", [&] { return socket.connect(DNS::Ip(), port, 10.0); }, EAFNOSUPPORT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.connect());
        EXPECT_EQ(socket.connectError(), c.reason);
        EXPECT_EQ(socket.state(), TcpSocket::Idle);
    }
    ASSERT_TRUE(socket.connect(localhost, port, 10.0));
    EXPECT_EQ(socket.connectError(), 0);
}

TEST_F(TcpSocketTest, BlockingHandOffFlushesQueueInOrder)
{
    uint16_t port = 0;
    Descriptor listener(rawSocket(5, port));
    setBufferSize(listener.fd, SO_RCVBUF, 4096);
    Events client;
    client.connected = [this](TcpSocket*) { loop.stop(); };
    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, port, 10.0));
    setBufferSize(socket.fd(), SO_SNDBUF, 4096);
    run();
    ASSERT_EQ(client.log, (Log{"connected"}));
    Descriptor peer(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(peer.fd, 0);

    std::string body = pattern(512 * 1024);
    EXPECT_EQ(socket.write(body.data(), body.size(), true), body.size());
    EXPECT_EQ(socket.write("z", 1, false), 0u); // part of it is queued

    std::string received;
    std::thread reader([&] {
        char chunk[8192];
        ssize_t got;
        while ((got = ::read(peer.fd, chunk, sizeof(chunk))) > 0) received.append(chunk, static_cast<size_t>(got));
    });
    // The loop leaves the socket alone while another thread writes blocking.
    ASSERT_TRUE(socket.detach());
    std::thread writer([&] {
        socket.blocking(true);
        EXPECT_EQ(socket.write("tail", 4, true), 4u);
        socket.blocking(false);
    });
    writer.join();
    EXPECT_TRUE(socket.resume());
    EXPECT_TRUE(socket.close());
    run();
    reader.join();
    EXPECT_EQ(client.log, (Log{"connected", "closed"}));
    EXPECT_EQ(received.size(), body.size() + 4);
    EXPECT_TRUE(received == body + "tail");
}

TEST_F(TcpSocketTest, IdleAndListeningSockets)
{
    Events events;
    TcpSocket idle(&loop, &events);
    EXPECT_FALSE(idle.close());
    EXPECT_EQ(idle.write("x", 1, true), 0u);
    EXPECT_FALSE(idle.wait());
    EXPECT_FALSE(idle.detach());
    EXPECT_FALSE(idle.nodelay());
    EXPECT_THROW(idle.blocking(true), std::runtime_error);

    // Without a loop nothing can start.
    TcpSocket loopless(&events);
    EXPECT_FALSE(loopless.connect(localhost, 9, 1.0));
    EXPECT_FALSE(loopless.listen(localhost, 0, false));

    TcpSocket listening(&loop, &events);
    ASSERT_TRUE(listening.listen(localhost, 0, false));
    EXPECT_EQ(listening.state(), TcpSocket::Listening);
    EXPECT_NE(SocketAddress(&listening).port(), 0);
    EXPECT_FALSE(listening.listen(localhost, 0, false));
    EXPECT_TRUE(listening.close());
    EXPECT_EQ(listening.fd(), -1);
    EXPECT_EQ(listening.state(), TcpSocket::Idle);
    run(); // nothing left on the loop, nothing reported
    EXPECT_TRUE(events.log.empty());
}

// A burst of connections that arrives before the loop accepts any of them
// waits in the listening socket's queue: none is dropped, as it would be
// past a backlog of a handful (its SYN dropped and sent again only a second
// or more later, longer than a client may wait).
TEST_F(TcpSocketTest, ABurstOfConnectionsWaitsToBeAccepted)
{
    Events events;
    TcpSocket listening(&loop, &events);
    ASSERT_TRUE(listening.listen(localhost, 0, false));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(SocketAddress(&listening).port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    constexpr int burst = 64;
    std::vector<int> clients;
    for (int i = 0; i < burst; ++i) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        int const result = ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address);
        ASSERT_TRUE(result == 0 || errno == EINPROGRESS);
    }
    // Nothing accepts: every handshake is completed by the kernel alone, or
    // its SYN was dropped and the socket is still connecting.
    std::vector<pollfd> fds;
    for (int fd : clients) fds.push_back({fd, POLLOUT, 0});
    int connected = 0;
    for (int round = 0; round < 50 && connected < burst; ++round) {
        ASSERT_GE(::poll(fds.data(), fds.size(), 100), 0);
        connected = 0;
        for (pollfd const& entry : fds) connected += (entry.revents & POLLOUT) != 0 ? 1 : 0;
    }
    EXPECT_EQ(connected, burst);
    for (int fd : clients) {
        int error = -1;
        socklen_t size = sizeof error;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size), 0);
        EXPECT_EQ(error, 0);
        ::close(fd);
    }
    EXPECT_TRUE(listening.close());
}

} // namespace
