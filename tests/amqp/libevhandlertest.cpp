// The libev adapter against scripted brokers on a loopback port: heartbeats
// and their time-out, the handshake limit, the bounded end of a connection
// after a protocol error, and handlers that throw.

#include "broker.h"
#include "helpers.h"

#include "event/failure.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace AmqpTest;

namespace {

// What the broker does once the handshake is complete.
enum class After {
    silence,      // says nothing and counts the heartbeats it receives
    garbageFlood, // sends a frame with a broken end marker, then bytes without end
    garbageMute,  // sends that frame, then neither reads, writes nor closes
};

// Accepts one client, answers the handshake with the given heartbeat
// interval, then behaves as `after` says.
class ScriptedBroker {
public:
    ScriptedBroker(struct ev_loop* loop, uint16_t heartbeat, After after)
        : _loop(loop), _heartbeat(heartbeat), _after(after)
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
        ev_io_init(&_io, &ScriptedBroker::ready, _listener, EV_READ);
        _io.data = this;
        ev_io_start(_loop, &_io);
    }
    ~ScriptedBroker()
    {
        ev_io_stop(_loop, &_io);
        if (_client >= 0) close(_client);
        close(_listener);
    }

    std::string address() const { return "amqp://127.0.0.1:" + std::to_string(port) + "/"; }

    uint16_t port = 0;
    int heartbeats = 0;
    bool opened = false;
    // Bytes sent after the broken frame.
    uint64_t flooded = 0;

    // A heartbeat frame whose end octet is not 0xCE.
    static inline const std::string broken = hex("08 0000 00000000 00");
    // Enough to show that nothing of it is kept, small enough to end soon.
    static constexpr uint64_t floodLimit = 64u << 20;

private:
    static void ready(struct ev_loop*, ev_io* io, int events)
    {
        static_cast<ScriptedBroker*>(io->data)->onReady(events);
    }

    void watch(int fd, int events)
    {
        ev_io_stop(_loop, &_io);
        if (events == 0) return;
        ev_io_set(&_io, fd, events);
        ev_io_start(_loop, &_io);
    }

    void onReady(int events)
    {
        if (_client < 0) {
            _client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            watch(_client, EV_READ);
            return;
        }
        if (events & EV_WRITE) return flood();
        char buffer[4096];
        ssize_t n = read(_client, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) return;
            watch(_client, 0);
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
                if (_after == After::silence) continue;
                answer(broken);
                // From here on the broker reads nothing: the client's
                // half-close goes unanswered.
                watch(_client, _after == After::garbageFlood ? EV_WRITE : 0);
                return;
            }
        }
    }

    void flood()
    {
        static const std::string chunk(65536, 'x');
        while (flooded < floodLimit) {
            ssize_t n = send(_client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                flooded += static_cast<uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) return;
            break;   // the client closed its socket
        }
        watch(_client, 0);
    }

    void answer(const std::string& bytes) { (void)!send(_client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    struct ev_loop* _loop;
    uint16_t _heartbeat;
    After _after;
    int _listener;
    int _client = -1;
    ev_io _io;
    std::string _input;
    bool _greeted = false;
};

// Collects what reaches the failure hook while it lives.
class HookRecorder {
public:
    HookRecorder()
    {
        _previous = Quillmere::Event::setFailureHook([this](const char* text) { lines.emplace_back(text); });
    }
    ~HookRecorder() { Quillmere::Event::setFailureHook(std::move(_previous)); }
    std::vector<std::string> lines;

private:
    Quillmere::Event::FailureHook _previous;
};

// Samples the connection's received-but-unparsed bytes at short intervals;
// the sampling timer holds no reference on the loop.
class BufferProbe {
public:
    BufferProbe(struct ev_loop* loop, const AMQP::TcpConnection* connection) : _loop(loop), _connection(connection)
    {
        ev_timer_init(&_timer, &BufferProbe::sample, 0.005, 0.005);
        _timer.data = this;
        ev_timer_start(_loop, &_timer);
        ev_unref(_loop);
    }
    ~BufferProbe()
    {
        ev_ref(_loop);
        ev_timer_stop(_loop, &_timer);
    }
    uint64_t largest = 0;

private:
    static void sample(struct ev_loop*, ev_timer* timer, int)
    {
        auto* self = static_cast<BufferProbe*>(timer->data);
        self->largest = std::max(self->largest, self->_connection->buffered());
    }
    struct ev_loop* _loop;
    const AMQP::TcpConnection* _connection;
    ev_timer _timer;
};

TEST(LibEvHandlerTest, SilentBrokerIsDroppedAfterHeartbeats)
{
    Loop loop;
    ScriptedBroker broker(loop.get(), 1, After::silence);
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address(broker.address()));
    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(broker.opened);
    EXPECT_EQ(handler.proposed, 1);
    // An interval of 1 second sends a heartbeat every second; 1.5 seconds of
    // silence end the connection, so at least one went out first. The end
    // names its cause, not a close the application asked for.
    EXPECT_GE(broker.heartbeats, 1);
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"connected", "ready", "error:heartbeat timed out", "lost", "detached"}));
}

// A broker that takes the TCP connection and never speaks is dropped at the
// handshake limit, counted from when the connection was made, also where the
// loop sat idle longer than the limit before it: its clock as last read is
// then old, and a limit counted from it would end the connection on the
// loop's first turn.
TEST(LibEvHandlerTest, HandshakeLimitCountsFromTheConnectionAfterAnIdleLoop)
{
    Loop loop;
    // Listens and never accepts: the kernel completes the connection.
    TestSupport::LoopbackListener const listener = TestSupport::listenOnLoopback(1);

    double constexpr limit = 4;
    std::this_thread::sleep_for(std::chrono::duration<double>(limit + 1));
    Recorder handler(loop.get(), AMQP::LibEvHandler::defaultCloseLimit, limit);
    AMQP::TcpConnection connection(
        &handler, AMQP::Address("amqp://127.0.0.1:" + std::to_string(listener.port) + "/"));
    for (int turn = 0; turn < 3; ++turn) ev_run(loop.get(), EVRUN_NOWAIT);
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "detached"), 0)
        << "ended on the first turns: " << ::testing::PrintToString(handler.events);

    ASSERT_TRUE(loop.run());
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"connected", "error:connection prematurely closed by client", "lost",
                                        "detached"}));
    close(listener.socket);
}

// After bytes that break the protocol the connection reports the error and
// ends within its close limit, whatever the broker does next: nothing it
// still sends is kept, and onDetached comes last.
TEST(LibEvHandlerTest, ProtocolErrorEndsWithinTheCloseLimit)
{
    struct Case {
        const char* name;
        uint16_t heartbeat;
        After after;
    };
    const Case cases[] = {
        {"keeps sending, heartbeats on", 1, After::garbageFlood},
        {"keeps sending, heartbeats off", 0, After::garbageFlood},
        {"never closes, heartbeats off", 0, After::garbageMute},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Loop loop;
        ScriptedBroker broker(loop.get(), test.heartbeat, test.after);
        Recorder handler(loop.get(), 1.0);
        AMQP::TcpConnection connection(&handler, AMQP::Address(broker.address()));
        uint64_t heldAtEnd = 0;
        handler.lost = [&](AMQP::TcpConnection* c) { heldAtEnd = c->buffered(); };
        BufferProbe probe(loop.get(), &connection);

        // The run ends only when the connection let go of its socket; the
        // loop's guard (60 seconds) stops a connection that never ends.
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready",
                                                            "error:invalid end of frame marker", "lost", "detached"}));
        EXPECT_TRUE(connection.closed());
        // Never more than the one frame the parser may wait for (the
        // negotiated frame size), although megabytes followed the bad frame.
        EXPECT_LE(probe.largest, 131072u);
        EXPECT_EQ(heldAtEnd, 0u);
        if (test.after == After::garbageFlood) {
            EXPECT_GE(broker.flooded, 1u << 20);
        }
    }
}

// A handler callback that throws never unwinds into libev: the failure is
// reported through the hook, the connection fails with its text, and the
// handler hears the end in the usual order.
TEST(LibEvHandlerTest, ThrowingHandlerFailsTheConnection)
{
    struct Case {
        const char* name;
        bool standard;
        const char* error;
        const char* line;
    };
    const Case cases[] = {
        {"std::exception", true, "error:boom", "AMQP connection failed: boom"},
        {"anything else", false, "error:unknown exception", "AMQP connection failed: unknown exception"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HookRecorder hook;
        Loop loop;
        ScriptedBroker broker(loop.get(), 0, After::silence);
        Recorder handler(loop.get());
        handler.ready = [&](AMQP::TcpConnection*) {
            if (test.standard) throw std::runtime_error("boom");
            throw 42;
        };
        AMQP::TcpConnection connection(&handler, AMQP::Address(broker.address()));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready", test.error, "lost", "detached"}));
        EXPECT_EQ(hook.lines, (std::vector<std::string>{test.line}));
        EXPECT_TRUE(connection.closed());
    }
}

TEST(LibEvHandlerTest, ThrowingErrorHandlerIsReportedAndTheConnectionStillEnds)
{
    // The containment itself calls the handler again; what that throws is
    // reported as well, and the transport still ends on its own.
    HookRecorder hook;
    Loop loop;
    ScriptedBroker broker(loop.get(), 0, After::silence);
    Recorder handler(loop.get(), 1.0);
    handler.ready = [](AMQP::TcpConnection*) { throw std::runtime_error("first"); };
    handler.error = [](AMQP::TcpConnection*) { throw std::runtime_error("second"); };
    AMQP::TcpConnection connection(&handler, AMQP::Address(broker.address()));
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(hook.lines,
              (std::vector<std::string>{"AMQP connection failed: first", "AMQP connection failed: second"}));
    ASSERT_GE(handler.events.size(), 3u);
    EXPECT_EQ(handler.events[2], "error:first");
    EXPECT_EQ(handler.events.back(), "detached");
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "detached"), 1);
}

} // namespace
