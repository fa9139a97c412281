// The client base and connector: deny and allow lists in both IP families
// (and the IPv6 spellings of IPv4 addresses), the global connection limit
// with its waiting requests, failures reported from the loop and never from
// inside a call or a destructor, URL schemes, installing a proxy, and what
// happens to requests and connections when the client goes away.

#include "peers.h"

#include "browse/connector.h"
#include "browse/ipaddresses.h"
#include "browse/operation.h"
#include "browse/proxy.h"
#include "browse/url.h"
#include "browse/via.h"
#include "dns/hostname.h"
#include "support/isolation.h"
#include "event/loop.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Quillmere::Browse::Connection;
using Quillmere::Browse::Connector;
using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::Operation;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Url;
using Quillmere::Dns::Hostname;
using Quillmere::Event::ThreadLoop;
using Testing::Recorder;
using Testing::runUntil;

namespace {

IpAddresses list(std::string const& text)
{
    return IpAddresses(text.data(), text.size());
}

// Runs the loop until the recorder heard something.
void heard(ThreadLoop& loop, Recorder const& recorder)
{
    EXPECT_TRUE(runUntil(loop, [&] { return !recorder.log.empty(); }, 5.0));
}

TEST(Connector, DenyAndAllowLists)
{
    ThreadLoop loop;
    struct Case {
        char const* deny;
        char const* allow;
        char const* target;
        uint16_t port;
        bool allowed;
    };
    std::vector<Case> const cases = {
        // An empty deny list allows everything, whatever the allow list says.
        {"", "", "192.0.2.1", 80, true},
        {"", "198.51.100.1", "192.0.2.1", 80, true},
        // All of IPv4 denied but one address; IPv6 untouched.
        {"0.0.0.0/0", "127.0.0.1", "127.0.0.1", 80, true},
        {"0.0.0.0/0", "127.0.0.1", "127.0.0.2", 80, false},
        {"0.0.0.0/0", "127.0.0.1", "::1", 80, true},
        {"0.0.0.0/0", "127.0.0.1", "2001:db8::1", 80, true},
        // The IPv6 spellings of a denied IPv4 address: mapped, and NAT64.
        {"10.0.0.0/8", "", "::ffff:10.1.2.3", 80, false},
        {"10.0.0.0/8", "", "64:ff9b::10.1.2.3", 80, false},
        {"10.0.0.0/8", "", "64:ff9b::11.1.2.3", 80, true},
        {"0.0.0.0/0", "127.0.0.1", "64:ff9b::127.0.0.1", 80, true},
        // A port on an entry narrows it to that port.
        {"127.0.0.0/8:443", "", "127.0.0.1", 443, false},
        {"127.0.0.0/8:443", "", "127.0.0.1", 80, true},
        {"127.0.0.0/8", "127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.0.0.0/8", "127.0.0.1:8080", "127.0.0.1", 80, false},
        // IPv6 entries.
        {"::/0", "[::1]:80", "::1", 80, true},
        {"::/0", "[::1]:80", "::1", 81, false},
        {"fe80::/10", "", "fe80::1", 80, false},
        {"fe80::/10", "", "127.0.0.1", 80, true},
        // The unspecified addresses stand for this machine: refused whatever
        // the lists say, in every spelling; their neighbours are not.
        {"", "", "0.0.0.0", 80, false},
        {"", "", "::", 80, false},
        {"", "", "::ffff:0.0.0.0", 80, false},
        {"", "", "64:ff9b::", 80, false},
        {"127.0.0.0/8", "0.0.0.0/0", "0.0.0.0", 80, false},
        {"fc00::/7", "::/0", "::", 443, false},
        {"", "", "0.0.0.1", 80, true},
        {"", "", "::2", 80, true},
    };
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.deny) + " / " + c.allow + " -> " + c.target + ":" + std::to_string(c.port));
        connector.blacklist() = list(c.deny);
        connector.whitelist() = list(c.allow);
        EXPECT_EQ(connector.allowed(DNS::Ip(c.target), c.port), c.allowed);
    }
}

TEST(Connector, DeniedTargetsFailFromTheLoop)
{
    ThreadLoop loop;
    Testing::HttpServer server(&loop, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    connector.blacklist().add(list("0.0.0.0/0"));
    connector.whitelist().add(list("127.0.0.1"));
    Hostname host("localhost", false);

    Recorder allowed(std::vector<Testing::Request>{Testing::Request{}});
    connector.connect(host, DNS::Ip("127.0.0.1"), server.port(), false, &allowed);
    std::vector<Recorder> denied(2);
    connector.connect(host, DNS::Ip("127.0.0.2"), server.port(), false, &denied[0]);
    connector.connect(host, DNS::Ip("::ffff:127.0.0.3"), server.port(), false, &denied[1]);
    EXPECT_EQ(connector.connections(), 1u) << "a denied target is never connected nor counted";
    for (auto const& recorder : denied) EXPECT_TRUE(recorder.log.empty()) << "not from inside connect";
    for (auto const& recorder : denied) heard(loop, recorder);
    for (auto const& recorder : denied) EXPECT_EQ(recorder.log, std::vector<std::string>{"failed IP blacklisted"});
    ASSERT_TRUE(runUntil(loop, [&] { return !allowed.log.empty() && allowed.log.back() == "closed"; }));
    EXPECT_EQ(allowed.body, "ok");
    EXPECT_EQ(server.connections(), 1u);
}

TEST(Connector, UrlSchemes)
{
    ThreadLoop loop;
    Testing::HttpServer server(&loop, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    Url plain("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/");
    Url other("ftp://127.0.0.1/file");
    Recorder fetched(std::vector<Testing::Request>{Testing::Request{}}), refused;
    connector.connect(plain, DNS::Ip("127.0.0.1"), &fetched);
    connector.connect(other, DNS::Ip("127.0.0.1"), &refused);
    EXPECT_TRUE(refused.log.empty());
    heard(loop, refused);
    EXPECT_EQ(refused.log, std::vector<std::string>{"failed protocol not supported"});
    ASSERT_TRUE(runUntil(loop, [&] { return !fetched.log.empty() && fetched.log.back() == "closed"; }));
    EXPECT_EQ(fetched.body, "ok");
}

// Handlers that keep their connection open and idle.
struct Idle : Recorder {
    Idle()
    {
        hook = [](Connection*, std::string const& word) { return word == "available"; };
    }
};

TEST(Connector, TheEleventhConnectionWaits)
{
    ThreadLoop loop;
    Testing::HttpServer server(&loop, {});
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    Hostname host("localhost", false);
    std::vector<Idle> handlers(13);
    std::vector<Operation*> operations;
    for (auto& handler : handlers) {
        operations.push_back(connector.connect(host, DNS::Ip("127.0.0.1"), server.port(), false, &handler));
    }
    EXPECT_EQ(connector.connections(), 10u);
    EXPECT_EQ(connector.waiting(), 3u);
    ASSERT_TRUE(runUntil(loop, [&] { return server.connections() == 10; }));

    // An aborted waiting request hears it and never connects.
    operations[11]->abort();
    EXPECT_EQ(handlers[11].log, std::vector<std::string>{"aborted"});
    EXPECT_EQ(connector.waiting(), 2u);

    // A place frees up: the oldest waiting request takes it at once.
    operations[0]->abort();
    EXPECT_EQ(handlers[0].log, (std::vector<std::string>{"connected", "available", "aborted"}));
    EXPECT_EQ(connector.connections(), 10u);
    EXPECT_EQ(connector.waiting(), 1u);
    ASSERT_TRUE(runUntil(loop, [&] { return server.connections() == 11; }));
    EXPECT_EQ(handlers[10].log, (std::vector<std::string>{"connected", "available"}));
    EXPECT_TRUE(handlers[12].log.empty());

    // Aborting the upgraded request aborts its connection; the last one
    // moves up.
    operations[10]->abort();
    EXPECT_EQ(handlers[10].log.back(), "aborted");
    EXPECT_EQ(connector.waiting(), 0u);
    ASSERT_TRUE(runUntil(loop, [&] { return handlers[12].log.size() == 2; }));
    for (size_t i = 1; i < 10; ++i) operations[i]->abort();
    operations[12]->abort();
    EXPECT_EQ(connector.connections(), 0u);
}

TEST(Connector, AWaitingRequestThatCannotStartFailsFromTheLoop)
{
    ThreadLoop loop;
    Testing::HttpServer server(&loop, {});
    // Bound to an IPv4 address: an IPv6 target cannot be connected to.
    Connector connector(&loop, DNS::Ip("127.0.0.1"));
    Hostname host("localhost", false);
    std::vector<Idle> handlers(10);
    std::vector<Operation*> operations;
    for (auto& handler : handlers) {
        operations.push_back(connector.connect(host, DNS::Ip("127.0.0.1"), server.port(), false, &handler));
    }
    Recorder direct;
    connector.connect(host, DNS::Ip("::1"), server.port(), false, &direct);
    EXPECT_EQ(connector.waiting(), 1u);
    // The place frees up inside the connection's destructor; the request's
    // failure must not be told there.
    operations[0]->abort();
    EXPECT_EQ(connector.waiting(), 0u);
    EXPECT_TRUE(direct.log.empty());
    heard(loop, direct);
    EXPECT_EQ(direct.log, std::vector<std::string>{"failed failed to connect"});
    EXPECT_EQ(direct.cause, "Connect failure: Address family not supported by protocol");
    // Below the limit the same failure comes from the loop too.
    Recorder again;
    connector.connect(host, DNS::Ip("::1"), server.port(), false, &again);
    EXPECT_TRUE(again.log.empty());
    heard(loop, again);
    EXPECT_EQ(again.log, std::vector<std::string>{"failed failed to connect"});
    EXPECT_EQ(again.cause, "Connect failure: Address family not supported by protocol");
    for (size_t i = 1; i < operations.size(); ++i) operations[i]->abort();
}

TEST(Connector, GoingAwayWithRequestsInFlight)
{
    ThreadLoop loop;
    Testing::HttpServer server(&loop, {});
    auto connector = std::make_unique<Connector>(&loop, DNS::Ip("0.0.0.0"));
    Hostname host("localhost", false);
    std::vector<Idle> handlers(12);
    std::vector<Operation*> operations;
    for (auto& handler : handlers) {
        operations.push_back(connector->connect(host, DNS::Ip("127.0.0.1"), server.port(), false, &handler));
    }
    // One request upgraded (the 11th), one still waiting (the 12th).
    operations[0]->abort();
    ASSERT_TRUE(runUntil(loop, [&] { return handlers[10].log.size() == 2; }));
    connector.reset();
    EXPECT_TRUE(handlers[11].log.empty()) << "not from inside the destructor";
    heard(loop, handlers[11]);
    EXPECT_EQ(handlers[11].log, std::vector<std::string>{"failed operation cancelled"});
    // Open connections live on, and their handles still work.
    for (size_t i = 1; i <= 10; ++i) {
        operations[i]->abort();
        EXPECT_EQ(handlers[i].log.back(), "aborted");
    }
}

TEST(Connector, InstallingAProxy)
{
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    EXPECT_EQ(connector.via(), nullptr);
    Proxy first("socks://127.0.0.1:1080");
    ASSERT_TRUE(connector.proxy(&first));
    ASSERT_NE(connector.via(), nullptr);
    std::ostringstream address;
    address << connector.via()->address();
    EXPECT_EQ(address.str(), "127.0.0.1");
    EXPECT_EQ(connector.via()->port(), 1080);
}

// A proxy whose host cannot be looked up leaves the one in place; the
// lookup runs against a resolver configuration of the test's own, with no
// name server answering.
TEST(Connector, AProxyThatCannotBeResolvedChangesNothing)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    auto result = Testing::resolving({"127.34.9.1"}, [] {
        ThreadLoop loop;
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        Proxy first("http://127.0.0.1:3128");
        if (!connector.proxy(first)) return std::string("the first proxy failed");
        bool installed = connector.proxy(Proxy("http://nowhere.test:3128"));
        std::ostringstream out;
        out << installed << " " << connector.via()->address() << ":" << connector.via()->port();
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "0 127.0.0.1:3128");
}

} // namespace
