// SOCKS5 and HTTP CONNECT handshakes against scripted proxies on 127.0.0.1:
// the bytes each handshake sends, its outcome for each kind of answer
// (whole, trickled byte by byte, refused, cut off), and the tunnel bytes
// behind an answer, which must reach the socket's previous handler.

#include "network/httpproxyhandshake.h"
#include "network/sockshandshake.h"

#include "dnslib/ip.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"
#include "testloop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::HttpProxyHandler;
using Quillmere::Network::HttpProxyHandshake;
using Quillmere::Network::HttpProxyReply;
using Quillmere::Network::SocketAddress;
using Quillmere::Network::SocksHandler;
using Quillmere::Network::SocksHandshake;
using Quillmere::Network::SocksReply;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpHandshake;
using Quillmere::Network::TcpSocket;

namespace {

using Log = std::vector<std::string>;

// Each value is narrowed to one char, so values above 127 such as 0xFF or 0xBB keep their bit
// pattern, and zero bytes are kept because the string grows by single characters instead of being
// built from a C string.
std::string bytes(std::initializer_list<int> list)
{
    std::string result;
    for (int b : list) result += static_cast<char>(b);
    return result;
}

// One step of a proxy's script: wait for `expect` bytes, answer with `reply`
// (whole, or one byte per loop turn), then close or go on.
struct Step {
    // Only the number of bytes in `expect` decides when the step is taken. A mismatch in content
    // does not stop the script; it shows up later, when the test compares `received` with what
    // should have been sent.
    std::string expect;
    std::string reply;
    bool trickle = false;
    bool close = false;
};

// A proxy on 127.0.0.1 that accepts one connection and follows its script.
// What it received for each step is kept for comparison.
class ScriptedProxy : public TcpHandler {
public:
    // Port 0 lets the system choose a free port. It is read back from the listening socket, so
    // `port` is valid as soon as the constructor returns and a client can be pointed at it before
    // the loop runs.
    ScriptedProxy(ThreadLoop* loop, std::vector<Step> script)
        : listener(loop, this), _loop(loop), _script(std::move(script))
    {
        EXPECT_TRUE(listener.listen(DNS::Ip("127.0.0.1"), 0, false));
        port = SocketAddress(&listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        // The accepted socket is built from the listening one, so the listener may be closed only
        // after this. Closing it limits the proxy to a single connection.
        _socket = std::make_unique<TcpSocket>(listening->loop(), listening, this);
        // Without this the kernel may gather small writes into one segment, and a trickled reply
        // would no longer reach the client in single bytes.
        _socket->setNodelay(true);
        listener.close();
    }

    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        // One call can serve several steps if their bytes are already in the buffer, and one step
        // may need several calls. Returning early leaves the partial bytes in the buffer to be
        // counted again with those that follow.
        while (_step < _script.size()) {
            Step const& step = _script[_step];
            if (buffer->size() < step.expect.size()) return;
            std::string got(step.expect.size(), '\0');
            buffer->copyto(got.data(), 0, got.size());
            // Only the bytes of this step are removed. Anything the client sent beyond them stays
            // for the next step.
            buffer->shrink(got.size());
            received.push_back(got);
            // The step is counted before it is answered, so that later data is matched against the
            // next one. The reference stays valid because the script is not changed after
            // construction.
            ++_step;
            answer(socket, step);
        }
        // Once the script is done, or if it was empty from the start, further input is dropped
        // unrecorded.
        buffer->shrink(buffer->size());
    }

    void onLost(TcpSocket*) override {}
    void onClosed(TcpSocket*) override {}

    TcpSocket listener;
    uint16_t port = 0;
    std::vector<std::string> received;

private:
    void answer(TcpSocket* socket, Step const& step)
    {
        // An untrickled step is finished within this call. An empty reply writes nothing, which is
        // how a script closes the connection without having answered.
        if (!step.trickle) {
            if (!step.reply.empty()) socket->write(step.reply.data(), step.reply.size(), true);
            if (step.close) socket->close();
            return;
        }
        // The position lives behind a shared pointer because the lambda captures by value and
        // cannot change its own copies. The step is copied into the lambda too.
        auto at = std::make_shared<size_t>(0);
        // Each tick writes one byte and asks for another tick while bytes remain. For a reply of 3
        // bytes the first two ticks return true; the third writes the last byte, closes if the
        // step says so, and returns false. The proxy has one ticker, so starting a second trickled
        // step would replace the first.
        _ticker = std::make_unique<Testing::Ticker>(*_loop, 0.001, [socket, step, at] {
            if (*at < step.reply.size()) socket->write(step.reply.data() + (*at)++, 1, true);
            if (*at < step.reply.size()) return true;
            if (step.close) socket->close();
            return false;
        });
    }

    ThreadLoop* _loop;
    std::vector<Step> _script;
    size_t _step = 0;
    std::unique_ptr<TcpSocket> _socket;
    std::unique_ptr<Testing::Ticker> _ticker;
};

// What the handshake's handler saw, and the state of the handshake then.
struct Outcome {
    Log log;
    std::string error; // "(null)" for none
    // The starting values of `method` and `code` are ones that no case expects, -1 being a real
    // result for `method` when the proxy never chose one. A failure report that left them unset
    // would therefore be noticed.
    int method = -2;
    bool complete = false;
    std::string reply;
    int code = -1;
    bool handedBack = false;
};

// The client: the socket's own handler (the "previous" one), which starts
// the handshake when connected and receives the tunnel bytes afterwards;
// and the handshake's handler, which destroys the handshake inside its
// report and closes the connection when the tunnel is not used.
class Client : public TcpHandler, public SocksHandler, public HttpProxyHandler {
public:
    enum Kind { socks, http };

    // `tunnel` is the number of tunnel bytes to wait for before closing; 0 means the connection is
    // closed inside the success report. `closeEarly` closes the socket right after the handshake
    // has been started.
    Client(ThreadLoop* loop, uint16_t port, Kind kind, DNS::Ip target, unsigned long targetport, size_t tunnel,
           bool closeEarly = false)
        : socket(loop, this), _kind(kind), _target(target), _targetport(targetport), _tunnel(tunnel),
          _closeEarly(closeEarly)
    {
        EXPECT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), port, 10.0));
    }

    void onConnected(TcpSocket* on) override
    {
        if (_kind == socks) handshake = std::make_unique<SocksHandshake>(on, _target, _targetport, this);
        else handshake = std::make_unique<HttpProxyHandshake>(on, _target, _targetport, this);
        // Constructing the handshake must have replaced the socket's handler, otherwise the
        // proxy's answer would arrive in onData() below as if it were tunnel data. The cast picks
        // the TcpHandler part of this object, which has three base classes.
        EXPECT_NE(on->handler(), static_cast<TcpHandler*>(this));
        // The handshake is the socket's handler at this point, so it is the one to learn of the
        // close and to turn it into a failure report.
        if (_closeEarly) on->close();
    }

    void onData(TcpSocket* on, Buffer* buffer) override
    {
        // "data" is logged for the first piece only, so the expected log does not depend on how
        // many pieces the tunnel bytes arrive in.
        if (tunnel.empty()) outcome.log.push_back("data");
        std::string got(buffer->size(), '\0');
        buffer->copyto(got.data(), 0, 0);
        buffer->shrink(got.size());
        tunnel += got;
        // Closing from this side ends a successful case, which is why those logs finish with
        // "closed" and not "lost".
        if (tunnel.size() >= _tunnel) on->close();
    }

    // The two entries tell who ended the connection: "lost" is expected where the proxy closed it,
    // "closed" where this side did. Both arrive here only if the handshake has given the socket
    // back.
    void onLost(TcpSocket*) override { outcome.log.push_back("lost"); }
    void onClosed(TcpSocket*) override { outcome.log.push_back("closed"); }

    void onCompleted(SocksHandshake* h, SocksReply const& reply) override
    {
        completed(h, std::string(reinterpret_cast<char const*>(reply.data()), reply.size()));
    }
    // Everything of interest is read from the handshake before failed() is called, because
    // failed() destroys it.
    void onFailed(SocksHandshake* h) override
    {
        outcome.method = h->method();
        outcome.complete = h->complete();
        outcome.code = h->reply().code();
        outcome.reply = std::string(reinterpret_cast<char const*>(h->reply().data()), h->reply().size());
        failed(h);
    }
    void onCompleted(HttpProxyHandshake* h, HttpProxyReply const& reply) override { completed(h, reply); }
    void onFailed(HttpProxyHandshake* h) override
    {
        outcome.complete = h->complete();
        outcome.code = h->status();
        outcome.reply = h->reply();
        failed(h);
    }

    TcpSocket socket;
    std::unique_ptr<TcpHandshake> handshake;
    Outcome outcome;
    std::string tunnel;

private:
    // The reply is taken by value, so the text kept in the outcome does not depend on the
    // handshake destroyed below.
    void completed(TcpHandshake* h, std::string reply)
    {
        EXPECT_EQ(h, handshake.get());
        outcome.log.push_back("completed");
        outcome.reply = std::move(reply);
        // This is checked before the handshake is destroyed: the previous handler must be back in
        // place when the report is made, not merely once the destructor has run.
        outcome.handedBack = socket.handler() == static_cast<TcpHandler*>(this);
        handshake.reset();
        // With no tunnel bytes to wait for, onData() would never get the chance to close the
        // connection.
        if (_tunnel == 0) socket.close();
    }

    void failed(TcpHandshake* h)
    {
        EXPECT_EQ(h, handshake.get());
        outcome.log.push_back("failed");
        // error() may be null, as for a refusal by the proxy, and a std::string must not be built
        // from a null pointer.
        outcome.error = h->error() ? h->error() : "(null)";
        outcome.handedBack = socket.handler() == static_cast<TcpHandler*>(this);
        // The handshake goes first and the close second, so the close is reported to this object
        // alone and "closed" follows "failed" in the log.
        handshake.reset();
        socket.close();
    }

    Kind _kind;
    DNS::Ip _target;
    unsigned long _targetport;
    size_t _tunnel;
    bool _closeEarly;
};

// This opens the SOCKS exchange whatever the target is; the target's address appears only in the
// request that follows the proxy's answer.
std::string const greeting = bytes({5, 1, 0});
// CONNECT to 192.0.2.1 port 443.
std::string const request4 = bytes({5, 1, 0, 1, 192, 0, 2, 1, 0x01, 0xBB});
// A success reply bound to 10.0.0.1 port 8080.
std::string const bound4 = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90});

TEST(SocksHandshake, Exchanges)
{
    // The bound address is 16 bytes, 15 zeros and a 1, followed by port 0x0050, which is 80. With
    // the 4 bytes in front the reply is 22 bytes long, and whatever follows belongs to the tunnel.
    std::string const bound6 = bytes({5, 0, 0, 4}) + std::string(15, '\0') + bytes({1, 0x00, 0x50});
    // The length byte 200 is above 127, so code that read it as a signed char would get -56. The
    // whole reply is 5 + 200 + 2 = 207 bytes.
    std::string const name = bytes({5, 0, 0, 3, 200}) + std::string(200, 'n') + bytes({0x00, 0x50});
    // `error`, `method`, `complete` and `code` are compared only when the expected log starts with
    // "failed". A refusal by the proxy leaves the error null and is told by `method` or `code`,
    // while a broken protocol or a lost connection has a text. `complete` says whether a whole
    // reply came in, so it is true even for a refused connection, and false when an unknown
    // address type ends the exchange after 5 bytes.
    struct Case {
        char const* name;
        DNS::Ip target;
        unsigned long port;
        std::vector<Step> script;
        std::vector<std::string> sent;
        Log log;
        std::string error;
        int method;
        bool complete;
        int code;
        std::string reply;
        std::string tunnel;
    } const cases[] = {
        {"IPv4 target, tunnel bytes behind the reply", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, bound4 + "tunnel"}}, {greeting, request4},
         {"completed", "data", "closed"}, "", 0, true, 0, bound4, "tunnel"},
        {"IPv6 target, reply one byte at a time", DNS::Ip("2001:db8::1"), 80,
         {{greeting, bytes({5, 0})},
          {bytes({5, 1, 0, 4, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50}),
           bound6 + "tail", true}},
         {greeting, bytes({5, 1, 0, 4, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50})},
         {"completed", "data", "closed"}, "", 0, true, 0, bound6, "tail"},
        {"domain name of 200 bytes in the reply", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, name + "x"}}, {greeting, request4}, {"completed", "data", "closed"},
         "", 0, true, 0, name, "x"},
        {"no acceptable method", DNS::Ip("192.0.2.1"), 443, {{greeting, bytes({5, 0xFF})}}, {greeting},
         {"failed", "closed"}, "(null)", 255, false, 0, "", ""},
        {"a method we cannot speak", DNS::Ip("192.0.2.1"), 443, {{greeting, bytes({5, 2})}}, {greeting},
         {"failed", "closed"}, "(null)", 2, false, 0, "", ""},
        {"not SOCKS 5", DNS::Ip("192.0.2.1"), 443, {{greeting, bytes({4, 0})}}, {greeting}, {"failed", "closed"},
         "unknown SOCKS protocol version", 0, false, 0, "", ""},
        {"unknown address type fails at once", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, bytes({5, 0, 0, 9, 1})}}, {greeting, request4},
         {"failed", "closed"}, "unknown SOCKS address type", 0, false, 0, "", ""},
        {"connection refused", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}, {greeting, request4},
         {"failed", "closed"}, "(null)", 0, true, 5, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        {"reply of another version", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}, {greeting, request4},
         {"failed", "closed"}, "unknown SOCKS protocol version", 0, true, 0, bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
         ""},
        {"proxy closes before answering", DNS::Ip("192.0.2.1"), 443, {{greeting, "", false, true}}, {greeting},
         {"failed", "lost"}, "proxy server unexpectedly closed connection", -1, false, 0, "", ""},
        {"proxy closes within the reply", DNS::Ip("192.0.2.1"), 443,
         {{greeting, bytes({5, 0})}, {request4, bytes({5, 0, 0, 1, 10}), false, true}}, {greeting, request4},
         {"failed", "lost"}, "proxy server unexpectedly closed connection", 0, false, 0, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own loop, declared first so that it is destroyed after the proxy and
        // the client whose sockets use it.
        ThreadLoop loop;
        ScriptedProxy proxy(&loop, c.script);
        // The length of the expected tunnel text also tells the client when to close, so a case
        // that lists no text closes at once on success.
        Client client(&loop, proxy.port, Client::socks, c.target, c.port, c.tunnel.size());
        Testing::runLoop(loop);
        // The proxy records one entry per completed step, so this compares both the bytes and how
        // far the exchange got.
        EXPECT_EQ(proxy.received, c.sent);
        EXPECT_EQ(client.outcome.log, c.log);
        EXPECT_TRUE(client.outcome.handedBack);
        EXPECT_EQ(client.tunnel, c.tunnel);
        EXPECT_EQ(client.outcome.reply, c.reply);
        // The expected log decides, not the observed one: it is never empty, so front() is valid
        // even if the client reported nothing.
        if (c.log.front() == "failed") {
            EXPECT_EQ(client.outcome.error, c.error);
            EXPECT_EQ(client.outcome.method, c.method);
            EXPECT_EQ(client.outcome.complete, c.complete);
            EXPECT_EQ(client.outcome.code, c.code);
        }
    }
}

TEST(HttpProxyHandshake, Exchanges)
{
    // An IPv6 address is put in brackets, in the request line and in the Host line alike, since
    // its own colons could not be told from the one before the port. The IPv4 form has none.
    std::string const connect6 = "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n";
    std::string const connect4 = "CONNECT 192.0.2.1:8080 HTTP/1.1\r\nHost: 192.0.2.1:8080\r\n\r\n";
    std::string const established = "HTTP/1.1 200 Connection established\r\n\r\n";
    std::string const denied = "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n";
    // The header line between the status line and the empty line means that the first line end is
    // not the end of the answer. Trickled, the closing \r\n\r\n is also split over several reads.
    std::string const withHeader = "HTTP/1.1 200 OK\r\nVia: 1.1 proxy\r\n\r\n";
    // Whole filler lines of 28 bytes are added until the limit is passed, and the status line is
    // then put in front. No empty line ever occurs, so only the size limit can end this answer.
    std::string endless;
    while (endless.size() <= HttpProxyHandshake::maxReplySize) endless += "X-Filler: 0123456789abcdef\r\n";
    endless = "HTTP/1.1 200 OK\r\n" + endless;
    // An answer that ends with an empty line counts as complete even if it makes no sense; its
    // status is then 0, as for "HTTP/1.1 2". An answer that is cut off or too long leaves the
    // reply empty and `complete` false.
    struct Case {
        char const* name;
        DNS::Ip target;
        unsigned long port;
        std::vector<Step> script;
        std::string sent;
        Log log;
        std::string error;
        bool complete;
        int status;
        std::string reply;
        std::string tunnel;
    } const cases[] = {
        {"IPv6 target, tunnel bytes behind the answer", DNS::Ip("2001:db8::1"), 443,
         {{connect6, established + "tunnel"}}, connect6, {"completed", "data", "closed"}, "", true, 200,
         established, "tunnel"},
        {"empty line arriving byte by byte", DNS::Ip("192.0.2.1"), 8080, {{connect4, withHeader + "t", true}},
         connect4, {"completed", "data", "closed"}, "", true, 200, withHeader, "t"},
        {"authentication required", DNS::Ip("192.0.2.1"), 8080, {{connect4, denied}}, connect4,
         {"failed", "closed"}, "(null)", true, 407, denied, ""},
        {"not HTTP", DNS::Ip("192.0.2.1"), 8080, {{connect4, "SSH-2.0-OpenSSH_9\r\n\r\n"}}, connect4,
         {"failed", "closed"}, "(null)", true, 0, "SSH-2.0-OpenSSH_9\r\n\r\n", ""},
        {"too short to be a status line", DNS::Ip("192.0.2.1"), 8080, {{connect4, "HTTP/1.1 2\r\n\r\n"}}, connect4,
         {"failed", "closed"}, "(null)", true, 0, "HTTP/1.1 2\r\n\r\n", ""},
        {"an answer without end", DNS::Ip("192.0.2.1"), 8080, {{connect4, endless}}, connect4, {"failed", "closed"},
         "proxy reply too long", false, 0, "", ""},
        {"proxy closes within the answer", DNS::Ip("192.0.2.1"), 8080,
         {{connect4, "HTTP/1.1 200 OK\r\n", false, true}}, connect4, {"failed", "lost"},
         "proxy server unexpectedly closed connection", false, 0, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        ScriptedProxy proxy(&loop, c.script);
        Client client(&loop, proxy.port, Client::http, c.target, c.port, c.tunnel.size());
        Testing::runLoop(loop);
        // The HTTP exchange has a single request, so the proxy must have completed exactly one
        // step.
        EXPECT_EQ(proxy.received, std::vector<std::string>{c.sent});
        EXPECT_EQ(client.outcome.log, c.log);
        EXPECT_TRUE(client.outcome.handedBack);
        EXPECT_EQ(client.tunnel, c.tunnel);
        EXPECT_EQ(client.outcome.reply, c.reply);
        // As in the SOCKS test, the failure details are filled in by onFailed() alone and mean
        // nothing after a success.
        if (c.log.front() == "failed") {
            EXPECT_EQ(client.outcome.error, c.error);
            EXPECT_EQ(client.outcome.complete, c.complete);
            EXPECT_EQ(client.outcome.code, c.status);
        }
    }
}

TEST(ProxyHandshakes, ClosingThisSideFailsTheHandshake)
{
    // Both handshakes must report the same text here, one that differs from the text for a
    // connection closed by the proxy.
    for (auto kind : {Client::socks, Client::http}) {
        ThreadLoop loop;
        // With an empty script the proxy never answers or closes by itself, so the failure can
        // only come from the client's own close.
        ScriptedProxy proxy(&loop, {});
        Client client(&loop, proxy.port, kind, DNS::Ip("192.0.2.1"), 443, 0, true);
        Testing::runLoop(loop);
        EXPECT_EQ(client.outcome.log, (Log{"failed", "closed"}));
        EXPECT_EQ(client.outcome.error, "client closed connection during handshake");
    }
}

// A socket that had no handler gets none back, never a pointer to the
// destroyed handshake (the close that follows would report to it).
TEST(ProxyHandshakes, GiveTheSocketBackEvenWhenItHadNoHandler)
{
    ThreadLoop loop;
    // The refusal of all methods is the shortest way to a failure report: one answer, and the
    // request is never reached.
    ScriptedProxy proxy(&loop, {{greeting, bytes({5, 0xFF})}});
    struct Starter : TcpHandler, SocksHandler {
        std::unique_ptr<SocksHandshake> handshake;
        TcpSocket* socket = nullptr;
        bool noHandler = false;
        void onConnected(TcpSocket* on) override
        {
            socket = on;
            // The handler is removed before the handshake is built, so null is what the handshake
            // finds and has to restore.
            on->setHandler(nullptr);
            handshake = std::make_unique<SocksHandshake>(on, DNS::Ip("192.0.2.1"), 443, this);
        }
        void onFailed(SocksHandshake*) override
        {
            // The handler is read inside the report, while the handshake still exists. The order
            // of the next two lines matters: the close happens when the handshake is already gone.
            noHandler = socket->handler() == nullptr;
            handshake.reset();
            socket->close();
        }
    } starter;
    TcpSocket socket(&loop, &starter);
    ASSERT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), proxy.port, 10.0));
    Testing::runLoop(loop);
    EXPECT_TRUE(starter.noHandler);
    // The close must not have brought a handler back either. The starter therefore hears nothing
    // of it and needs no onClosed().
    EXPECT_EQ(socket.handler(), nullptr);
}

TEST(ProxyHandshakes, RefuseASocketThatIsNotConnected)
{
    ThreadLoop loop;
    // A handler of its own, so that the test can tell an untouched socket from one whose handler
    // was cleared.
    TcpHandler previous;
    TcpSocket idle(&loop, &previous);
    struct Ignore : SocksHandler, HttpProxyHandler {} ignore;
    for (int kind = 0; kind < 2; ++kind) {
        try {
            if (kind == 0) SocksHandshake(&idle, DNS::Ip("192.0.2.1"), 1, &ignore);
            else HttpProxyHandshake(&idle, DNS::Ip("192.0.2.1"), 1, &ignore);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "accepted";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "socket should be connected");
        }
        // When a constructor throws, the destructor of that class does not run, so the constructor
        // itself must leave the handler as it was.
        EXPECT_EQ(idle.handler(), &previous);
    }
}

TEST(ProxyHandshakes, RefuseATargetWithoutAddressAndGiveTheSocketBack)
{
    ThreadLoop loop;
    ScriptedProxy proxy(&loop, {});
    struct Ignore : SocksHandler, HttpProxyHandler {} ignore;
    // The handshakes are tried on the connected socket, then it is closed.
    struct Trier : TcpHandler {
        // Set after construction, before the socket connects; onConnected() hands it to both
        // constructors.
        Ignore* ignore;
        std::vector<std::string> messages;
        // Starts true and is combined with each check, so one failed attempt to give the socket
        // back is remembered even if the next one succeeds.
        bool handedBack = true;
        void onConnected(TcpSocket* on) override
        {
            for (int kind = 0; kind < 2; ++kind) {
                try {
                    // A default-constructed address has no IP version, so neither handshake can
                    // write a request for it. The socket is connected, which rules out the other
                    // refusal.
                    if (kind == 0) SocksHandshake(on, DNS::Ip(), 1, ignore);
                    else HttpProxyHandshake(on, DNS::Ip(), 1, ignore);
                } catch (std::runtime_error const& error) {
                    messages.push_back(error.what());
                }
                handedBack = handedBack && on->handler() == this;
            }
            // Closed only after both attempts, because the second one needs the socket still
            // connected.
            on->close();
        }
        void onClosed(TcpSocket*) override {}
    } trier;
    trier.ignore = &ignore;
    TcpSocket socket(&loop, &trier);
    ASSERT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), proxy.port, 10.0));
    Testing::runLoop(loop);
    // The order is that of the loop, SOCKS first. The texts differ: the HTTP handshake reports the
    // system's message for an unsupported address family. A constructor that did not throw would
    // leave the list too short.
    EXPECT_EQ(trier.messages, (std::vector<std::string>{"unsupported ip version", std::strerror(EAFNOSUPPORT)}));
    EXPECT_TRUE(trier.handedBack);
}

} // namespace
