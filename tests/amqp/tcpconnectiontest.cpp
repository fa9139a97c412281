// TCP connections to the local broker on a libev loop.

#include "broker.h"
#include "support/isolation.h"
#include "support/loopback.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ev.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace AmqpTest;

namespace {

// A loopback port that nothing listens on: bound once to find a free one, then released.
uint16_t unusedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(TcpConnectionTest, ConnectsAndClosesCleanly)
{
    Loop loop;
    Recorder handler(loop.get());
    handler.ready = [](AMQP::TcpConnection* connection) { connection->close(); };
    AMQP::TcpConnection connection(&handler, AMQP::Address(brokerAddress()));
    EXPECT_EQ(connection.fileno(), -1);   // the socket is still with the resolver thread
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready", "closed", "lost", "detached"}));
    EXPECT_GT(handler.proposed, 0);   // the broker proposes heartbeats; the handler accepted them
    EXPECT_TRUE(connection.closed());
    EXPECT_EQ(connection.connection()->state(), 4);
}

TEST(TcpConnectionTest, RefusedPort)
{
    Loop loop;
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address("amqp://127.0.0.1:" + std::to_string(unusedPort()) + "/"));
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"error:Connection refused", "detached"}));
    EXPECT_TRUE(connection.closed());
}

TEST(TcpConnectionTest, WrongPasswordReportsTheRefusal)
{
    Loop loop;
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address(brokerAddress("guest:not-the-password")));
    ASSERT_TRUE(loop.run());
    ASSERT_GE(handler.events.size(), 2u);
    EXPECT_EQ(handler.events[0], "connected");
    EXPECT_EQ(handler.events[1].rfind("error:ACCESS_REFUSED", 0), 0u) << handler.events[1];
    EXPECT_EQ(handler.events.back(), "detached");
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "detached"), 1);
}

TEST(TcpConnectionTest, ImmediateCloseWhileConnecting)
{
    Loop loop;
    Recorder handler(loop.get());
    auto connection = std::make_unique<AMQP::TcpConnection>(&handler, AMQP::Address(brokerAddress()));
    EXPECT_TRUE(connection->close(true));
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"error:connection prematurely closed by client", "lost", "detached"}));
    // Nothing stays watched: the loop ends at once, and destroying the
    // connection never waits for the resolver thread.
    ASSERT_TRUE(loop.run());
    connection.reset();
    EXPECT_TRUE(loop.run());
}

TEST(TcpConnectionTest, DestroyedWhileConnecting)
{
    Loop loop;
    Recorder handler(loop.get());
    {
        AMQP::TcpConnection connection(&handler, AMQP::Address(brokerAddress()));
    }
    // No watcher and no timer of the destroyed connection is left behind.
    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(handler.events.empty());
}

TEST(TcpConnectionTest, DestroyedInsideACallback)
{
    Loop loop;
    Recorder handler(loop.get());
    auto connection = std::make_unique<AMQP::TcpConnection>(&handler, AMQP::Address(brokerAddress()));
    handler.ready = [&](AMQP::TcpConnection*) { connection.reset(); };
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready"}));
}

TEST(TcpConnectionTest, UnresolvableHost)
{
    // A private mount namespace whose resolver configuration names a
    // loopback address where no server listens: the lookup never leaves the
    // machine.
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    Testing::Isolated const result = Testing::resolving({"127.0.0.9"}, [] {
        Loop loop;
        Recorder handler(loop.get());
        AMQP::TcpConnection connection(&handler, AMQP::Address("amqp://broker.glimmerant.invalid/"));
        if (!loop.run()) return std::string("hung");
        std::string events;
        for (const auto& event : handler.events) events += event + "|";
        return events + (connection.closed() ? "closed" : "open");
    });
    ASSERT_TRUE(result.ok) << result.output;
    std::string const& output = result.output;
    // The resolver's own text, then the end; never a socket.
    EXPECT_EQ(output.rfind("error:", 0), 0u) << output;
    EXPECT_NE(output.find("|detached|closed"), std::string::npos) << output;
    EXPECT_EQ(output.find("connected"), std::string::npos) << output;
}

// The threads of this process, by id.
std::set<std::string> threads()
{
    std::set<std::string> ids;
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// Whether the thread `id` of this process has ended or waits, blocked, in a
// futex (as a thread does on a condition variable): /proc/self/task/<id>/
// syscall names the system call a blocked thread is in (202 is futex on
// x86-64); where it cannot be read, the thread's state in its stat file
// says whether it sleeps at all.
bool atRest(std::string const& id)
{
    std::string const folder = "/proc/self/task/" + id;
    std::error_code failed;
    if (!std::filesystem::exists(folder, failed)) return true;
    std::ifstream syscall(folder + "/syscall");
    std::string call;
    if (syscall >> call) return call == "202";
    std::ifstream stat(folder + "/stat");
    std::string const line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t const name = line.rfind(')');
    if (name == std::string::npos) return !std::filesystem::exists(folder, failed);
    return line.compare(name, 4, ") S ") == 0;
}

// A broker gives a new connection a few seconds for its handshakes from
// its accept on: the connection makes its socket only once the loop that
// drives it runs, so that a program that takes its time to set itself up
// before it runs the loop does not spend the broker's time. The test orders
// the events itself, without a clock: it lets the loop run only once the
// connection's thread has come to rest (waiting for the loop, or ended), so
// whatever the thread does before the loop runs is done by then; and its
// "broker", a listener of the test's own, must have seen nothing at that
// point, and the connection as soon as the loop runs.
TEST(TcpConnectionTest, ConnectsOnlyOnceItsLoopRuns)
{
    TestSupport::LoopbackListener const listener = TestSupport::listenOnLoopback(4);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{listener.socket};
    Loop loop;
    Recorder handler(loop.get());
    std::set<std::string> const before = threads();
    AMQP::TcpConnection connection(&handler, AMQP::Address("amqp://127.0.0.1:" + std::to_string(listener.port) + "/"));
    std::vector<std::string> started;
    for (std::string const& id : threads()) {
        if (before.count(id) == 0) started.push_back(id);
    }
    auto const rested = [&] { return std::all_of(started.begin(), started.end(), atRest); };
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rested() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(rested()) << "the connection's thread neither waits nor ends";
    pollfd waiting{listener.socket, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "connected before the loop ran";

    // The loop runs until the connection has connected (or failed).
    while (handler.events.empty() && std::chrono::steady_clock::now() < limit + std::chrono::seconds(30)) {
        ev_run(loop.get(), EVRUN_ONCE);
    }
    ASSERT_EQ(::poll(&waiting, 1, 0), 1);
    int const accepted = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "error:connection lost", "lost", "detached"}));
}

TEST(TcpConnectionTest, ConnectTimeoutOptionsAreClamped)
{
    // A negative time-out (meant as "no limit") must not block; the closed
    // port answers at once either way.
    Loop loop;
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(
        &handler, AMQP::Address("amqp://127.0.0.1:" + std::to_string(unusedPort()) + "/?connectTimeout=-1&connectionOrder=desc"));
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"error:Connection refused", "detached"}));
}

} // namespace
