// GET and POST downloads end to end against scripted servers on 127.0.0.1:
// bodies (by length, chunked, until the close), statuses that fail,
// redirects (relative, absolute, without location, loops, unreadable
// locations, https to http), the method across redirects, bounds on the
// body, the connection's time-out, aborting at each stage, and HTTPS.

#include "downloads.h"
#include "support/tlsfixture.h"

#include "browse/connection.h"
#include "browse/context.h"
#include "browse/download.h"
#include "browse/ipaddresses.h"
#include "browse/operation.h"
#include "browse/postdata.h"
#include "browse/url.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "openssl/sslcontext.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ev.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quillmere::Browse::Context;
using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::Operation;
using Quillmere::Browse::PostData;
using Quillmere::Browse::Url;
using namespace Testing;

namespace {

// The method and body of a request text.
std::string methodOf(std::string const& request)
{
    return request.substr(0, request.find(' '));
}

std::string bodyOf(std::string const& request)
{
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

// The site of most cases, by target.
struct Site {
    explicit Site(Client& client) : server(&client.loop, {})
    {
        server.route = [this](std::string const& request) { return answer(request); };
    }

    std::string url(std::string const& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    Response answer(std::string const& request)
    {
        std::string target = targetOf(request);
        target = target.substr(0, target.find('?'));
        if (target == "/three") return {response(200, "abc", {"Content-Type: text/plain"})};
        if (target == "/empty") return {response(200, "")};
        if (target == "/missing") return {response(404, "not here")};
        if (target == "/chunked")
            return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\n!!!\r\n0\r\n\r\n"};
        if (target == "/closing") return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", true};
        if (target == "/interim") return {"HTTP/1.1 100 Continue\r\n\r\n" + response(200, "final")};
        if (target == "/relative/moved") return {response(301, "", {"Location: ../three"})};
        if (target == "/slash") return {response(302, "", {"Location: /three"})};
        if (target == "/absolute") return {response(303, "", {"Location: " + url("/three")})};
        if (target == "/nolocation") return {response(302, "gone")};
        if (target == "/loop") return {response(301, "", {"Location: /loop"})};
        if (target == "/nowhere") return {response(301, "", {"Location: http://[zz]/"})};
        if (target == "/other-scheme") return {response(301, "", {"Location: ftp://127.0.0.1/file"})};
        if (target == "/garbage") return {"HTTP/1.1 2x0 OK\r\n\r\n"};
        if (target == "/cut") return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
        if (target == "/large") return {response(200, std::string(2000, 'x'))};
        if (target == "/large-streamed")
            return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2000, 'x'), true};
        if (target == "/huge-declared") return {"HTTP/1.1 200 OK\r\nContent-Length: 1125899906842624\r\n\r\nabc", true};
        if (target == "/stall") return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"};
        if (target == "/silent" || target == "/never") return {""};
        if (target == "/to-silent") return {response(301, "", {"Location: /never"})};
        if (target == "/post-307") return {response(307, "", {"Location: /echo"})};
        if (target == "/post-308") return {response(308, "", {"Location: /echo"})};
        if (target == "/post-303") return {response(303, "", {"Location: /echo"})};
        if (target == "/post-301") return {response(301, "", {"Location: /echo"})};
        if (target == "/echo" || target == "/form") return {response(200, methodOf(request) + " " + bodyOf(request))};
        return {response(500, "no such case")};
    }

    HttpServer server;
};

TEST(Download, Outcomes)
{
    Client client;
    client.context->maxBody(1000);
    Site site(client);
    struct Case {
        char const* path;
        unsigned long redirects;
        std::string outcome;
        std::string cause; // of a failure
    };
    std::vector<Case> const cases = {
        {"/three", 0, "file abc", ""},
        {"/empty", 0, "file ", ""},
        {"/chunked", 0, "file hello!!!", ""},
        {"/closing", 0, "file until the end", ""},
        // An interim response announces the final one.
        {"/interim", 0, "file final", ""},
        {"/missing", 10, "404 download failed", "HTTP status 404"},
        {"/relative/moved", 10, "file abc", ""},
        {"/slash", 10, "file abc", ""},
        {"/absolute", 10, "file abc", ""},
        {"/nolocation", 10, "302 download failed", "HTTP status 302"},
        // With no redirect allowed a redirect is a failure with its status.
        {"/slash", 0, "302 download failed", "too many redirects"},
        {"/loop", 3, "301 download failed", "too many redirects"},
        {"/other-scheme", 10, "0 Protocol not supported", "Protocol not supported"},
        {"/cut", 0, "0 connection lost", "connection lost"},
        // Bounds: a declared length, and the bytes that arrive.
        {"/large", 0, "200 response too large", "response too large"},
        {"/large-streamed", 0, "200 response too large", "response too large"},
    };
    std::vector<Result> results(cases.size());
    std::vector<Result const*> all;
    for (size_t i = 0; i < cases.size(); ++i) {
        client.context->download(Url(site.url(cases[i].path)), &results[i], cases[i].redirects);
        all.push_back(&results[i]);
    }
    ASSERT_TRUE(client.wait(all));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].outcome(), cases[i].outcome) << cases[i].path;
        EXPECT_EQ(results[i].reason, cases[i].cause) << cases[i].path;
        EXPECT_EQ(results[i].calls, 1) << cases[i].path;
    }
    size_t loops = 0;
    for (auto const& request : site.server.requests) loops += targetOf(request) == "/loop";
    EXPECT_EQ(loops, 4u) << "the first request and three redirects";
    // Nothing arrives twice.
    ASSERT_TRUE(runUntil(client.loop, [&] { return client.context->connections() == 0; }));
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i].calls, 1) << cases[i].path;
}

TEST(Download, MalformedResponsesAndLocations)
{
    Client client;
    Site site(client);
    Result garbage, nowhere;
    client.context->download(Url(site.url("/garbage")), &garbage, 0);
    client.context->download(Url(site.url("/nowhere")), &nowhere, 10);
    ASSERT_TRUE(client.wait({&garbage, &nowhere}));
    EXPECT_EQ(garbage.code, 0);
    EXPECT_EQ(garbage.message, "header parse failure: whitespace missing (HTTP/1.1 2x0 OK)");
    EXPECT_EQ(nowhere.code, 0);
    EXPECT_EQ(nowhere.message.rfind("header parse failure: ", 0), 0u) << nowhere.message;
}

// A response that cannot be read fails with the client's text, which shows
// the server's unprintable bytes as escapes, and a cause for the log, which
// shows every byte outside printable ASCII as "?" (a backslash is printable
// and stays one).
TEST(Download, CausesShowUnprintableBytesAsQuestionMarks)
{
    struct Case {
        char const* name;
        std::string answer;
        std::string message;
        std::string cause;
    };
    std::string const chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::vector<Case> const cases = {
        {"a header line with an escape sequence", "HTTP/1.1 200 OK\r\nBad\x1b[31mHeader\r\n\r\n",
         "header parse failure: colon is missing (HTTP/1.1 200 OK\\r\\nBad\\x1b[31mHeader)",
         "header parse failure: colon is missing (HTTP/1.1 200 OK??Bad?[31mHeader)"},
        {"a chunk size", chunked + "5\a\r\nhello\r\n0\r\n\r\n", "invalid chunk size: 5\\x07",
         "invalid chunk size: 5?"},
        {"a trailer field", chunked + "0\r\nX\xff\xfe\r\n\r\n", "invalid trailer field: X\\xff\\xfe",
         "invalid trailer field: X??"},
        {"what stands where a chunk's CR LF belongs", chunked + "5\r\nhello\x1b\\0\r\n\r\n",
         "expected chunk delimiter: \\x1b\\\\0\\r\\n\\r\\n", "expected chunk delimiter: ?\\0????"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        HttpServer server(&client.loop, {{c.answer}});
        Result result;
        client.context->download(Url(server.url("/x")), &result, 0);
        ASSERT_TRUE(client.wait(result));
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.reason, c.cause);
    }
}

// Memory for a body is taken as its bytes arrive, never from the length a
// server declares.
TEST(Download, ADeclaredLengthReservesNothing)
{
    Client client;
    client.context->maxBody(UINT64_MAX);
    Site site(client);
    Result result;
    client.context->download(Url(site.url("/huge-declared")), &result, 0);
    ASSERT_TRUE(client.wait(result));
    EXPECT_EQ(result.outcome(), "0 connection lost");
}

TEST(Download, TheRequest)
{
    Client client;
    client.context->headers().append("user-agent", 10, "glimmerant-test", 15);
    Site site(client);
    Result result;
    client.context->download(Url(site.url("/three?a=1&b=2#fragment")), &result, 0);
    ASSERT_TRUE(client.wait(result));
    ASSERT_EQ(site.server.requests.size(), 1u);
    EXPECT_EQ(site.server.requests[0], "GET /three?a=1&b=2 HTTP/1.1\r\n"
                                       "user-agent: glimmerant-test\r\n"
                                       "connection: keep-alive\r\n"
                                       "Host: 127.0.0.1:" + std::to_string(site.server.port()) + "\r\n\r\n");
    EXPECT_EQ(result.file.type(), "text/plain");
    EXPECT_EQ(result.file.name(), "three");
    EXPECT_EQ(std::string(result.file.data(), 0, result.file.data().find("\r\n")), "HTTP/1.1 200 Status");
}

TEST(Download, Posts)
{
    Client client;
    Site site(client);
    struct Case {
        char const* path;
        std::string outcome;
    };
    // 307 and 308 repeat the POST; other redirects continue as a GET.
    std::vector<Case> const cases = {
        {"/form", "file POST name=value&x=1"},
        {"/post-307", "file POST name=value&x=1"},
        {"/post-308", "file POST name=value&x=1"},
        {"/post-303", "file GET "},
        {"/post-301", "file GET "},
    };
    std::vector<Result> results(cases.size());
    std::vector<Result const*> all;
    for (size_t i = 0; i < cases.size(); ++i) {
        PostData data("application/x-www-form-urlencoded", std::string("name=value&x=1"));
        client.context->download(Url(site.url(cases[i].path)), std::move(data), &results[i], 10);
        all.push_back(&results[i]);
    }
    ASSERT_TRUE(client.wait(all));
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i].outcome(), cases[i].outcome) << cases[i].path;
    std::string form;
    for (auto const& request : site.server.requests) {
        if (targetOf(request) == "/form") form = request;
    }
    EXPECT_EQ(headerOf(form, "content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(headerOf(form, "content-length"), "14");
    EXPECT_EQ(bodyOf(form), "name=value&x=1");
}

TEST(Download, Aborted)
{
    // Before the connection exists, while waiting under the host's limit,
    // while the response is awaited, and after a redirect. The downloaders
    // outlive the clients, which cancel what is left when they go.
    Result first, second, waiting, redirected;
    Client client;
    Site site(client);
    client.context->download(Url(site.url("/silent")), &first, 0);
    client.context->download(Url(site.url("/silent")), &second, 0);
    Operation* queued = client.context->download(Url(site.url("/three")), &waiting, 0);
    EXPECT_EQ(client.context->queue(), 1u);
    queued->abort();
    EXPECT_EQ(client.context->queue(), 0u);
    Operation* early = client.context->download(Url("http://127.0.0.2:9/x"), &first, 0);
    early->abort();
    ASSERT_TRUE(runUntil(client.loop, [&] { return site.server.requests.size() == 2; }));

    Client other;
    Site elsewhere(other);
    Operation* chain = other.context->download(Url(elsewhere.url("/to-silent")), &redirected, 10);
    ASSERT_TRUE(runUntil(other.loop, [&] { return elsewhere.server.requests.size() == 2; }));
    chain->abort();
    // The request after the redirect goes with it; the redirect's own
    // connection closes.
    EXPECT_TRUE(runUntil(other.loop, [&] { return other.context->connections() == 0; }, 5.0));
    runUntil(client.loop, [] { return false; }, 0.2);
    for (Result const* result : {&first, &second, &waiting, &redirected}) EXPECT_EQ(result->calls, 0);
}

TEST(Download, TheConnectionTimeOutCoversTheWholeResponse)
{
    Client client;
    client.context->timeout(0.3);
    Site site(client);
    Result stalled, silent;
    client.context->download(Url(site.url("/stall")), &stalled, 0);
    client.context->download(Url(site.url("/silent")), &silent, 0);
    ASSERT_TRUE(client.wait({&stalled, &silent}));
    EXPECT_EQ(stalled.outcome(), "0 timeout");
    EXPECT_EQ(silent.outcome(), "0 timeout");
    EXPECT_EQ(stalled.reason, "time-out after 0.3 s");
    EXPECT_EQ(silent.reason, "time-out after 0.3 s");
}

// A server on a thread of its own, so that it answers while the client's
// loop is blocked: it accepts one connection, reads the request head (and
// sets `requested`), waits for `go`, and answers in one of the ways below;
// `answered` is set once its first bytes have gone out (for the silent one,
// once it would have answered).
class ThreadedPeer {
public:
    enum class Way { whole, half, silent, endless };

    explicit ThreadedPeer(Way way) : _way(way)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(_listener, 4), 0);
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }

    ~ThreadedPeer()
    {
        _stop = true;
        ::shutdown(_listener, SHUT_RDWR);
        if (_connection >= 0) ::shutdown(_connection, SHUT_RDWR);
        _thread.join();
        if (_connection >= 0) ::close(_connection);
        ::close(_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/picture.png"; }

    std::atomic<bool> requested{false};
    std::atomic<bool> go{false};
    std::atomic<bool> answered{false};

private:
    void serve()
    {
        int const fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        _connection = fd;
        std::string request;
        char piece[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t const got = ::recv(fd, piece, sizeof piece, 0);
            if (got <= 0) return;
            request.append(piece, static_cast<size_t>(got));
        }
        requested = true;
        while (!go && !_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        switch (_way) {
        case Way::whole: put(fd, response(200, "picture")); break;
        case Way::half: put(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npic"); break;
        case Way::silent: break;
        case Way::endless:
            // A chunked body of one-byte chunks that never ends, as fast as
            // the client takes it.
            put(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            answered = true;
            {
                std::string chunks;
                for (int i = 0; i < 4096; ++i) chunks += "1\r\nx\r\n";
                while (!_stop && put(fd, chunks)) {
                }
            }
            return;
        }
        answered = true;
        // Until the client closes.
        while (!_stop && ::recv(fd, piece, sizeof piece, 0) > 0) {
        }
    }

    static bool put(int fd, std::string const& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t const sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            at += static_cast<size_t>(sent);
        }
        return true;
    }

    Way _way;
    int _listener = -1;
    std::atomic<int> _connection{-1};
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Keeps the client's loop busy, as a long build does: once the request is
// out, one turn of the loop blocks, lets the server answer meanwhile, and
// lasts until the download's time-out is over, so that the time-out and
// the server's bytes are due together on the next turn.
class BusyLoop : public Quillmere::Event::TimerHandler {
public:
    BusyLoop(Quillmere::Event::Loop& loop, ThreadedPeer& peer, double until)
        : _timer(this, 0.001, 0.001), _peer(peer), _until(until)
    {
        _timer.start(loop.loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        if (!_peer.requested) return;
        _timer.stop();
        _peer.go = true;
        while (!_peer.answered || ev_time() < _until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        blocked = true;
    }

    bool blocked = false;

private:
    Quillmere::Event::TimerWatcher _timer;
    ThreadedPeer& _peer;
    double _until;
};

// The time-out measures the server, not the client's loop: when the loop
// was kept busy past a download's time-out, what the server sent meanwhile
// is read before the download fails for time. A server that answered at
// once is heard; one that sent nothing, half an answer, or an answer that
// never ends (more bytes than the busy time let in) still times out.
TEST(Download, ATimeOutReadsWhatTheServerSentFirst)
{
    struct Case {
        char const* name;
        ThreadedPeer::Way way;
        bool busy;
        std::string outcome;
        std::string cause;
    };
    std::vector<Case> const cases = {
        {"answered at once, the loop busy", ThreadedPeer::Way::whole, true, "file picture", ""},
        {"silent, the loop busy", ThreadedPeer::Way::silent, true, "0 timeout", "time-out after 0.5 s"},
        {"silent, the loop free", ThreadedPeer::Way::silent, false, "0 timeout", "time-out after 0.5 s"},
        {"half an answer, the loop busy", ThreadedPeer::Way::half, true, "0 timeout", "time-out after 0.5 s"},
        {"an answer without end, the loop busy", ThreadedPeer::Way::endless, true, "0 timeout",
         "time-out after 0.5 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.context->timeout(0.5);
        ThreadedPeer peer(c.way);
        // Past the time-out of a connection made now, however the machine
        // is loaded: the busy turn only ever lasts longer.
        double const until = ev_time() + 0.5 + 0.1;
        std::unique_ptr<BusyLoop> busy;
        if (c.busy) busy = std::make_unique<BusyLoop>(client.loop, peer, until);
        else peer.go = true;
        Result result;
        client.context->download(Url(peer.url()), &result, 0);
        ASSERT_TRUE(client.wait(result));
        if (busy) {
            EXPECT_TRUE(busy->blocked);
        }
        EXPECT_EQ(result.outcome(), c.outcome);
        EXPECT_EQ(result.reason, c.cause);
    }
}

#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

// Keeps every turn of the client's loop busy, as builds and large pictures
// do: a timer due at every turn whose call takes two milliseconds, so that
// the loop always has something pending and never an idle turn. It stops
// itself after `most` turns.
class BusyTurns : public Quillmere::Event::TimerHandler {
public:
    BusyTurns(Quillmere::Event::Loop& loop, int most) : _timer(this, 0.0, 0.001), _most(most)
    {
        _timer.start(loop.loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        if (++turns >= _most) return _timer.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    bool busy() const { return _timer.running(); }

    int turns = 0;

private:
    Quillmere::Event::TimerWatcher _timer;
    int _most;
};

// A response without end from another server, read and dropped on a
// connection without time-out: the loop has socket work at every turn, as
// it has while large pictures arrive.
struct Stream : Quillmere::Browse::Handler {
    uint64_t received = 0;
    bool ended = false;

    void onAvailable(Quillmere::Browse::Connection* connection) override
    {
        connection->expire(0);
        connection->request("GET", "/", 1);
        connection->emptyline();
    }
    void onReceived(Quillmere::Browse::Connection*, char const*, unsigned long size) override { received += size; }
    void onHeader(Quillmere::Browse::Connection*, Quillmere::Browse::Header const&) override {}
    void onFailed(char const*) override { ended = true; }
    void onExpired(Quillmere::Browse::Connection*) override { ended = true; }
    void onCompleted(Quillmere::Browse::Connection*) override { ended = true; }
    void onLost(Quillmere::Browse::Connection*) override { ended = true; }
    void onClosed(Quillmere::Browse::Connection*) override { ended = true; }
    void onAborted() override { ended = true; }
};

// The tests' HTTP server (plain or TLS) on a loop and thread of its own,
// which the client's loop can wait for: gate() makes every turn of that
// loop begin (before any of its timers is called) by waiting until the
// server has dealt with everything the client had sent by then, so that
// the server takes no time at all as the client counts it, however the
// machine shares its processors. What a loopback socket sends is in its
// peer's queue when the send returns, so a turn of the server's loop that
// begins (polls) after the wait began sees it: the wait asks for such a
// turn (an async wake-up) and waits for its end, and again until a turn
// finds nothing to do but the wake-up (a connection accepted in one turn
// is read in the next). Stops its loop and joins its thread when
// destroyed; not copyable.
class GatedServer {
public:
    GatedServer(std::function<Response(std::string const&)> route, Quillmere::OpenSSL::SslContext const* tls)
    {
        std::promise<void> started;
        auto ready = started.get_future();
        _thread = std::thread([&] {
            Quillmere::Event::ThreadLoop loop;
            HttpServer server(&loop, {});
            server.route = route;
            server.tls = tls;
            _server = &server;
            _loop = loop.loop();
            _port = server.port();
            ev_async_init(&_wake, &GatedServer::woken);
            _wake.data = this;
            ev_async_start(_loop, &_wake);
            // Called first in every turn, before the calls it counts.
            ev_check_init(&_check, &GatedServer::checked);
            ev_set_priority(&_check, EV_MAXPRI);
            _check.data = this;
            ev_check_start(_loop, &_check);
            ev_prepare_init(&_prepare, &GatedServer::prepared);
            _prepare.data = this;
            ev_prepare_start(_loop, &_prepare);
            started.set_value();
            while (!_stop) ev_run(_loop, EVRUN_ONCE);
            ev_prepare_stop(_loop, &_prepare);
            ev_check_stop(_loop, &_check);
            ev_async_stop(_loop, &_wake);
        });
        ready.get();
    }

    GatedServer(GatedServer const&) = delete;
    GatedServer& operator=(GatedServer const&) = delete;

    ~GatedServer()
    {
        if (_client != nullptr) {
            ev_ref(_client);
            ev_check_stop(_client, &_gate);
        }
        _stop = true;
        ev_async_send(_loop, &_wake);
        _thread.join();
    }

    uint16_t port() const { return _port; }

    // Connections accepted so far; exact whenever the client's loop runs
    // under the gate.
    size_t connections() const { return _connections; }

    // From now on every turn of `loop` waits for the server first (see
    // above). REQUIRES: `loop` outlives the server; its thread.
    void gate(Quillmere::Event::Loop& loop)
    {
        _client = loop.loop();
        ev_check_init(&_gate, &GatedServer::gated);
        ev_set_priority(&_gate, EV_MAXPRI);
        _gate.data = this;
        ev_check_start(_client, &_gate);
        ev_unref(_client); // the gate keeps no loop running
    }

private:
    // The client's turn begins: the server settles first.
    static void gated(struct ev_loop*, ev_check* check, int)
    {
        auto* self = static_cast<GatedServer*>(check->data);
        while (!self->settle()) {
        }
    }

    // Asks for a turn of the server's loop that polls after this call and
    // waits for its end: whether it had nothing to do but the wake-up. A
    // server that does not come round in a minute fails the test, which
    // then goes on ungated rather than hang.
    bool settle()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        uint64_t const asked = ++_asked;
        ev_async_send(_loop, &_wake);
        if (_settled.wait_for(lock, std::chrono::seconds(60), [&] { return _done >= asked; })) return _idle;
        ADD_FAILURE() << "the server's loop did not come round";
        ev_ref(_client);
        ev_check_stop(_client, &_gate);
        _client = nullptr;
        return true;
    }

    // Before the server's poll: the turn that ends covered what was asked
    // before it began; the next one covers what has been asked by now.
    static void prepared(struct ev_loop* loop, ev_prepare* prepare, int)
    {
        auto* self = static_cast<GatedServer*>(prepare->data);
        self->_connections = self->_server->connections();
        std::lock_guard<std::mutex> lock(self->_mutex);
        if (self->_covered > self->_done) {
            self->_done = self->_covered;
            self->_idle = self->_pending <= (self->_woken ? 1 : 0);
            self->_settled.notify_all();
        }
        self->_covered = self->_asked;
        self->_woken = false;
        // A turn is owed: the poll must not wait for something to happen.
        if (self->_covered > self->_done) ev_async_send(loop, &self->_wake);
    }

    // After the poll, before the turn's calls: how many there are (the
    // wake-up's own among them when it came in this turn).
    static void checked(struct ev_loop* loop, ev_check* check, int)
    {
        auto* self = static_cast<GatedServer*>(check->data);
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_pending = ev_pending_count(loop);
    }

    static void woken(struct ev_loop*, ev_async* wake, int)
    {
        auto* self = static_cast<GatedServer*>(wake->data);
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_woken = true;
    }

    std::thread _thread;
    HttpServer* _server = nullptr; // the server thread's, from start to join
    struct ev_loop* _loop = nullptr;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<size_t> _connections{0};
    ev_async _wake;
    ev_check _check;
    ev_prepare _prepare;
    // The client's gate.
    struct ev_loop* _client = nullptr;
    ev_check _gate;
    // Under the mutex: the turns asked for, those the current turn of the
    // server covers, those done, and what the current turn holds.
    std::mutex _mutex;
    std::condition_variable _settled;
    uint64_t _asked = 0;
    uint64_t _covered = 0;
    uint64_t _done = 0;
    unsigned _pending = 0;
    bool _woken = false;
    bool _idle = false;
};

// A download's time-out measures its server. Time it spends inside the
// client (its connect done but not yet heard, its kept connection handed
// over but its request not yet written, a loop busy at every turn or
// reading another server's bytes) is not the server's: a healthy picture
// from an idle server never fails for time then, and it comes while the
// loop is still busy. A server that never answers the connect, or never
// answers the request, still runs out of time.
TEST(Download, TimeSpentInsideTheClientIsNotTheServers)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    enum class Busy { blocked, turns, stream };
    struct Case {
        char const* name;
        Busy busy;
        bool kept; // a first download leaves a kept connection
        bool tls;
        char const* path;
        std::string outcome;
        std::string cause;
    };
    std::vector<Case> const cases = {
        {"a new connection, the loop blocked while it connects", Busy::blocked, false, false, "/picture",
         "file picture", ""},
        {"a new TLS connection, the loop blocked while it connects", Busy::blocked, false, true, "/picture",
         "file picture", ""},
        {"a kept connection, the loop blocked before the request is out", Busy::blocked, true, false, "/picture",
         "file picture", ""},
        {"a kept connection, every turn of the loop busy", Busy::turns, true, false, "/picture", "file picture", ""},
        {"a kept connection, another server's bytes at every turn", Busy::stream, true, false, "/picture",
         "file picture", ""},
        {"a new connection to a silent server, the loop blocked while it connects", Busy::blocked, false, false,
         "/silent", "0 timeout", "time-out after 0.5 s"},
        {"a kept connection to a silent server, every turn of the loop busy", Busy::turns, true, false, "/silent",
         "0 timeout", "time-out after 0.5 s"},
        {"a server that never answers the connect, the loop blocked", Busy::blocked, false, false, nullptr,
         "0 timeout", "connect time-out after 0.5 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Quillmere::OpenSSL::SslContext tls(files.server.certificate.c_str(), files.server.key.c_str());
        Stream stream; // outlives the client, which may still hold its connection
        Client client;
        ASSERT_EQ(client.context->context().set_CAfile(files.ca.c_str()), 1);
        client.context->timeout(0.5);
        auto const route = [](std::string const& request) {
            std::string const target = targetOf(request);
            if (target == "/silent") return Response{""};
            return Response{response(200, target.substr(1))};
        };
        // The server answers on a thread of its own, and the client's loop
        // waits for it at every turn: the only time that passes between a
        // request and its answer is the client's.
        GatedServer server(route, c.tls ? &tls : nullptr);
        server.gate(client.loop);
        std::string const origin =
            (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port());
        if (c.kept) {
            Result first;
            client.context->download(Url(origin + "/first"), &first, 0);
            ASSERT_TRUE(client.wait(first));
            ASSERT_EQ(first.outcome(), "file first");
        }
        TestSupport::FullListener full;
        std::string const url =
            c.path != nullptr ? origin + c.path : "http://127.0.0.1:" + std::to_string(full.port()) + "/picture";

        // Far more turns than the time-out lasts: two milliseconds each.
        BusyTurns* turns = nullptr;
        std::unique_ptr<BusyTurns> keeper;
        if (c.busy == Busy::turns) {
            keeper = std::make_unique<BusyTurns>(client.loop, 2000);
            turns = keeper.get();
        }
        std::unique_ptr<ThreadedPeer> endless;
        if (c.busy == Busy::stream) {
            endless = std::make_unique<ThreadedPeer>(ThreadedPeer::Way::endless);
            endless->go = true;
            client.context->connect(Url(endless->url()), &stream, false);
            ASSERT_TRUE(runUntil(client.loop, [&] { return stream.received > 0 || stream.ended; }));
            ASSERT_FALSE(stream.ended);
        }

        Result result;
        bool busyStill = false;
        result.then = [&] { busyStill = turns != nullptr ? turns->busy() : !stream.ended; };
        client.context->download(Url(url), &result, 0);
        // One long turn, as a build makes: the time-out just started is due
        // when the loop looks again, beside what the server did meanwhile.
        if (c.busy == Busy::blocked) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_TRUE(client.wait(result));
        EXPECT_EQ(result.outcome(), c.outcome);
        EXPECT_EQ(result.reason, c.cause);
        if (c.busy != Busy::blocked && c.outcome == "file picture") {
            EXPECT_TRUE(busyStill) << "the picture waited for the loop to be idle";
        }
        if (c.kept) {
            EXPECT_EQ(server.connections(), 1u);
        }
    }
}

// A connect that fails ends the download with the client's text, and a
// cause that says what happened. A client bound to 127.0.0.1: a port nobody
// listens on refuses; a server whose backlog is full drops the SYN, so the
// connection's time-out passes while connecting; an IPv6 address cannot be
// reached from an IPv4 one, which the system says at once.
TEST(Download, ConnectsThatFail)
{
    Client client;
    Context context(&client.loop, DNS::Ip("127.0.0.1"), client.resolver, nullptr);
    context.timeout(0.3);
    TestSupport::FullListener full;
    struct Case {
        std::string url;
        std::string outcome;
        std::string cause;
    };
    std::vector<Case> const cases = {
        {"http://127.0.0.1:" + std::to_string(freePort()) + "/x", "0 Connect failure", "connection refused"},
        {"http://127.0.0.1:" + std::to_string(full.port()) + "/x", "0 timeout", "connect time-out after 0.3 s"},
        {"http://[::1]:" + std::to_string(freePort()) + "/x", "0 failed to connect",
         "Connect failure: Address family not supported by protocol"},
    };
    std::vector<Result> results(cases.size());
    std::vector<Result const*> all;
    for (size_t i = 0; i < cases.size(); ++i) {
        context.download(Url(cases[i].url), &results[i], 0);
        all.push_back(&results[i]);
    }
    ASSERT_TRUE(client.wait(all));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].outcome(), cases[i].outcome) << cases[i].url;
        EXPECT_EQ(results[i].reason, cases[i].cause) << cases[i].url;
    }
}

// The unspecified addresses 0.0.0.0 and :: lead to this machine; a download
// never connects to them, whether a URL names them or a redirect does, with
// empty lists as with a deny list that leaves them out. Listeners on the
// wildcard addresses (which take what goes to 0.0.0.0 and ::) see nothing.
TEST(Download, NeverConnectsToAnUnspecifiedAddress)
{
    Client client;
    HttpServer four(&client.loop, {}, Feed::whole, false, DNS::Ip("0.0.0.0"));
    HttpServer six(&client.loop, {}, Feed::whole, false, DNS::Ip("::"));
    for (HttpServer* server : {&four, &six}) {
        server->route = [](std::string const&) { return Response{response(200, "this machine")}; };
    }
    std::string const port4 = std::to_string(four.port());
    std::string const port6 = std::to_string(six.port());
    std::vector<std::string> const targets = {
        "http://0.0.0.0:" + port4 + "/x",
        "http://[::]:" + port6 + "/x",
        "http://[::ffff:0.0.0.0]:" + port4 + "/x",
        "http://[0:0:0:0:0:0:0:0]:" + port6 + "/x",
    };
    Site site(client);
    site.server.route = [&](std::string const& request) {
        size_t index = std::stoul(targetOf(request).substr(1));
        return Response{response(302, "", {"Location: " + targets.at(index)})};
    };

    // The listeners do take what is sent to this machine otherwise.
    Result reachable4, reachable6;
    client.context->download(Url("http://127.0.0.1:" + port4 + "/x"), &reachable4, 0);
    client.context->download(Url("http://[::1]:" + port6 + "/x"), &reachable6, 0);
    ASSERT_TRUE(client.wait({&reachable4, &reachable6}));
    ASSERT_EQ(reachable4.outcome(), "file this machine");
    ASSERT_EQ(reachable6.outcome(), "file this machine");
    size_t const before = four.connections() + six.connections();

    // The example configuration's deny list, which names 0.0.0.0/8 but not ::.
    std::string const deny = "127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,100.64.0.0/10,169.254.0.0/16,"
                             "0.0.0.0/8,::1/128,fc00::/7,fe80::/10";
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "example deny list" : "empty lists");
        client.context->blacklist() = listed ? IpAddresses(deny.data(), deny.size()) : IpAddresses();
        // The site that redirects lives on 127.0.0.1.
        if (listed) client.context->whitelist().add(IpAddresses("127.0.0.1", 9));
        std::vector<Result> direct(targets.size()), redirected(targets.size());
        std::vector<Result const*> all;
        for (size_t i = 0; i < targets.size(); ++i) {
            client.context->download(Url(targets[i]), &direct[i], 10);
            client.context->download(Url(site.url("/" + std::to_string(i))), &redirected[i], 10);
            all.push_back(&direct[i]);
            all.push_back(&redirected[i]);
        }
        ASSERT_TRUE(client.wait(all));
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(direct[i].outcome(), "0 IP blacklisted") << targets[i];
            EXPECT_EQ(redirected[i].outcome(), "0 IP blacklisted") << "redirect to " << targets[i];
        }
    }
    EXPECT_EQ(four.connections() + six.connections(), before);
    EXPECT_EQ(site.server.requests.size(), 2 * targets.size());
}

TEST(Download, Https)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    Quillmere::OpenSSL::SslContext tls(files.server.certificate.c_str(), files.server.key.c_str());
    Client client;
    ASSERT_EQ(client.context->context().set_CAfile(files.ca.c_str()), 1);
    Site plain(client);
    HttpServer secure(&client.loop, {});
    secure.tls = &tls;
    std::string origin = "https://127.0.0.1:" + std::to_string(secure.port());
    secure.route = [&](std::string const& request) {
        std::string target = targetOf(request);
        if (target == "/down") return Response{response(302, "", {"Location: " + plain.url("/three")})};
        if (target == "/across") return Response{response(302, "", {"Location: " + origin + "/file"})};
        return Response{response(200, "secret")};
    };
    Result direct, across, down;
    client.context->download(Url(origin + "/file"), &direct, 10);
    client.context->download(Url(origin + "/across"), &across, 10);
    client.context->download(Url(origin + "/down"), &down, 10);
    ASSERT_TRUE(client.wait({&direct, &across, &down}));
    EXPECT_EQ(direct.outcome(), "file secret");
    EXPECT_EQ(across.outcome(), "file secret");
    EXPECT_EQ(down.outcome(), "302 redirect from https to http refused");
    EXPECT_TRUE(plain.server.requests.empty());
}

// An HTTPS server whose handshake does not come about fails the download
// with the text of every failed handshake, whether it closes the
// connection or accepts it and never answers the client hello until the
// time-out (0.3 s from the connect) has passed; the cause tells which. (The
// server that closes has all the time it needs: its close comes in the
// library's words, an end of stream or a reset as the close meets the
// client hello.)
TEST(Download, AHandshakeThatEndsOrTimesOutFailsAsAHandshake)
{
    struct Case {
        char const* name;
        std::vector<Testing::ScriptedPeer::Step> script;
        bool close;
        double timeout;
        std::string cause; // empty: the library's reason, whichever it is
    };
    std::vector<Case> const cases = {
        {"the server closes during the handshake", {}, true, 30.0, ""},
        {"the server never answers the client hello", {{1u << 30, ""}}, false, 0.3,
         "Failed during ssl handshake: time-out after 0.3 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.context->timeout(c.timeout);
        Testing::ScriptedPeer peer(&client.loop, c.script, c.close);
        Result result;
        client.context->download(Url("https://127.0.0.1:" + std::to_string(peer.port()) + "/x"), &result, 0);
        ASSERT_TRUE(client.wait(result, 60.0));
        EXPECT_EQ(result.outcome(), "0 Failed during ssl handshake");
        if (!c.cause.empty()) {
            EXPECT_EQ(result.reason, c.cause);
        } else {
            EXPECT_EQ(result.reason.rfind("Failed during ssl handshake: ", 0), 0u) << result.reason;
            EXPECT_EQ(result.reason.find("time-out"), std::string::npos) << result.reason;
        }
    }
}

} // namespace
