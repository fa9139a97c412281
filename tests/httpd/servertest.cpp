// The server over real loopback connections driven by a raw client: status
// lines, keep-alive, heads in pieces, malformed and oversized heads, the
// connection limit, idle time-outs and PROXY headers.

#include "peers.h"
#include "recorder.h"

#include "dns/iprange.h"
#include "dnslib/ip.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "network/proxyheader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HttpdTest;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Server;

namespace {

// Checks the server from both ends of real loopback connections: the bytes a raw client reads
// back, and the events a Recorder notes on the handler side. A test builds its handler first, then
// the Served that runs the server with it, then its clients, so that destruction in reverse order
// never leaves the server without its handler. Configuration goes in through the lambda given to
// Served, and later looks at the server object run through served.call. The sleep here keeps
// pieces of a request apart, so that the server meets an incomplete head before the rest arrives.
void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

TEST(Server, StatusLines)
{
    // A request line without its line end, and the exact status line expected for it. The loop
    // adds the Host line and the empty line.
    struct Case {
        char const* request;
        char const* statusLine;
    };
    // The number in the path selects the status. 299 shows that a code without a known reason
    // still gets a text, and HTTP/1.7 that a higher minor version is answered as 1.1.
    Case const cases[] = {
        {"GET /status/200 HTTP/1.1", "HTTP/1.1 200 OK"},
        {"GET /status/299 HTTP/1.1", "HTTP/1.1 299 Unknown"},
        {"GET /status/451 HTTP/1.1", "HTTP/1.1 451 Unavailable For Legal Reasons"},
        {"GET /status/203 HTTP/1.1", "HTTP/1.1 203 Non-Authorative Information"},
        {"GET /status/200 HTTP/1.0", "HTTP/1.0 200 OK"},
        {"GET /status/200 HTTP/1.7", "HTTP/1.1 200 OK"},
        // Versions above 1.x are answered as 1.0, 0.x as they came.
        {"GET /status/200 HTTP/2.0", "HTTP/1.0 200 OK"},
        {"GET /status/200 HTTP/0.9", "HTTP/0.9 200 OK"},
    };
    Recorder recorder;
    Served served(&recorder, 0, [](Server& server) { server.fixedHeader("server", "glimmerant"); });
    for (Case const& test : cases) {
        // Each case needs a connection of its own, because the version also decides whether the
        // server keeps the connection open.
        Client client(served.port);
        client.send(std::string(test.request) + "\r\nHost: x\r\n\r\n");
        Response response = client.response();
        EXPECT_EQ(response.statusLine, test.statusLine);
        // The fixed lines follow the status line at once.
        std::string const fixed = "\r\nserver: glimmerant\r\ndate: ";
        // The comparison starts right behind the status line, so its line end is the first part of
        // the fixed text. It stops after "date: " because the value changes with the clock.
        EXPECT_EQ(response.raw.substr(response.statusLine.size(), fixed.size()), fixed);
        EXPECT_EQ(response.headers["content-length"], "0");
        EXPECT_EQ(response.headers["cache-control"], "no-cache, no-store, must-revalidate");
    }
}

// The first block sends two requests over one connection, which works only if the server left it
// open after the first answer. The loop then takes the two ways to end it: HTTP/1.0 by default,
// and an explicit close in HTTP/1.1.
TEST(Server, KeepAliveAndClose)
{
    Recorder recorder;
    Served served(&recorder);
    {
        Client client(served.port);
        client.send("GET /one HTTP/1.1\r\n\r\n");
        Response first = client.response();
        EXPECT_EQ(first.body, "/one");
        EXPECT_EQ(first.headers["connection"], "keep-alive");
        EXPECT_EQ(first.headers["keep-alive"], "timeout=5");
        client.send("GET /two HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.response().body, "/two");
    }
    for (char const* request : {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        Client client(served.port);
        client.send(request);
        Response response = client.response();
        EXPECT_EQ(response.body, "/a");
        // On a connection that will not be kept, the header is left out rather than sent as
        // "close"; the end of the connection itself tells the client.
        EXPECT_EQ(response.headers.count("connection"), 0u);
        EXPECT_TRUE(client.closed()) << request;
    }
    // One connection for /one and /two together, and one for each request of the loop: 1 + 2 = 3.
    EXPECT_EQ(recorder.events("connected").size(), 3u);
}

TEST(Server, HeadsInPiecesAndPipelined)
{
    Recorder recorder;
    Served served(&recorder);
    Client client(served.port);
    std::string const head = "GET /split?x=1 HTTP/1.1\r\nHost: example.org\r\nAccept: */*\r\n\r\n";
    // Cut inside the request line, inside a line end and inside the empty
    // line, each piece sent on its own.
    for (size_t cut : {5ul, 40ul, 57ul}) {
        // The head is 59 bytes long. With a cut at 5 the inner loop sends bytes 0 to 4, then the
        // remaining 54.
        size_t from = 0;
        for (size_t to : {cut, head.size()}) {
            client.send(head.substr(from, to - from));
            // Without the wait TCP could hand both pieces to the server in one read, and the test
            // would no longer exercise a split head.
            pause();
            from = to;
        }
        // All rounds use the same client, so the server must also start afresh with the next head
        // after one it had to put together. The body is the path without its query.
        EXPECT_EQ(client.response().body, "/split");
    }
    // Two requests in one write are answered in order.
    client.send("GET /p1 HTTP/1.1\r\n\r\nGET /p2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response().body, "/p1");
    EXPECT_EQ(client.response().body, "/p2");
    // Three split requests and two pipelined ones; a head handled twice, or a pipelined one
    // dropped, would change the count.
    EXPECT_EQ(recorder.events("fetch").size(), 5u);
}

TEST(Server, MalformedHeadsAnswered400)
{
    // The head as sent, and the message the handler's error callback is expected to receive. The
    // client itself learns no more than "bad request".
    struct Case {
        char const* head;
        char const* error;
    };
    // 18446744073709551617 is 2^64 + 1, which would wrap to 1 in a 64-bit number and pass as a
    // valid length. Two differing Content-Length lines leave the end of the body undecided. The
    // last head is well formed: there the exception of the handler takes the same way to a 400.
    Case const cases[] = {
        {"BREW /pot HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"GETX / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"GET\t/ HTTP/1.1\r\n\r\n", "resource missing in header"},
        {"GET / HTTP/1.1\r\nBroken line\r\n\r\n", "colon is missing"},
        {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551617\r\n\r\n", "invalid content length"},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", "invalid content length"},
        {"GET /throw HTTP/1.1\r\n\r\n", "handler failed"},
    };
    Recorder recorder;
    Served served(&recorder);
    for (Case const& test : cases) {
        Client client(served.port);
        client.send(test.head);
        Response response = client.response();
        // The refusal is sent as HTTP/1.0 although the requests name 1.1, and the connection ends
        // after it, since the server cannot tell where a next request would begin.
        EXPECT_EQ(response.statusLine, "HTTP/1.0 400 Bad Request") << test.head;
        EXPECT_EQ(response.body, "bad request");
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(client.closed());
    }
    // The clients run one after the other and each waits for its close, so the errors must appear
    // in the order of the cases.
    std::vector<std::string> expected;
    for (Case const& test : cases) expected.push_back(std::string("error ") + test.error);
    EXPECT_EQ(recorder.events("error"), expected);
}

TEST(Server, OversizedHeadsRefused)
{
    Recorder recorder;
    Served served(&recorder);
    // One filler line is 10 + 1000 + 2 = 1012 bytes, so the loops below move towards the limit in
    // steps of that size.
    std::string const filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    // Grows until it exceeds the limit even without the empty line. The second head in the loop
    // never gets that line, so it has to be refused by its size alone, without waiting for an end.
    std::string complete = "GET / HTTP/1.1\r\n";
    while (complete.size() <= Connection::maxHeadSize) complete += filler;
    // Whole but too long, and endless: both refused, neither kept.
    for (std::string const& head : {complete + "\r\n", complete}) {
        Client client(served.port);
        client.send(head);
        Response response = client.response();
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, "bad request");
        EXPECT_TRUE(client.closed());
    }
    EXPECT_EQ(recorder.events("error"),
              (std::vector<std::string>{"error request head too large", "error request head too large"}));
    // This must be checked before the request for /fits, which does reach the handler.
    EXPECT_TRUE(recorder.events("fetch").empty());
    // Just below the limit a head is taken.
    std::string fits = "GET /fits HTTP/1.1\r\n";
    while (fits.size() + filler.size() + 2 <= Connection::maxHeadSize) fits += filler;
    // The loop above reserves 2 bytes for the empty line, so the head sent is at most maxHeadSize
    // long and less than one filler line below it.
    Client client(served.port);
    client.send(fits + "\r\n");
    EXPECT_EQ(client.response().body, "/fits");
}

// Covers both kinds of silence: a kept connection between requests, and a head that was begun but
// never finished.
TEST(Server, IdleConnectionTimedOut)
{
    Recorder recorder;
    Served served(&recorder);
    Client idle(served.port);
    idle.send("GET /once HTTP/1.1\r\n\r\n");
    EXPECT_EQ(idle.response().body, "/once");
    // Half a head, then nothing.
    Client slow(served.port);
    slow.send("GET /never HTTP/1.1\r\nHost");
    // Both clients fell silent before the first wait, so their idle times run side by side and the
    // test does not wait for two in a row.
    for (Client* client : {&idle, &slow}) {
        Response response = client->response();
        EXPECT_EQ(response.statusLine, "HTTP/1.0 408 Request Time-out");
        EXPECT_EQ(response.body, "connection timeout");
        EXPECT_TRUE(client->closed());
    }
    // The client sees the close before the server's loop has counted the
    // connection out: wait a bounded while for the count.
    int connections = -1;
    // At most 200 rounds of 10 ms, about two seconds. The start value of -1 makes the loop ask at
    // least once.
    for (int attempt = 0; attempt < 200 && connections != 0; ++attempt) {
        served.call([&] { connections = served.server->connections(); });
        if (connections != 0) usleep(10 * 1000);
    }
    EXPECT_EQ(connections, 0);
}

TEST(Server, ConnectionLimit)
{
    Recorder recorder;
    Served served(&recorder, 2);
    // Held by pointer so that the test can end this connection in the middle, while the second
    // stays open.
    auto first = std::make_unique<Client>(served.port);
    Client second(served.port);
    // An answer proves that the server has accepted the connection; connecting alone would not, as
    // the system completes that for waiting connections too.
    for (Client* client : {first.get(), &second}) {
        client->send("GET /in HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client->response().body, "/in");
    }
    served.call([&] { EXPECT_EQ(served.server->connections(), 2); });
    // The third waits in the backlog, unanswered, until one of the others
    // ends.
    Client third(served.port);
    third.send("GET /third HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(third.readable(0.3));
    EXPECT_EQ(recorder.events("connected").size(), 2u);
    first.reset();
    EXPECT_EQ(third.response().body, "/third");
    // Still two: the first connection was counted out and the third took its place.
    served.call([&] { EXPECT_EQ(served.server->connections(), 2); });
}

// A PROXY header (version 2) from source to destination, as a load
// balancer sends it first.
std::string proxyHeader(char const* source, uint16_t sourcePort, char const* destination, uint16_t destinationPort)
{
    Quillmere::Network::ProxyHeader header(DNS::Ip(source), sourcePort, DNS::Ip(destination), destinationPort);
    // The header is binary and holds zero bytes, for instance in its 16-bit length field, so the
    // string is built from pointer and size and not as a C string.
    return std::string(reinterpret_cast<char const*>(header.data()), header.size());
}

TEST(Server, ProxyHeaderFromConfiguredRange)
{
    Recorder recorder;
    // Answers with the addresses the connection reports, so that the client can see whether they
    // come from the socket or from the PROXY header. The answer is complete at once, hence no
    // collector for a body.
    recorder.fetch = [](Connection* connection, Header const& header) -> Collector* {
        std::ostringstream text;
        text << connection->peer().ip() << ':' << connection->peer().port() << ' ' << connection->local().ip()
             << ':' << connection->local().port();
        std::string body = text.str();
        connection->response(Features(header), 200, "text/plain", body.data(), body.size());
        return nullptr;
    };
    Served served(&recorder, 0, [](Server& server) {
        server.proxyRanges().emplace_back("127.0.0.0/8");
        server.proxyRanges().emplace_back("2001:db8::/32");
    });
    {
        Client client(served.port);
        // Header and request go out in one write: the server must take exactly the PROXY header
        // off the front and read the rest as HTTP.
        client.send(proxyHeader("203.0.113.7", 4711, "198.51.100.1", 443) + "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.response().body, "203.0.113.7:4711 198.51.100.1:443");
    }
    {
        // A peer of the range that speaks HTTP at once is refused.
        Client client(served.port);
        client.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(client.closed());
        // The refusal is silent. Not even a 400 is sent, because the peer has not shown whom it
        // speaks for.
        EXPECT_TRUE(client.rest().empty());
    }
    EXPECT_EQ(recorder.events("proxied").size(), 1u);
    EXPECT_EQ(recorder.events("error"), std::vector<std::string>{"error HAProxy header is not correct"});
    served.call([&] { EXPECT_EQ(served.server->connections(), 0); });
}

TEST(Server, PeersOutsideTheRangesSendNoProxyHeader)
{
    Recorder recorder;
    recorder.fetch = [](Connection* connection, Header const& header) -> Collector* {
        std::ostringstream text;
        text << connection->peer().ip();
        std::string body = text.str();
        connection->response(Features(header), 200, "text/plain", body.data(), body.size());
        return nullptr;
    };
    Served served(&recorder, 0, [](Server& server) { server.proxyRanges().emplace_back("127.0.0.2/32"); });
    Client client(served.port);
    client.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response().body, "127.0.0.1");
    EXPECT_TRUE(recorder.events("proxied").empty());
}

TEST(Server, DefaultHandlerAnswers)
{
    struct Case {
        char const* request;
        int status;
    };
    Case const cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 501},
        {"HEAD / HTTP/1.1\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 501},
        {"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b", 501},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         404},
    };
    // The base class with nothing overridden, so the answers are its defaults: 501 for requests
    // with or without a body, 404 for a websocket nobody takes.
    Quillmere::Httpd::Handler plain;
    Served served(&plain);
    for (Case const& test : cases) {
        Client client(served.port);
        client.send(test.request);
        Response response = client.response();
        EXPECT_EQ(response.status, test.status) << test.request;
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(client.closed());
    }
}

} // namespace
