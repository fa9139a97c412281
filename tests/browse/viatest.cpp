// Proxy routing: the address a Via looks up once (blocking, with the
// system's resolver files, so those tests run in a private mount namespace
// with a resolv.conf of their own), and the passes of re-resolution of a
// DynamicVia on the client's loop against a scripted name server on
// 127.34.x.1.

#include "peers.h"

#include "browse/dynamicvia.h"
#include "browse/proxy.h"
#include "browse/via.h"
#include "dns/resolver.h"
#include "dnslib/config.h"
#include "support/isolation.h"
#include "support/scriptedserver.h"
#include "event/loop.h"
#include "network/testloop.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <unistd.h>

using Quillmere::Browse::DynamicVia;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Via;
using Quillmere::Event::ThreadLoop;
using namespace Testing;

namespace {

std::string text(DNS::Ip const& ip)
{
    std::ostringstream out;
    out << ip;
    return out.str();
}

template <typename Body>
std::string attempt(Body const& body)
{
    try {
        return body();
    } catch (std::exception const& e) {
        return std::string("exception ") + e.what();
    }
}

TEST(Via, AddressesNeedNoLookup)
{
    EXPECT_EQ(text(Via(Proxy("socks://192.0.2.9:1080")).address()), "192.0.2.9");
    EXPECT_EQ(text(Via(Proxy("http://[2001:db8::9]:3128")).address()), "2001:db8::9");
    Via via(Proxy("haproxy://127.0.0.1:8443"));
    EXPECT_EQ(via.type(), Proxy::haproxy);
    EXPECT_EQ(via.port(), 8443);
    EXPECT_EQ(via.host(), "127.0.0.1");
}

std::vector<Reply> hosts(Received const& q)
{
    if (q.name == "both.test" && q.type == 1) return {{answer(q, {record(q.name, 1, 60, aData("192.0.2.1"))})}};
    if (q.name == "both.test" && q.type == 28) return {{answer(q, {record(q.name, 28, 60, aaaaData("2001:db8::1"))})}};
    if (q.name == "six.test" && q.type == 28) return {{answer(q, {record(q.name, 28, 60, aaaaData("2001:db8::2"))})}};
    if (q.name == "missing.test") return {{answer(q, {}, 3)}};
    return {{answer(q, {})}};
}

TEST(Via, LooksTheHostUpOnce)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.34.1.1", hosts);
    auto result = resolving({"127.34.1.1", "domain .\n"}, [] {
        std::ostringstream out;
        for (char const* name : {"both.test", "six.test", "missing.test", "empty.test"}) {
            out << name << ": " << attempt([&] {
                return text(Via(Proxy((std::string("socks://") + name + ":1080").c_str())).address());
            }) << "\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    // IPv4 first; the lookup's own errors as they come.
    EXPECT_EQ(result.output, "both.test: 192.0.2.1\n"
                             "six.test: 2001:db8::2\n"
                             "missing.test: exception rcode 3 (NXDOMAIN): Non-Existent Domain\n"
                             "empty.test: exception No records of this type\n");
}

// A server whose first two answers (the blocking lookup of the Via) differ
// from the later ones (the passes).
ScriptedServer::Script phases(std::function<std::vector<Reply>(Received const&)> first,
                              std::function<std::vector<Reply>(Received const&)> later)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](Received const& q) { return (*count)++ < 2 ? first(q) : later(q); };
}

// The first pass of a DynamicVia for `host`: the address and interval
// before it and after it.
std::string firstPass(std::string const& server, char const* host)
{
    ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    resolver.config()->append(DNS::Ip(server.c_str()));
    std::ostringstream out;
    out << attempt([&] {
        DynamicVia via(Proxy((std::string("socks://") + host + ":1080").c_str()), &loop, &resolver);
        std::ostringstream pass;
        pass << text(via.address()) << " " << via.interval();
        if (!runUntil(loop, [&] { return via.resolving(); }, 5.0)) return std::string("no pass began");
        if (!runUntil(loop, [&] { return !via.resolving(); }, 10.0)) return std::string("the pass did not end");
        pass << " -> " << text(via.address()) << " " << via.interval();
        return pass.str();
    });
    return out.str();
}

TEST(DynamicVia, PassesOfReResolution)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    auto initial = [](Received const& q) -> std::vector<Reply> {
        if (q.type == 1) return {{answer(q, {record(q.name, 1, 300, aData("192.0.2.1"))})}};
        return {{answer(q, {})}};
    };
    struct Case {
        char const* name;
        ScriptedServer::Script later;
        std::string expected;
    } const cases[] = {
        {"A and AAAA answers: the last A address, the smallest TTL",
         [](Received const& q) -> std::vector<Reply> {
             if (q.type == 1) {
                 return {{answer(q, {record(q.name, 1, 300, aData("192.0.2.2")), record(q.name, 1, 900, aData("192.0.2.3"))})}};
             }
             return {{answer(q, {record(q.name, 28, 60, aaaaData("2001:db8::1"))})}};
         },
         "192.0.2.1 10 -> 192.0.2.3 60"},
        {"AAAA answers only: the IPv6 address, at most 3600 seconds",
         [](Received const& q) -> std::vector<Reply> {
             if (q.type == 28) return {{answer(q, {record(q.name, 28, 7200, aaaaData("2001:db8::3"))})}};
             return {{answer(q, {})}};
         },
         "192.0.2.1 10 -> 2001:db8::3 3600"},
        {"a TTL below 10 seconds gives 10",
         [](Received const& q) -> std::vector<Reply> {
             if (q.type == 1) return {{answer(q, {record(q.name, 1, 5, aData("192.0.2.4"))})}};
             return {{answer(q, {})}};
         },
         "192.0.2.1 10 -> 192.0.2.4 10"},
        {"both lookups fail: the address stays, the next pass in 3600 seconds",
         [](Received const& q) -> std::vector<Reply> { return {{answer(q, {}, 2)}}; }, "192.0.2.1 10 -> 192.0.2.1 3600"},
        {"an address record too short ends the reading; what came before counts",
         [](Received const& q) -> std::vector<Reply> {
             if (q.type == 1) {
                 return {{answer(q, {record(q.name, 1, 120, aData("192.0.2.5")), record(q.name, 1, 30, Bytes{192, 0})})}};
             }
             return {{answer(q, {})}};
         },
         "192.0.2.1 10 -> 192.0.2.5 120"},
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string address = "127.34.2." + std::to_string(++index);
        ScriptedServer server(address, phases(initial, c.later));
        auto result = resolving({address, "domain .\n"}, [&] { return firstPass(address, "moving.test"); });
        ASSERT_TRUE(result.ok) << result.output;
        EXPECT_EQ(result.output, c.expected);
    }
}

// A host given as an address is read again without DNS traffic, every 3600
// seconds; the timer alone does not keep the loop running.
TEST(DynamicVia, AnAddressNeedsNoLookups)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.34.3.1", hosts);
    ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    resolver.config()->append(DNS::Ip("127.34.3.1"));
    DynamicVia via(Proxy("socks://192.0.2.9:1080"), &loop, &resolver);
    ASSERT_TRUE(runUntil(loop, [&] { return via.interval() == 3600; }));
    EXPECT_FALSE(via.resolving());
    EXPECT_EQ(text(via.address()), "192.0.2.9");
    EXPECT_EQ(server.count(), 0u);
    Testing::runLoop(loop);
}

// Destroyed during a pass, the lookups are cancelled: nothing calls back.
TEST(DynamicVia, DestroyedDuringAPass)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    auto initial = [](Received const& q) -> std::vector<Reply> {
        if (q.type == 1) return {{answer(q, {record(q.name, 1, 300, aData("192.0.2.1"))})}};
        return {{answer(q, {})}};
    };
    ScriptedServer server("127.34.4.1", phases(initial, [](Received const&) { return std::vector<Reply>{}; }));
    auto result = resolving({"127.34.4.1", "domain .\n"}, [] {
        ThreadLoop loop;
        Quillmere::Dns::Resolver resolver(&loop, false);
        resolver.config()->append(DNS::Ip("127.34.4.1"));
        auto via = std::make_unique<DynamicVia>(Proxy("socks://silent.test:1080"), &loop, &resolver);
        if (!runUntil(loop, [&] { return via->resolving(); }, 5.0)) return std::string("no pass began");
        via.reset();
        // Lookups left running would time out and call the destroyed
        // object (which the sanitizer reports).
        loop.run();
        return std::string("ended");
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "ended");
}

TEST(DynamicVia, AHostWithoutAddressIsRefused)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.34.5.1", hosts);
    auto result = resolving({"127.34.5.1", "domain .\n"}, [] {
        ThreadLoop loop;
        Quillmere::Dns::Resolver resolver(&loop, false);
        return attempt([&] {
            DynamicVia via(Proxy("socks://empty.test:1080"), &loop, &resolver);
            return std::string("made");
        });
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "exception No records of this type");
}

} // namespace
