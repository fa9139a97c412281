/*
 * Runs lookups through a resolver that is attached to the caller's own event loop, against a
 * scripted name server on a loopback address. Outcomes reach a handler as callbacks while the loop
 * runs, and the handler notes them as text for comparison. The cases are a plain answer, a
 * resolver destroyed with lookups outstanding, and settings taken from the system's files.
 */
#include "dns/resolver.h"
#include "dnslib/config.h"
#include "dnslib/handler.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "event/loop.h"
#include "support/privileges.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Testing;

namespace {

class Log : public DNS::Handler {
public:
    // Only the number of records in the answer section is noted, not their content.
    void onResolved(DNS::Operation const*, DNS::Response const& response) override { events.push_back("resolved " + std::to_string(response.records(ns_s_an))); }
    void onFailure(DNS::Operation const*, int rcode) override { events.push_back("failure " + std::to_string(rcode)); }
    void onCancelled(DNS::Operation const*) override { events.push_back("cancelled"); }
    std::vector<std::string> events;
};

std::vector<Reply> script(Received const& q)
{
    // No reply at all, which keeps the lookup in flight for as long as the test needs.
    if (q.name == "slow.test") return {};
    return {{answer(q, {record(q.name, 1, 60, aData("192.0.2.61"))})}};
}

TEST(Resolver, LooksUpOnTheCallersLoop)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.14.3.1", script);
    Quillmere::Event::ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    EXPECT_EQ(resolver.loop(), &loop);
    EXPECT_FALSE(resolver.partial());
    resolver.config()->append(DNS::Ip("127.14.3.1"));
    DNS::Context& context = resolver;
    Log log;
    context.query("fast.test.", ns_t_a, context.bits(), &log);
    loop.run(); // the resolver's watchers keep the loop alive until the answer
    EXPECT_EQ(log.events, std::vector<std::string>{"resolved 1"});
}

TEST(Resolver, DestroyedWithALookupInFlight)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.14.4.1", script);
    Quillmere::Event::ThreadLoop loop;
    Log log;
    {
        auto resolver = std::make_unique<Quillmere::Dns::Resolver>(&loop, false);
        resolver->config()->append(DNS::Ip("127.14.4.1"));
        resolver->query("slow.test.", ns_t_a, resolver->bits(), &log);
        resolver->query("slow.test", ns_t_a, resolver->bits(), &log); // a search
        // A single pass that does not block, so the lookups can get under way before the resolver
        // is destroyed.
        ev_run(loop.loop(), EVRUN_NOWAIT);
    }
    loop.run(); // nothing is left to wait for
    EXPECT_TRUE(log.events.empty());
}

// A temporary file that is removed again at the end of the scope.
struct File {
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

TEST(Resolver, SystemConfiguration)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.14.5.1", script);
    File resolv("nameserver 127.14.5.1\ndomain .\n");
    File hosts("192.0.2.62 local.test\n");
    // The two files take the place of the system's own while this body runs, and the events come
    // back as text in result.output.
    auto result = isolated({{resolv.path, "/etc/resolv.conf"}, {hosts.path, "/etc/hosts"}}, [] {
        Quillmere::Event::ThreadLoop loop;
        Quillmere::Dns::Resolver resolver(&loop, true);
        Log log;
        resolver.query("remote.test", ns_t_a, resolver.bits(), &log);
        resolver.query("local.test", ns_t_a, resolver.bits(), &log);
        loop.run();
        std::string out;
        for (auto& event : log.events) out += event + ";";
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "resolved 1;resolved 1;");
    // Two names were resolved with one query to the server, so local.test came from the hosts
    // file.
    EXPECT_EQ(server.count(), 1u);
}

} // namespace
