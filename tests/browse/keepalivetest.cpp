// Connections kept alive across requests: a connection whose response
// allowed it is parked and serves the next request to the same host, TLS
// flag, port and proxy route; one past its idle time, or one its server
// closed, gives way to a new connection without failing a download; parked
// connections keep no loop running, make room under the client's limit,
// and go when the host's addresses have outlived their time-to-live. The
// servers count the connections they accept.

#include "downloads.h"

#include "network/testloop.h"

#include "browse/context.h"
#include "browse/postdata.h"
#include "browse/proxy.h"
#include "browse/queue.h"
#include "browse/stats.h"
#include "browse/url.h"
#include "openssl/sslcontext.h"
#include "support/privileges.h"
#include "support/tlsfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Quillmere::Browse::Context;
using Quillmere::Browse::PostData;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Stats;
using Quillmere::Browse::Url;
using namespace Testing;

namespace {

// Every request answered with 200 and its own target as body, over
// HTTP/1.1 with a length: the connection may stay.
void echo(HttpServer& server)
{
    server.route = [](std::string const& request) { return Response{response(200, targetOf(request))}; };
}

size_t parked(Context const& context)
{
    size_t count = 0;
    context.stats([&](Stats const& stats) { count += stats.queue().parked(); });
    return count;
}

// Downloads `url` and waits for the result: "file <body>" or the failure.
std::string fetch(Client& client, std::string const& url)
{
    Result result;
    client.context->download(Url(url), &result, 0);
    if (!client.wait(result)) return "no result";
    return result.outcome();
}

// Two downloads one after the other, with the client's own idle time (as
// the service makes it): one connection when the responses allow it, a new
// one for each when they do not.
TEST(KeepAlive, DownloadsOneAfterAnotherShareAConnection)
{
    auto const& files = TlsFiles::instance();
    ASSERT_TRUE(files.error.empty()) << files.error;
    struct Case {
        char const* name;
        bool tls;
        std::function<std::string(std::string const& body)> answer;
        bool closes; // the server closes after each answer
        size_t connections;
    };
    Case const cases[] = {
        {"HTTP/1.1 with a length", false, [](std::string const& body) { return response(200, body); }, false, 1},
        {"over TLS", true, [](std::string const& body) { return response(200, body); }, false, 1},
        {"chunked", false,
         [](std::string const& body) {
             // Bodies of two bytes: "2" is their size in hexadecimal too.
             return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::to_string(body.size()) + "\r\n" +
                    body + "\r\n0\r\n\r\n";
         },
         false, 1},
        {"the server says close", false,
         [](std::string const& body) { return response(200, body, {"Connection: close"}); }, false, 2},
        {"HTTP/1.0", false,
         [](std::string const& body) {
             return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
         },
         false, 2},
        {"a body that ends with the connection", false,
         [](std::string const& body) { return "HTTP/1.1 200 OK\r\n\r\n" + body; }, true, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Quillmere::OpenSSL::SslContext tls(files.server.certificate.c_str(), files.server.key.c_str());
        Client client;
        ASSERT_EQ(client.context->context().set_CAfile(files.ca.c_str()), 1);
        HttpServer server(&client.loop, {});
        if (c.tls) server.tls = &tls;
        server.route = [&c](std::string const& request) { return Response{c.answer(targetOf(request)), c.closes}; };
        std::string const origin = (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port());
        EXPECT_EQ(fetch(client, origin + "/1"), "file /1");
        EXPECT_EQ(fetch(client, origin + "/2"), "file /2");
        EXPECT_EQ(server.connections(), c.connections);
        ASSERT_EQ(server.connectionOf.size(), 2u);
        EXPECT_EQ(server.connectionOf[1], c.connections - 1);
    }
}

// A connection goes on to the next request only when its last response
// ended exactly where its framing says and nothing more has come. Three
// downloads to one host, two connections per host: /held/x keeps one
// connection busy, /a gets a misframed answer, and /b waits for a place, so
// that /a's connection would be handed straight to it. Some answers carry
// more bytes in the same write (a second answer, a body where none may be, a
// stray line end); others say in their header that their framing is in
// doubt, and the server puts a second answer ahead of its answer to /b
// should /b come on /a's connection. /b must get its own answer, byte for
// byte, and on a connection of its own, counted by the server; well-framed
// answers keep the connection for /b.
TEST(KeepAlive, AConnectionGoesOnOnlyAfterAnExactlyFramedResponse)
{
    auto const& files = TlsFiles::instance();
    ASSERT_TRUE(files.error.empty()) << files.error;
    std::string const injected = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED";
    std::string const chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n/a\r\n0\r\n\r\n";
    struct Case {
        char const* name;
        std::string answer; // to /a
        std::string first;  // what /a gets ("" for a HEAD)
        bool reused;        // /b goes on /a's connection
        std::string before = {}; // sent ahead of the answer to a later request on /a's connection
        bool head = false;       // /a is a HEAD
        bool tls = false;
    };
    std::vector<Case> const cases = {
        {"well framed: by length", response(200, "/a"), "file /a", true},
        {"well framed: chunked with a trailer field",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n/a\r\n0\r\nX-Check: 1\r\n\r\n", "file /a", true},
        {"well framed: a HEAD answered with a length and no body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "",
         true, {}, true},
        {"well framed: a 304 whose length is the one a 200 would have",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "304 download failed", true},
        {"well framed: over TLS", response(200, "/a"), "file /a", true, {}, false, true},
        {"a length shorter than the body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + injected, "file ", false},
        {"a second answer in the same write as the first", response(200, "/a") + injected, "file /a", false},
        {"a second answer in the same write, over TLS", response(200, "/a") + injected, "file /a", false, {}, false,
         true},
        {"bytes after the last chunk", chunked + injected, "file /a", false},
        {"a 204 followed by a body", "HTTP/1.1 204 No Content\r\n\r\n" + injected, "file ", false},
        {"a 304 followed by a body", "HTTP/1.1 304 Not Modified\r\n\r\n" + injected, "304 download failed", false},
        {"a HEAD answered with a body", response(200, injected), "", false, {}, true},
        {"a stray CR LF after the body", response(200, "/a") + "\r\n", "file /a", false},
        {"a 204 that states a length", "HTTP/1.1 204 No Content\r\nContent-Length: 38\r\n\r\n", "file ", false,
         injected},
        {"a 103 that states a length",
         "HTTP/1.1 103 Early Hints\r\nContent-Length: 38\r\n\r\n" + response(200, "/a"), "file /a", false, injected},
        {"HTTP/1.0 with keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n/a", "file /a", false, injected},
        {"both Transfer-Encoding and Content-Length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 50\r\n\r\n2\r\n/a\r\n0\r\n\r\n", "file /a",
         false, injected},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Quillmere::OpenSSL::SslContext tls(files.server.certificate.c_str(), files.server.key.c_str());
        Client client;
        ASSERT_EQ(client.context->context().set_CAfile(files.ca.c_str()), 1);
        HttpServer server(&client.loop, {});
        if (c.tls) server.tls = &tls;
        server.hold("/held/");
        size_t const none = SIZE_MAX;
        size_t carrier = none; // the connection that carried /a
        server.route = [&](std::string const& request) {
            std::string const target = targetOf(request);
            if (target == "/a") {
                carrier = server.connectionOf.back();
                return Response{c.answer};
            }
            // /b is answered at once, so the last connection recorded is its own.
            std::string const own = response(200, target);
            return Response{target == "/b" && server.connectionOf.back() == carrier ? c.before + own : own};
        };
        std::string const origin = (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port());
        Result held, first, second;
        client.context->download(Url(origin + "/held/x"), &held, 0);
        Recorder head({Request{"HEAD", "/a"}});
        if (c.head) client.context->connect(Url(origin + "/a"), &head);
        else client.context->download(Url(origin + "/a"), &first, 0);
        client.context->download(Url(origin + "/b"), &second, 0);
        EXPECT_EQ(client.context->queue(), 1u) << "/b waits for a place";
        ASSERT_TRUE(client.wait(second));
        EXPECT_EQ(second.outcome(), "file /b");
        if (!c.head) {
            EXPECT_EQ(first.outcome(), c.first);
        }
        server.release();
        ASSERT_TRUE(client.wait(held));
        EXPECT_EQ(held.outcome(), "file /held/x");
        // The connection of /b's request, and whether it carried /a.
        auto const at = std::find_if(server.requests.begin(), server.requests.end(),
                                     [](std::string const& request) { return targetOf(request) == "/b"; });
        ASSERT_NE(at, server.requests.end());
        size_t const of = server.connectionOf[static_cast<size_t>(at - server.requests.begin())];
        EXPECT_EQ(of == carrier, c.reused);
        EXPECT_EQ(server.connections(), c.reused ? 2u : 3u);
    }
}

// A parked connection past its idle time is closed by the client, and the
// next download makes a new one.
TEST(KeepAlive, AParkedConnectionPastItsTimeIsClosed)
{
    Client client;
    client.context->idle(0.05);
    HttpServer server(&client.loop, {});
    echo(server);
    EXPECT_EQ(fetch(client, server.url("/1")), "file /1");
    EXPECT_EQ(parked(*client.context), 1u);
    ASSERT_TRUE(runUntil(client.loop, [&] { return server.closedByClient() == 1; }));
    EXPECT_EQ(parked(*client.context), 0u);
    EXPECT_EQ(client.context->Base::connections(), 0u);
    EXPECT_EQ(fetch(client, server.url("/2")), "file /2");
    EXPECT_EQ(server.connections(), 2u);
}

// A server that closes a connection the client keeps: while it is parked,
// or just as the next request arrives on it (the close crosses the
// request). Either way the next download goes on a new connection.
TEST(KeepAlive, AServerThatClosesAKeptConnectionFailsNoDownload)
{
    struct Case {
        char const* name;
        bool whileParked;
        size_t requests; // that the server sees
    };
    Case const cases[] = {
        {"while it is parked", true, 2},
        {"as the request arrives", false, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        HttpServer server(&client.loop, {});
        server.route = [&](std::string const& request) {
            // The second request on the first connection finds it closing.
            bool const second = server.connectionOf.back() == 0 && server.requests.size() == 2;
            if (!c.whileParked && second) return Response{"", true};
            return Response{response(200, targetOf(request))};
        };
        EXPECT_EQ(fetch(client, server.url("/1")), "file /1");
        if (c.whileParked) server.closeAll();
        EXPECT_EQ(fetch(client, server.url("/2")), "file /2");
        EXPECT_EQ(server.connections(), 2u);
        ASSERT_EQ(server.requests.size(), c.requests);
        EXPECT_EQ(server.connectionOf.back(), 1u);
    }
}

// The end of the client closes its parked connections at once.
TEST(KeepAlive, TheEndOfTheClientClosesParkedConnections)
{
    Client client;
    client.context->idle(60.0);
    HttpServer server(&client.loop, {});
    echo(server);
    EXPECT_EQ(fetch(client, server.url("/1")), "file /1");
    EXPECT_EQ(parked(*client.context), 1u);
    client.context.reset();
    ASSERT_TRUE(runUntil(client.loop, [&] { return server.closedByClient() == 1; }));
}

// The client looks at a parked connection before it hands it out: one
// whose server has closed it is dropped, and the request goes out once, on
// a new connection (the handler hears nothing of the old one).
TEST(KeepAlive, AConnectionClosedWhileParkedIsNotHandedOut)
{
    Client client;
    HttpServer server(&client.loop, {});
    echo(server);
    EXPECT_EQ(fetch(client, server.url("/1")), "file /1");
    server.closeAll();
    Recorder recorder({Request{"GET", "/2"}});
    Url const url(server.url("/2"));
    client.context->connect(url, &recorder);
    ASSERT_TRUE(runUntil(client.loop, [&] { return !recorder.log.empty() && recorder.log.back() == "completed"; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connected", "available", "header 200", "completed"}));
    EXPECT_EQ(server.requests.size(), 2u);
}

// A POST may not be sent twice, so it never goes on a kept connection; its
// own connection is kept afterwards for the GETs.
TEST(KeepAlive, APostGetsAConnectionOfItsOwn)
{
    Client client;
    HttpServer server(&client.loop, {});
    echo(server);
    EXPECT_EQ(fetch(client, server.url("/1")), "file /1");
    Result posted;
    client.context->download(Url(server.url("/2")), PostData("text/plain", std::string("body")), &posted, 0);
    ASSERT_TRUE(client.wait(posted));
    EXPECT_EQ(posted.outcome(), "file /2");
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(fetch(client, server.url("/3")), "file /3");
    EXPECT_EQ(fetch(client, server.url("/4")), "file /4");
    EXPECT_EQ(server.connections(), 2u);
}

// A loop whose only work left is to keep parked connections ends its run,
// as a private client's loop (a blocking download's) must; the connection
// is still parked then and serves the next download.
TEST(KeepAlive, ParkedConnectionsKeepNoLoopRunning)
{
    HttpServerThread server([](std::string const& request) { return Response{response(200, targetOf(request))}; });
    Client client;
    Result first, second;
    // Stops a run that would not end by itself, without keeping it alive.
    LoopGuard guard(client.loop, 60.0);
    client.context->download(Url(server.url("/1")), &first, 0);
    client.loop.run();
    EXPECT_EQ(first.outcome(), "file /1");
    EXPECT_EQ(parked(*client.context), 1u) << "the run ended before the idle time";
    client.context->download(Url(server.url("/2")), &second, 0);
    client.loop.run();
    EXPECT_FALSE(guard.fired);
    EXPECT_EQ(second.outcome(), "file /2");
    EXPECT_EQ(server.connections(), 1u);
}

// Parked connections count against the client's limit of connections, and
// the one parked longest makes room for a download that needs a place: it
// does not wait for the idle time to pass.
TEST(KeepAlive, AParkedConnectionMakesRoomUnderTheClientsLimit)
{
    Client client;
    client.context->idle(60.0);
    size_t const limit = client.context->limit();
    std::vector<std::unique_ptr<HttpServer>> servers;
    for (size_t i = 0; i <= limit; ++i) {
        std::string const address = "127.0.0." + std::to_string(i + 2);
        servers.push_back(std::make_unique<HttpServer>(&client.loop, std::vector<Response>{}, Feed::whole, false,
                                                       DNS::Ip(address.c_str())));
        echo(*servers.back());
    }
    for (size_t i = 0; i < limit; ++i) EXPECT_EQ(fetch(client, servers[i]->url("/a")), "file /a");
    EXPECT_EQ(parked(*client.context), limit);
    EXPECT_EQ(client.context->Base::connections(), limit);
    Result last;
    client.context->download(Url(servers[limit]->url("/b")), &last, 0);
    EXPECT_EQ(client.context->waiting(), 0u) << "no wait for a place";
    ASSERT_TRUE(client.wait(last));
    EXPECT_EQ(last.outcome(), "file /b");
    ASSERT_TRUE(runUntil(client.loop, [&] { return servers[0]->closedByClient() == 1; }));
    EXPECT_EQ(client.context->Base::connections(), limit);
}

// A connection made through one proxy is not handed to a request once
// another proxy is in place.
TEST(KeepAlive, AParkedConnectionKeepsItsProxyRoute)
{
    Client client;
    HttpServer first(&client.loop, {}, Feed::whole, true), second(&client.loop, {}, Feed::whole, true);
    echo(first);
    echo(second);
    auto route = [](HttpServer const& proxy) {
        return Proxy(("haproxy://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    };
    ASSERT_TRUE(client.context->proxy(route(first)));
    EXPECT_EQ(fetch(client, "http://127.0.0.1:1111/a"), "file /a");
    ASSERT_TRUE(client.context->proxy(route(second)));
    EXPECT_EQ(fetch(client, "http://127.0.0.1:1111/b"), "file /b");
    EXPECT_EQ(fetch(client, "http://127.0.0.1:1111/c"), "file /c");
    EXPECT_EQ(first.requests.size(), 1u);
    EXPECT_EQ(second.requests.size(), 2u);
    EXPECT_EQ(second.connections(), 1u);
}

// A host's addresses are trusted for the time-to-live of their answer: a
// download after that looks the host up again, on a new connection.
TEST(KeepAlive, AHostIsLookedUpAgainOnceItsAddressesAreOld)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer dns("127.45.7.1", [](Received const& query) -> std::vector<Reply> {
        if (query.type != 1) return {{answer(query, {})}};
        uint32_t const ttl = query.name == "brief.test" ? 0 : 300;
        return {{answer(query, {record(query.name, 1, ttl, aData("127.0.0.1"))})}};
    });
    struct Case {
        char const* host;
        size_t connections; // and A lookups
    };
    Case const cases[] = {{"steady.test", 1}, {"brief.test", 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.host);
        Client client("127.45.7.1");
        HttpServer server(&client.loop, {});
        echo(server);
        std::string const origin = "http://" + std::string(c.host) + ":" + std::to_string(server.port());
        EXPECT_EQ(fetch(client, origin + "/1"), "file /1");
        EXPECT_EQ(fetch(client, origin + "/2"), "file /2");
        EXPECT_EQ(server.connections(), c.connections);
        size_t lookups = 0;
        for (auto const& query : dns.received()) lookups += query.name == c.host && query.type == 1;
        EXPECT_EQ(lookups, c.connections);
    }
}

} // namespace
