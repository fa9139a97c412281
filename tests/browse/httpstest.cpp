// HTTPS downloads against openssl s_server (-WWW) on 127.0.0.1 with
// certificates of a test CA made at test time: a valid certificate for the
// name and for the address, a wrong name, an expired certificate, an
// unknown CA; a server that closes during the handshake or never answers
// it, or answers while the loop is busy past the time-out; an HTTPS request
// through an HTTP CONNECT proxy (tinyproxy).

#include "peers.h"

#include "browse/connector.h"
#include "browse/httpsconnection.h"
#include "browse/proxy.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "event/watchable.h"
#include "event/handler.h"
#include "event/watcher.h"
#include "support/loopback.h"
#include "support/tlsfixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <linux/tcp.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quillmere::Browse::Connection;
using Quillmere::Browse::Connector;
using Quillmere::Browse::Operation;
using Quillmere::Browse::Proxy;
using Quillmere::Dns::Hostname;
using Quillmere::Event::ThreadLoop;
using Testing::Recorder;
using Testing::Request;
using Testing::TlsFiles;

namespace {

#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

std::string const content = "hello over tls\n";

// A folder with the one file the servers serve.
struct Site {
    Testing::Folder folder;
    Site() { std::ofstream(folder.path("hello.txt")) << content; }
};

// The log of one download of /hello.txt, with the connection's answers to
// secure(true) and secure(false) when the header came ("secure 1 1").
struct Outcome {
    std::vector<std::string> log;
    std::string body;
    std::string cause; // of a failure
};

// `also` sees every event as the recorder's hook does.
Outcome download(ThreadLoop& loop, Connector& connector, char const* host, DNS::Ip const& address, uint16_t port,
                 std::function<void(Connection*, std::string const&)> const& also = nullptr)
{
    Hostname name(host, false);
    Recorder recorder({Request{"GET", "/hello.txt"}});
    recorder.hook = [&](Connection* connection, std::string const& word) {
        if (also) also(connection, word);
        if (word == "header") {
            recorder.log.push_back(std::string("secure ") + (connection->secure(true) ? "1 " : "0 ") +
                                   (connection->secure(false) ? "1" : "0"));
        }
        return false;
    };
    Operation* operation = connector.connect(name, address, port, true, &recorder);
    EXPECT_NE(operation, nullptr);
    auto ended = [&] {
        if (recorder.log.empty()) return false;
        std::string const& last = recorder.log.back();
        return last == "completed" || last == "expired" || last == "closed" || last == "lost" ||
               last.rfind("failed", 0) == 0 || last.rfind("error", 0) == 0;
    };
    EXPECT_TRUE(Testing::runUntil(loop, ended, 20.0)) << "the download did not end";
    // Let the connection finish going away.
    Testing::runUntil(loop, [&] { return connector.connections() == 0; }, 5.0);
    return {recorder.log, recorder.body, recorder.cause};
}

TEST(Https, CertificatesAgainstOpensslServer)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    Site site;
    using Log = std::vector<std::string>;
    struct Case {
        char const* name;
        Testing::Issued const& identity;
        char const* host;
        Log log;
        std::string cause;
    };
    Log const completes = {"connected", "available", "header 200", "secure 1 1", "completed"};
    // The text callers know; the library's reason goes with the cause.
    Log const fails = {"connected", "failed Failed during ssl handshake"};
    std::string const unverified = "Failed during ssl handshake: certificate verify failed ";
    std::vector<Case> const cases = {
        {"valid for the name", files.server, "localhost", completes, ""},
        // Verified, but a certificate never names an address: level 2.
        {"valid for the address", files.server, "127.0.0.1",
         {"connected", "available", "header 200", "secure 0 1", "completed"}, ""},
        {"another name", files.other, "localhost", fails, unverified + "(hostname mismatch)"},
        {"expired", files.expired, "localhost", fails, unverified + "(certificate has expired)"},
        {"unknown CA", files.stranger, "localhost", fails, unverified + "(unable to get local issuer certificate)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::OpensslServer server(c.identity, {"-WWW"}, site.folder.path());
        ASSERT_TRUE(server.ready());
        ThreadLoop loop;
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        ASSERT_EQ(connector.context().set_CAfile(files.ca.c_str()), 1);
        Outcome outcome = download(loop, connector, c.host, DNS::Ip("127.0.0.1"), server.port());
        EXPECT_EQ(outcome.log, c.log);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.body, c.log.back() == "completed" ? content : "");
    }
}

// A TCP relay on 127.0.0.1 on a thread of its own to a server on another
// port: it passes one connection's bytes both ways, holding the server's
// first bytes back for `delay` seconds.
class SlowRelay {
public:
    SlowRelay(uint16_t upstream, double delay)
        : _listener(TestSupport::listenOnLoopback(4)), _upstream(upstream), _delay(delay)
    {
        _thread = std::thread([this] { relay(); });
    }

    ~SlowRelay()
    {
        _stop = true;
        _thread.join();
        ::close(_listener.socket);
    }

    uint16_t port() const { return _listener.port; }

private:
    void relay()
    {
        pollfd accepting{_listener.socket, POLLIN, 0};
        while (!_stop && ::poll(&accepting, 1, 50) == 0) {
        }
        if (_stop) return;
        int const client = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
        int const server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(_upstream);
        bool held = false;
        bool const connected =
            client >= 0 && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char piece[16384];
            while (!_stop) {
                if (::poll(ends, 2, 50) <= 0) continue;
                int const from = (ends[0].revents & (POLLIN | POLLHUP)) != 0 ? 0 : 1;
                ssize_t const got = ::recv(ends[from].fd, piece, sizeof piece, 0);
                if (got <= 0) break;
                if (from == 1 && !held) {
                    held = true;
                    std::this_thread::sleep_for(std::chrono::duration<double>(_delay));
                }
                if (::send(ends[1 - from].fd, piece, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    TestSupport::LoopbackListener _listener;
    uint16_t _upstream;
    double _delay;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Blocks the loop for one long turn, as a build does, once the connection
// has sent its first bytes (the TLS client's hello): the server's answer
// comes meanwhile, and the handshake's time-out passes beside it.
class BlockAfterHello : public Quillmere::Event::TimerHandler {
public:
    BlockAfterHello(ThreadLoop& loop, int fd, double seconds) : _timer(this, 0.0, 0.0001), _fd(fd), _seconds(seconds)
    {
        _timer.start(loop.loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_bytes_sent == 0) return;
        _timer.stop();
        std::this_thread::sleep_for(std::chrono::duration<double>(_seconds));
        blocked = true;
    }

    bool blocked = false;

private:
    Quillmere::Event::TimerWatcher _timer;
    int _fd;
    double _seconds;
};

// The handshake's time-out measures the server, not the loop: when the loop
// was kept busy past it while the server's answer came, that answer is read
// before the handshake fails for time, and the download completes.
TEST(Https, AHandshakeReadsWhatTheServerSentFirst)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    Site site;
    Testing::OpensslServer server(files.server, {"-WWW"}, site.folder.path());
    ASSERT_TRUE(server.ready());
    // The answer comes a moment after the hello, so that the loop is
    // blocked before it.
    SlowRelay relay(server.port(), 0.1);
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    ASSERT_EQ(connector.context().set_CAfile(files.ca.c_str()), 1);
    connector.timeout(1.0);
    std::unique_ptr<BlockAfterHello> block;
    Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), relay.port(),
                               [&](Connection* connection, std::string const& word) {
                                   if (word == "connected") {
                                       block = std::make_unique<BlockAfterHello>(loop, connection->socket().fd(), 1.3);
                                   }
                               });
    ASSERT_TRUE(block && block->blocked);
    EXPECT_EQ(outcome.log,
              (std::vector<std::string>{"connected", "available", "header 200", "secure 1 1", "completed"}));
    EXPECT_EQ(outcome.cause, "");
    EXPECT_EQ(outcome.body, content);
}

// The system's trust store alone does not know the test CA.
TEST(Https, UntrustedWithoutTheTestCa)
{
    REQUIRE_TLS_FILES();
    Site site;
    Testing::OpensslServer server(TlsFiles::instance().server, {"-WWW"}, site.folder.path());
    ASSERT_TRUE(server.ready());
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), server.port());
    ASSERT_EQ(outcome.log.size(), 2u);
    EXPECT_EQ(outcome.log[1], "failed Failed during ssl handshake");
    EXPECT_EQ(outcome.cause,
              "Failed during ssl handshake: certificate verify failed (unable to get local issuer certificate)");
}

// A handshake that does not come about fails the connection with the
// text callers know, whether the server ends it or lets the connection's
// time-out (0.3 s from the connect) pass: the time-out is the handshake's
// failure, not an expiry, and its cause says so. (The server that closes
// has all the time it needs: its close comes in the library's words, an
// end of stream or a reset as the close meets the client hello.)
TEST(Https, HandshakesThatFail)
{
    REQUIRE_TLS_FILES();
    struct Case {
        char const* name;
        std::vector<Testing::ScriptedPeer::Step> script;
        bool close;
        double timeout;
        std::string cause; // empty: the library's reason, whichever it is
    };
    std::vector<Case> const cases = {
        {"the server closes during the handshake", {}, true, 30.0, ""},
        {"the server never answers the handshake", {{1u << 30, ""}}, false, 0.3,
         "Failed during ssl handshake: time-out after 0.3 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        Testing::ScriptedPeer peer(&loop, c.script, c.close);
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        connector.timeout(c.timeout);
        Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), peer.port());
        EXPECT_EQ(outcome.log, (std::vector<std::string>{"connected", "failed Failed during ssl handshake"}));
        if (!c.cause.empty()) {
            EXPECT_EQ(outcome.cause, c.cause);
        } else {
            EXPECT_EQ(outcome.cause.rfind("Failed during ssl handshake: ", 0), 0u) << outcome.cause;
            EXPECT_EQ(outcome.cause.find("time-out"), std::string::npos) << outcome.cause;
        }
    }
}

TEST(Https, ThroughAnHttpConnectProxy)
{
    REQUIRE_TLS_FILES();
    Site site;
    Testing::OpensslServer server(TlsFiles::instance().server, {"-WWW"}, site.folder.path());
    ASSERT_TRUE(server.ready());
    Testing::Tinyproxy proxy(server.port());
    ASSERT_TRUE(proxy.ready());
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    ASSERT_EQ(connector.context().set_CAfile(TlsFiles::instance().ca.c_str()), 1);
    ASSERT_TRUE(connector.proxy(Proxy(("http://127.0.0.1:" + std::to_string(proxy.port())).c_str())));
    // The CONNECT exchange goes in clear to the proxy, then TLS with the
    // target's name.
    Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), server.port());
    EXPECT_EQ(outcome.log,
              (std::vector<std::string>{"connected", "available", "header 200", "secure 1 1", "completed"}));
    EXPECT_EQ(outcome.body, content);
}

} // namespace
