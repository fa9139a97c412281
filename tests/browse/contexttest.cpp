// The download client's front and its host queues: schemes, one queue (and
// one lookup) per host whatever the letter case, IP literals, the per-host
// limit with kept-alive connections passed on, failing over from address to
// address (refused, denied), lookups that fail, connections matched on
// scheme, host and port (also through a proxy), parked connections, and the
// end of the client. Names come from a scripted name server on 127.45.x.1.

#include "downloads.h"

#include "browse/connection.h"
#include "browse/context.h"
#include "browse/ipaddresses.h"
#include "browse/proxy.h"
#include "browse/queue.h"
#include "browse/stats.h"
#include "browse/url.h"
#include "dns/hostname.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using Quillmere::Browse::Connection;
using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::Operation;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Stats;
using Quillmere::Browse::Url;
using Quillmere::Dns::Hostname;
using namespace Testing;

namespace {

// Gives scheme, host and port with no trailing slash, so callers append a target such as "/1". An
// IPv6 host has to be passed in brackets, "[::1]", or its colons would run into the one before the
// port.
std::string base(uint16_t port, char const* host = "127.0.0.1")
{
    return std::string("http://") + host + ":" + std::to_string(port);
}

// Every request answered with 200 and its own target as body.
void echo(HttpServer& server)
{
    // With the target as the body, an outcome such as "file /2" proves that a download got the
    // answer to its own request and not one meant for another on the same connection.
    server.route = [](std::string const& request) { return Response{response(200, targetOf(request))}; };
}

// One name per queue, in the order stats() visits them. Nothing is sorted or merged, so callers
// can check the order of the queues and can see two queues that share the same text.
std::vector<std::string> keys(Quillmere::Browse::Context const& context)
{
    std::vector<std::string> names;
    context.stats([&](Stats const& stats) { names.push_back(stats.queue().hostname().ascii()); });
    return names;
}

TEST(Context, Schemes)
{
    Client client;
    // Declared after the client because it uses the client's loop: locals are destroyed in reverse
    // order, so the server goes while that loop still exists.
    HttpServer server(&client.loop, {});
    echo(server);
    // Sized once, up front: each download gets a pointer to an element, and growing the vector
    // later would move the elements away from those pointers.
    std::vector<Result> results(4);
    client.context->download(Url(base(server.port()) + "/plain"), &results[0], 0);
    client.context->download(Url("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/capitals"), &results[1], 0);
    client.context->download(Url("ftp://127.0.0.1/file"), &results[2], 0);
    client.context->download(Url("a://b"), &results[3], 0);
    for (auto const& result : results) EXPECT_EQ(result.calls, 0) << "never from inside the call";
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2], &results[3]}));
    EXPECT_EQ(results[0].outcome(), "file /plain");
    EXPECT_EQ(results[1].outcome(), "file /capitals");
    EXPECT_EQ(results[2].outcome(), "0 Protocol not supported");
    EXPECT_EQ(results[3].outcome(), "0 Protocol not supported");
}

// Three spellings of one host share a queue. Both lookups have to end before anything connects;
// then two requests get connections, and the third waits until one of those is free again.
TEST(Context, OneQueueAndOneLookupPerHostWithTheLimitOfTwo)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer dns("127.45.1.1", zone({{"files.test", {"127.0.0.1"}}}));
    Client client("127.45.1.1");
    HttpServer server(&client.loop, {});
    echo(server);
    std::string port = ":" + std::to_string(server.port());
    std::vector<Result> results(3);
    client.context->download(Url("http://Files.Test" + port + "/1"), &results[0], 0);
    client.context->download(Url("http://files.test" + port + "/2"), &results[1], 0);
    client.context->download(Url("http://FILES.test" + port + "/3"), &results[2], 0);
    EXPECT_EQ(keys(*client.context), std::vector<std::string>{"Files.Test"}) << "one queue, keyed as first named";
    // A fourth spelling, used by none of the downloads, still finds the queue: the name is
    // compared without regard to case, while keys() shows the first spelling unchanged.
    EXPECT_EQ(client.context->queue(Hostname("files.TEST", false)), 3u) << "all wait for the lookups";
    EXPECT_EQ(client.context->connections(), 0u);
    // The wait ends as soon as one connection exists, yet two are expected right after it: both
    // start together once the address is known, leaving 3 - 2 = 1 request in the queue.
    ASSERT_TRUE(runUntil(client.loop, [&] { return client.context->connections() > 0; }));
    EXPECT_EQ(client.context->connections(), 2u);
    EXPECT_EQ(client.context->queue(), 1u) << "the third waits for one of the first two";
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2]}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(results[i].outcome(), "file /" + std::to_string(i + 1));
    EXPECT_EQ(dns.count(), 2u) << "one A and one AAAA lookup for all three";
    EXPECT_EQ(server.connections(), 2u) << "the third went on a kept-alive connection";
    ASSERT_EQ(server.requests.size(), 3u);
    // The Host header carries the name as its URL spelled it, capitals included, and the port,
    // which is not the default one for http.
    EXPECT_EQ(headerOf(server.requests[0], "host"), "Files.Test" + port);
    // Everything ended: the queue has gone.
    ASSERT_TRUE(runUntil(client.loop, [&] { return keys(*client.context).empty(); }));
    EXPECT_EQ(client.context->connections(), 0u);
    EXPECT_EQ(client.context->queue(), 0u);
}

TEST(Context, IpLiteralsMakeQueuesOfTheirOwn)
{
    Client client;
    HttpServer server(&client.loop, {});
    echo(server);
    EXPECT_EQ(client.context->connections(), 0u);
    EXPECT_EQ(client.context->queue(), 0u);
    EXPECT_EQ(client.context->connections(Hostname("127.0.0.1", false)), 0u);
    // Asking about an unknown host gives 0 and leaves no queue behind: "nothing.test" is absent
    // from the keys checked below.
    EXPECT_EQ(client.context->queue(Hostname("nothing.test", false)), 0u);

    std::vector<Result> results(4);
    client.context->download(Url(base(server.port()) + "/1"), &results[0], 0);
    client.context->download(Url(base(server.port()) + "/2"), &results[1], 0);
    // The same addresses in other spellings.
    client.context->download(Url(base(server.port(), "[0:0::1]") + "/3"), &results[2], 0);
    client.context->download(Url(base(server.port(), "[::1]") + "/4"), &results[3], 0);
    // Four URLs make two queues, since "0:0::1" and "::1" are the same address. The brackets
    // belong to the URL and are not part of the key.
    EXPECT_EQ(keys(*client.context), (std::vector<std::string>{"127.0.0.1", "::1"}));
    // Checked before the loop has run. The limit of two counts for each host separately, so all
    // four downloads have a connection under way here.
    EXPECT_EQ(client.context->connections(Hostname("127.0.0.1", false)), 2u) << "no lookup: connecting at once";
    EXPECT_EQ(client.context->connections(Hostname("::1", false)), 2u);
    // Another numeric form of a known address: a queue of its own, keyed by
    // the standard text.
    client.context->add(Hostname("127.1", false), server.port(), false, nullptr);
    // The same text now appears twice, so a key's text alone does not identify a queue. No Result
    // is attached to the added entry, and the wait below covers just the four downloads.
    EXPECT_EQ(keys(*client.context), (std::vector<std::string>{"127.0.0.1", "::1", "127.0.0.1"}));
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2], &results[3]}));
    EXPECT_EQ(results[0].outcome(), "file /1");
    EXPECT_EQ(results[3].outcome(), "0 Connect failure") << "nothing listens on ::1 here";
    EXPECT_EQ(results[3].reason, "connection refused");
}

TEST(Context, FailingOverFromAddressToAddress)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // Where a name has a usable address it is listed second, so going through the list in order
    // means getting past a failing address first.
    ScriptedServer dns("127.45.2.1", zone({
                                             {"second.test", {"127.45.2.2", "127.0.0.1"}},
                                             {"none.test", {"127.45.2.2", "127.45.2.3"}},
                                             {"denied.test", {"127.45.2.4", "127.0.0.1"}},
                                             {"alldenied.test", {"127.45.2.4", "127.45.2.5"}},
                                         }));
    Client client("127.45.2.1");
    // The second argument is the length of the text: two addresses of 10 characters and the comma
    // make 21. It has to change along with the list.
    client.context->blacklist().add(IpAddresses("127.45.2.4,127.45.2.5", 21));
    HttpServer server(&client.loop, {});
    echo(server);
    std::string path = ":" + std::to_string(server.port()) + "/x";
    struct Case {
        char const* host;
        char const* outcome;
        char const* cause; // of the last attempt
    };
    std::vector<Case> const cases = {
        // Nothing listens on 127.45.2.2 and .3: refused at once.
        {"second.test", "file /x", ""},
        {"none.test", "0 Connect failure", "connection refused"},
        // A denied address is a failed attempt like any other.
        {"denied.test", "file /x", ""},
        {"alldenied.test", "0 IP blacklisted", "IP blacklisted"},
    };
    std::vector<Result> results(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        client.context->download(Url(std::string("http://") + cases[i].host + path), &results[i], 0);
    }
    // The pointers are written out one by one. A further entry in the table needs its own here, or
    // its result would be checked without having been waited for.
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2], &results[3]}));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].outcome(), cases[i].outcome) << cases[i].host;
        // A success leaves the reason empty even when an earlier address failed: second.test is
        // refused once and still reports "".
        EXPECT_EQ(results[i].reason, cases[i].cause) << cases[i].host;
    }
    // One connection each for second.test and denied.test; the other two hosts never reach the
    // server.
    EXPECT_EQ(server.connections(), 2u);
    for (auto const& peer : server.peers) EXPECT_EQ(peer.substr(0, 10), "127.0.0.1:");
}

TEST(Context, LookupsThatFail)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer dns("127.45.3.1", zone({
                                             {"six.test", {"!A", "::1"}},
                                             {"broken.test", {"!A", "!AAAA"}},
                                         }));
    Client client("127.45.3.1");
    // Listens on ::1 because that is the only address six.test has. One failed lookup of the pair
    // must not fail the request while the other yields an address.
    HttpServer server(&client.loop, {}, Feed::whole, false, DNS::Ip("::1"));
    echo(server);
    std::string path = ":" + std::to_string(server.port()) + "/x";
    std::vector<Result> results(4);
    client.context->download(Url("http://six.test" + path), &results[0], 0);
    client.context->download(Url("http://broken.test" + path), &results[1], 0);
    client.context->download(Url("http://nothing.test" + path), &results[2], 0);
    // Asked again from inside the failure: a new queue and a new lookup.
    results[1].then = [&] { client.context->download(Url("http://broken.test" + path), &results[3], 0); };
    // The fourth result can only arrive after the second, whose report starts that download.
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2], &results[3]}));
    EXPECT_EQ(results[0].outcome(), "file /x") << "the IPv6 address of the AAAA answer";
    EXPECT_EQ(results[1].outcome(), "0 IP lookup error");
    EXPECT_EQ(results[1].reason, "IP lookup error");
    EXPECT_EQ(results[2].outcome(), "0 IP lookup error") << "empty answers";
    EXPECT_EQ(results[3].outcome(), "0 IP lookup error");
    size_t broken = 0;
    for (auto const& query : dns.received()) broken += query.name == "broken.test";
    // Two downloads, one after the other, each asking for A and AAAA: 2 x 2 = 4. A failed lookup
    // is not remembered for the next request.
    EXPECT_EQ(broken, 4u);
}

// A kept-alive connection goes only to a request for the same scheme, host
// and port; otherwise it is closed.
TEST(Context, KeptAliveConnectionsMatchThePort)
{
    Client client;
    HttpServer first(&client.loop, {}), second(&client.loop, {});
    echo(first);
    echo(second);
    std::vector<Result> results(3);
    client.context->download(Url(base(first.port()) + "/a"), &results[0], 0);
    client.context->download(Url(base(first.port()) + "/b"), &results[1], 0);
    client.context->download(Url(base(second.port()) + "/c"), &results[2], 0);
    // The limit goes by host and not by port: /a and /b fill both places, so /c waits although it
    // is for another server.
    EXPECT_EQ(client.context->queue(), 1u);
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2]}));
    EXPECT_EQ(results[2].outcome(), "file /c");
    // Three requests, three connections. Had /c been sent over a connection freed by /a or /b, the
    // first server would have seen three requests and the second no connection.
    EXPECT_EQ(first.requests.size(), 2u);
    EXPECT_EQ(first.connections(), 2u);
    EXPECT_EQ(second.connections(), 1u);
}

// Through a proxy every connection has the proxy's port; a connection made
// for one target port is still not handed to a request for another.
TEST(Context, KeptAliveConnectionsThroughAProxyMatchTheTarget)
{
    Client client;
    // The last argument makes the server take a PROXY header ahead of the requests and keep it in
    // proxyheaders, one per connection.
    HttpServer proxy(&client.loop, {}, Feed::whole, true);
    echo(proxy);
    ASSERT_TRUE(client.context->proxy(Proxy(("haproxy://127.0.0.1:" + std::to_string(proxy.port())).c_str())));
    std::vector<Result> results(4);
    client.context->download(Url("http://127.0.0.1:1111/a"), &results[0], 0);
    client.context->download(Url("http://127.0.0.1:1111/b"), &results[1], 0);
    // Waits behind /a and /b. A connection they leave is for port 1111, so /c needs a fresh one,
    // while /d can take over what is left for 1111.
    client.context->download(Url("http://127.0.0.1:2222/c"), &results[2], 0);
    client.context->download(Url("http://127.0.0.1:1111/d"), &results[3], 0);
    ASSERT_TRUE(client.wait({&results[0], &results[1], &results[2], &results[3]}));
    for (auto const& result : results) EXPECT_TRUE(result.ok) << result.outcome();
    ASSERT_EQ(proxy.requests.size(), 4u);
    // The PROXY header (IPv4): 16 fixed bytes, the source and destination
    // addresses, the source port, then the destination port.
    auto targetPort = [&](size_t connection) {
        std::string const& header = proxy.proxyheaders[connection];
        // 16 + 4 + 4 + 2 + 2 = 28 bytes are needed to reach the end of the destination port; -1
        // matches no port, so a shorter header fails the check.
        if (header.size() < 28) return -1;
        // High byte first: 2222 arrives as 8 and 174, and 8 * 256 + 174 = 2222. Without the casts
        // a byte above 127 could turn negative where char is signed and spoil the result.
        return (static_cast<unsigned char>(header[26]) << 8) | static_cast<unsigned char>(header[27]);
    };
    for (size_t i = 0; i < proxy.requests.size(); ++i) {
        std::string target = targetOf(proxy.requests[i]);
        // The header comes once per connection, so each request is traced to the connection that
        // carried it. The expected port follows from the target, as the order of arrival is not
        // fixed.
        EXPECT_EQ(targetPort(proxy.connectionOf[i]), target == "/c" ? 2222 : 1111) << target;
    }
    EXPECT_EQ(proxy.connections(), 3u) << "/d took over a connection for port 1111";
}

TEST(Context, ParkedConnections)
{
    Client client;
    // Without this call a queue goes away once its requests have ended, as the lookup test above
    // shows; here the finished connection is kept for a later request.
    client.context->idle(30.0);
    HttpServer server(&client.loop, {});
    echo(server);
    Result first, second;
    client.context->download(Url(base(server.port()) + "/1"), &first, 0);
    ASSERT_TRUE(client.wait(first));
    // A parked connection is not counted by connections(), so the count falls to 0 while the queue
    // still holds one.
    ASSERT_TRUE(runUntil(client.loop, [&] { return client.context->connections() == 0; }));
    size_t parked = 0;
    client.context->stats([&](Stats const& stats) { parked += stats.queue().parked(); });
    EXPECT_EQ(parked, 1u);
    client.context->download(Url(base(server.port()) + "/2"), &second, 0);
    EXPECT_EQ(client.context->connections(), 1u) << "taken over at once";
    ASSERT_TRUE(client.wait(second));
    EXPECT_EQ(second.outcome(), "file /2");
    // Still one connection in total: the second request travelled on the parked one.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(Context, TheEndOfTheClientCancelsEverything)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // A name server that never answers: the lookups stay open.
    ScriptedServer dns("127.45.4.1", [](Received const&) { return std::vector<Reply>{}; });
    auto client = std::make_unique<Client>("127.45.4.1");
    HttpServer server(&client->loop, {});
    // Answers nothing: the requests on connections stay in progress.
    server.route = [](std::string const&) { return Response{""}; };
    std::vector<Result> results(4);
    Result late;
    client->context->download(Url("http://silent.test/x"), &results[0], 0);
    client->context->download(Url(base(server.port()) + "/1"), &results[1], 0);
    client->context->download(Url(base(server.port()) + "/2"), &results[2], 0);
    client->context->download(Url(base(server.port()) + "/3"), &results[3], 0);
    ASSERT_TRUE(runUntil(client->loop, [&] { return server.requests.size() == 2; }));
    // A downloader that asks again from inside its report.
    Quillmere::Browse::Context* context = client->context.get();
    // Uses the raw pointer taken beforehand, because this runs while reset() is tearing the
    // context down, when a unique_ptr would already read as null.
    results[0].then = [&] { context->download(Url(base(server.port()) + "/4"), &late, 0); };
    Quillmere::Event::ThreadLoop* loop = &client->loop;
    // Only the context goes; the client and its loop stay. The reports come from inside reset(),
    // so the outcomes can be checked next without running the loop.
    client->context.reset();
    for (auto const& result : results) EXPECT_EQ(result.outcome(), "0 operation cancelled");
    // Exactly one report each, whether the request was waiting or already on a connection.
    for (auto const& result : results) EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(late.calls, 0) << "a request made meanwhile fails from the loop";
    ASSERT_TRUE(runUntil(*loop, [&] { return late.calls > 0; }));
    EXPECT_EQ(late.outcome(), "0 operation cancelled");
}

} // namespace
