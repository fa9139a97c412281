// The proxy handshake of a download connection: every way a SOCKS5 or
// CONNECT proxy can refuse, scripted byte for byte, reaches the handler as
// one onFailed with its text; so do the refusals of the real microsocks and
// tinyproxy, and handshakes that cannot start.

#include "peers.h"

#include "browse/fixedheaders.h"
#include "browse/httpconnection.h"
#include "browse/proxy.h"
#include "browse/via.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "event/watchable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Browse::FixedHeaders;
using Quillmere::Browse::HttpConnection;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Via;
using Quillmere::Dns::Hostname;
using Quillmere::Event::Monitor;
using Quillmere::Event::ThreadLoop;
using Testing::Recorder;
using Testing::ScriptedPeer;

namespace {

using Log = std::vector<std::string>;

std::string bytes(std::initializer_list<int> list)
{
    std::string result;
    for (int b : list) result += static_cast<char>(b);
    return result;
}

// A via of a type no proxy setting can name.
class OddVia : public Via {
public:
    OddVia(Proxy const& proxy, int type) : Via(proxy) { _type = type; }
};

// Connects through `via` to `target`:`port` and runs until the connection
// is gone; returns what the handler heard.
Log attempt(ThreadLoop& loop, Via const& via, DNS::Ip const& target, uint16_t port)
{
    Hostname host("www.example.com", true);
    FixedHeaders fixed;
    Recorder recorder;
    // A connection owns itself: it is made with new and goes by itself.
    auto* connection =
        new HttpConnection(&loop, host, fixed, DNS::Ip("0.0.0.0"), target, port, 10.0, &via, &recorder);
    Monitor alive(connection);
    EXPECT_TRUE(Testing::runUntil(loop, [&] { return !alive.valid(); }));
    return recorder.log;
}

std::string const greeting = bytes({5, 1, 0});
// The reply head of the RFC 1928 format with an IPv4 address.
std::string reply(int version, int code)
{
    return bytes({version, code, 0, 1, 0, 0, 0, 0, 0, 0});
}

TEST(ProxyHandshake, RefusalTexts)
{
    // CONNECT 192.0.2.7:8080, as the network layer writes it.
    std::string const connect = "CONNECT 192.0.2.7:8080 HTTP/1.1\r\nHost: 192.0.2.7:8080\r\n\r\n";
    struct Case {
        char const* name;
        char const* scheme;
        std::vector<ScriptedPeer::Step> script;
        std::string failure;
    } const cases[] = {
        {"SOCKS: no acceptable method", "socks", {{3, bytes({5, 255})}}, "authentication unacceptable"},
        {"SOCKS: a method this side did not offer", "socks", {{3, bytes({5, 2})}}, "incomplete proxy reply"},
        {"SOCKS: the choice in another version", "socks", {{3, bytes({4, 0})}}, "unknown SOCKS protocol version"},
        {"SOCKS: general failure", "socks", {{3, bytes({5, 0})}, {10, reply(5, 1)}}, "general SOCKS server failure"},
        {"SOCKS: connection refused", "socks", {{3, bytes({5, 0})}, {10, reply(5, 5)}}, "Connection refused"},
        {"SOCKS: address type not supported", "socks", {{3, bytes({5, 0})}, {10, reply(5, 8)}},
         "Address type not supported"},
        {"SOCKS: a code beyond RFC 1928", "socks", {{3, bytes({5, 0})}, {10, reply(5, 9)}}, "unassigned"},
        {"SOCKS: success in another version", "socks", {{3, bytes({5, 0})}, {10, reply(4, 0)}},
         "unknown SOCKS protocol version"},
        {"SOCKS: closed before the method", "socks", {{3, ""}}, "proxy server unexpectedly closed connection"},
        {"SOCKS: closed in the middle of the reply", "socks", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0})}},
         "proxy server unexpectedly closed connection"},
        {"CONNECT: authentication required", "http",
         {{connect.size(), "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"}},
         "request failed"},
        {"CONNECT: not HTTP at all", "http", {{connect.size(), "SSH-2.0-OpenSSH_9.2p1 Debian\r\n\r\n"}},
         "invalid reply received from server"},
        {"CONNECT: closed without a reply", "http", {{connect.size(), ""}},
         "proxy server unexpectedly closed connection"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        ScriptedPeer proxy(&loop, c.script, true);
        Via via(Proxy((std::string(c.scheme) + "://127.0.0.1:" + std::to_string(proxy.port())).c_str()));
        EXPECT_EQ(attempt(loop, via, DNS::Ip("192.0.2.7"), 8080), (Log{"connected", "failed " + c.failure}));
    }
}

TEST(ProxyHandshake, HandshakesThatCannotStart)
{
    {
        SCOPED_TRACE("a proxy type no exchange exists for");
        ThreadLoop loop;
        ScriptedPeer proxy(&loop, {{1, ""}}, true);
        OddVia via(Proxy(("socks://127.0.0.1:" + std::to_string(proxy.port())).c_str()), 7);
        EXPECT_EQ(attempt(loop, via, DNS::Ip("192.0.2.7"), 80),
                  (Log{"connected", "failed failed to execute proxy handshake"}));
        EXPECT_EQ(proxy.received, "");
    }
    {
        SCOPED_TRACE("a PROXY header cannot join an IPv4 source to an IPv6 target");
        ThreadLoop loop;
        ScriptedPeer proxy(&loop, {{1, ""}}, true);
        Via via(Proxy(("haproxy://127.0.0.1:" + std::to_string(proxy.port())).c_str()));
        EXPECT_EQ(attempt(loop, via, DNS::Ip("2001:db8::7"), 80),
                  (Log{"connected", "failed failed to execute proxy handshake"}));
        EXPECT_EQ(proxy.received, "");
    }
}

// A connection aborted while its SOCKS exchange waits for the proxy takes
// the exchange with it; nothing reports afterwards.
TEST(ProxyHandshake, AbortedWhileTheExchangeRuns)
{
    ThreadLoop loop;
    ScriptedPeer proxy(&loop, {{3, ""}}, false); // takes the greeting, never answers
    Via via(Proxy(("socks://127.0.0.1:" + std::to_string(proxy.port())).c_str()));
    Hostname host("www.example.com", true);
    FixedHeaders fixed;
    Recorder recorder;
    // A connection owns itself: it is made with new and goes with abort.
    auto* connection = new HttpConnection(&loop, host, fixed, DNS::Ip("0.0.0.0"), DNS::Ip("192.0.2.7"), 80, 10.0,
                                          &via, &recorder);
    ASSERT_TRUE(Testing::runUntil(loop, [&] { return proxy.received.size() >= 3; }));
    EXPECT_EQ(proxy.received, greeting);
    connection->abort();
    for (int turn = 0; turn < 5; ++turn) ev_run(loop.loop(), EVRUN_NOWAIT);
    EXPECT_EQ(recorder.log, (Log{"connected", "aborted"}));
}

// The real proxies refuse in their own ways.
TEST(ProxyHandshake, RealProxiesRefuse)
{
    uint16_t const closed = Testing::freePort();
    {
        SCOPED_TRACE("microsocks reports a refused target");
        Testing::Microsocks microsocks;
        ASSERT_TRUE(microsocks.ready());
        ThreadLoop loop;
        Via via(Proxy(("socks://127.0.0.1:" + std::to_string(microsocks.port())).c_str()));
        EXPECT_EQ(attempt(loop, via, DNS::Ip("127.0.0.1"), closed), (Log{"connected", "failed Connection refused"}));
    }
    {
        SCOPED_TRACE("tinyproxy refuses a port it does not tunnel to");
        Testing::Tinyproxy tinyproxy(Testing::freePort());
        ASSERT_TRUE(tinyproxy.ready());
        ThreadLoop loop;
        Via via(Proxy(("http://127.0.0.1:" + std::to_string(tinyproxy.port())).c_str()));
        EXPECT_EQ(attempt(loop, via, DNS::Ip("127.0.0.1"), closed), (Log{"connected", "failed request failed"}));
    }
}

} // namespace
