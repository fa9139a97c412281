// The download connection against a scripted HTTP server on 127.0.0.1: a
// table of responses (by length, chunked with extensions and trailers,
// until the close, interim headers, responses without body, the
// connection's last response, truncated and malformed ones), each written
// whole and in many small pieces; the exact request bytes; handlers that
// close, replace, abort or throw inside their calls; time-outs; connect
// failures.

#include "peers.h"

#include "browse/downloaderror.h"
#include "browse/fixedheaders.h"
#include "browse/header.h"
#include "browse/httpconnection.h"
#include "browse/proxy.h"
#include "browse/via.h"
#include "dns/hostname.h"
#include "event/failure.h"
#include "event/loop.h"
#include "event/watchable.h"
#include "network/netaddress.h"
#include "network/proxyheader.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using Quillmere::Browse::Connection;
using Quillmere::Browse::FixedHeaders;
using Quillmere::Browse::HttpConnection;
using Quillmere::Browse::Proxy;
using Quillmere::Browse::Via;
using Quillmere::Dns::Hostname;
using Quillmere::Event::Monitor;
using Quillmere::Event::ThreadLoop;
using Testing::Feed;
using Testing::HttpServer;
using Testing::Recorder;
using Testing::Request;
using Testing::Response;
using Testing::runUntil;

namespace {

using Log = std::vector<std::string>;

// A connection owns itself: it is made with new and goes by itself.
HttpConnection* open(ThreadLoop& loop, Hostname const& host, FixedHeaders const& fixed, uint16_t port,
                     Quillmere::Browse::Handler* handler, Via const* via = nullptr,
                     DNS::Ip const& remote = DNS::Ip("127.0.0.1"), double timeout = 10.0)
{
    // The local address is the IPv4 wildcard for each test that comes through here, so the system
    // picks the source address and port. The returned pointer is only borrowed: it dangles once
    // the loop has let the connection end, so callers hand it to finish() or keep a Monitor beside
    // it.
    return new HttpConnection(&loop, host, fixed, DNS::Ip("0.0.0.0"), remote, port, timeout, via, handler);
}

// Runs the loop until the connection is gone.
void finish(ThreadLoop& loop, Connection* connection)
{
    // The Monitor has to be made while the connection still exists, before the loop gets a turn,
    // because the object goes away inside one of those turns and the pointer can't be asked
    // afterwards.
    Monitor alive(connection);
    // A failed ASSERT leaves only this helper, not the test that called it. The caller goes on to
    // its own checks, so a connection that hangs still gets its log compared and printed.
    ASSERT_TRUE(runUntil(loop, [&] { return !alive.valid(); })) << "the connection did not end";
}

// Long enough to pass the connection's limit for a header, which the oversized case needs. It
// stands before the table because globals of one source file are initialised in the order of their
// definition, and the table's rows copy it.
std::string const filler(70000, 'a');

// One GET of "/".
std::vector<Request> const oneGet = {Request{}};

// One row of the table: what the recorder asks for, what the server answers, and what the handler
// must have seen by the time the connection is gone. A row may hold more requests than responses;
// the surplus request shows that the connection is not used again, since a reuse would add an
// "available" to the log.
struct Case {
    char const* name;
    std::vector<Request> requests;
    std::vector<Response> responses;
    Log log;     // an entry ending in "*" matches every entry with that prefix
    // The body bytes of all the row's responses in one string, without chunk framing. The
    // keep-alive row expects "onetwo" from "one" and "two".
    std::string body;
    // How many connections the server must have accepted by the end. The rows leave it at 1, so a
    // silent reconnect for a leftover request fails the row.
    size_t connections = 1;
};

// In a response, true after the text makes the server close once it is written. Sizes are
// hexadecimal: "A " announces the ten bytes of ", chunked!". The size 10000000000000000 is 16 to
// the 16th, or 2 to the 64th, one more than 64 bits hold. The oversized header's excerpt stops
// after 64 bytes: 15 for the status line, 2 for its CR LF, 10 for "X-Filler: " and 37 of the
// filler. A log ending in "completed" without "closed" means that the server's close ended the
// connection.
std::vector<Case> const cases = {
    {"body by length, then the connection is reused for nothing and closed",
     {{}},
     {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
     {"connected", "available", "header 200", "completed", "available", "closed"},
     "hello"},
    {"chunked with extensions, both cases of hex digits and trailer fields",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=\"value\"\r\nhello\r\nA \r\n, chunked!\r\na;x\r\n0123456789\r\n0\r\nDigest: sha-256=x\r\nExpires: 0\r\n\r\n"}},
     {"connected", "available", "header 200", "chunk 5", "chunk 10", "chunk 10", "chunk 0", "completed", "available",
      "closed"},
     "hello, chunked!0123456789"},
    {"an HTTP/1.1 body without length or chunks ends with the close",
     {{}},
     {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", true}},
     {"connected", "available", "header 200", "completed"},
     "until the end"},
    {"a transfer coding other than chunked ends with the close",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\ngzipped", true}},
     {"connected", "available", "header 200", "completed"},
     "gzipped"},
    {"keep-alive: two requests on one connection",
     {{}, {"GET", "/second"}},
     {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"}},
     {"connected", "available", "header 200", "completed", "available", "header 200", "chunk 3", "chunk 0", "completed",
      "available", "closed"},
     "onetwo"},
    {"a status line ending in a bare LF: the head ends at the empty line after it, not inside the body",
     {{}},
     {{"HTTP/1.1 200 OK\n\r\nab\r\n\r\ncdefgh", true}},
     {"connected", "available", "header 200", "completed"},
     "ab\r\n\r\ncdefgh"},
    {"interim 1xx headers are skipped",
     {{}},
     {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
     {"connected", "available", "header 200", "completed", "available", "closed"},
     "ok"},
    {"204 and 304 have no body, whatever their length says",
     {{}, {}, {}},
     {{"HTTP/1.1 204 No Content\r\n\r\n"},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"}},
     {"connected", "available", "header 204", "completed", "available", "header 304", "completed", "available",
      "header 200", "completed", "available", "closed"},
     "next"},
    {"a HEAD response completes at its header",
     {{"HEAD", "/"}, {}},
     {{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
     {"connected", "available", "header 200", "completed", "available", "header 200", "completed", "available",
      "closed"},
     "ok"},
    {"connection: close makes the response the last one",
     {{}, {}},
     {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nlast"}},
     {"connected", "available", "header 200", "completed", "closed"},
     "last"},
    {"HTTP/1.0 without keep-alive is read by its length and not reused",
     {{}, {}},
     {{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nlast", true}},
     {"connected", "available", "header 200", "completed", "closed"},
     "last"},
    {"HTTP/1.0 with keep-alive is read by its length and not reused",
     {{}, {}},
     {{"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nlast"}},
     {"connected", "available", "header 200", "completed", "closed"},
     "last"},
    {"a 204 that states a length is the connection's last",
     {{}, {}},
     {{"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n"}},
     {"connected", "available", "header 204", "completed", "closed"},
     ""},
    {"an interim response that states a length makes the final one the last",
     {{}, {}},
     {{"HTTP/1.1 103 Early Hints\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
     {"connected", "available", "header 200", "completed", "closed"},
     "ok"},
    {"both Transfer-Encoding and Content-Length: read by its chunks, and the last",
     {{}, {}},
     {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}},
     {"connected", "available", "header 200", "chunk 2", "chunk 0", "completed", "closed"},
     "ok"},
    {"a body by length cut short is lost, never completed",
     {{}},
     {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true}},
     {"connected", "available", "header 200", "lost"},
     "hello"},
    {"a chunked body cut short is lost",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true}},
     {"connected", "available", "header 200", "chunk 5", "lost"},
     "hel"},
    {"a chunked body without its last chunk is lost",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true}},
     {"connected", "available", "header 200", "chunk 5", "lost"},
     "hello"},
    {"a header cut short is lost",
     {{}},
     {{"HTTP/1.1 200 OK\r\nContent-", true}},
     {"connected", "available", "lost"},
     ""},
    {"an oversized header fails with a short excerpt",
     {{}},
     {{"HTTP/1.1 200 OK\r\nX-Filler: " + filler + "\r\n\r\n"}},
     {"connected", "available",
      "error header parse failure: response header too large (HTTP/1.1 200 OK\\r\\nX-Filler: " + std::string(37, 'a') +
          "...)"},
     ""},
    {"a malformed header fails with the parser's text; unprintable bytes are escaped",
     {{}},
     {{"HTTP/1.1 200 OK\r\nBad\x01Header\r\n\r\n"}},
     {"connected", "available", "error header parse failure: colon is missing (HTTP/1.1 200 OK\\r\\nBad\\x01Header)"},
     ""},
    {"a status line without a number",
     {{}},
     {{"HTTP/1.1 OK\r\n\r\n"}},
     {"connected", "available", "error header parse failure: number missing (HTTP/1.1 OK)"},
     ""},
    {"a protocol switch that was never asked for",
     {{}},
     {{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"}},
     {"connected", "available",
      "error header parse failure: unexpected protocol switch (HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: h2c)"},
     ""},
    {"a size line with a character that is no hex digit",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n"}},
     {"connected", "available", "header 200", "error invalid chunk size: 0x5"},
     ""},
    {"a size beyond 64 bits",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"}},
     {"connected", "available", "header 200", "error invalid chunk size: 10000000000000000"},
     ""},
    {"a size line longer than any chunk size needs",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(5000, 'x') + "\r\nhello\r\n0\r\n\r\n"}},
     {"connected", "available", "header 200", "error invalid chunk size: 5;xxxxxxxxxxxxxxxx*"},
     ""},
    {"chunk data not followed by CR LF",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n"}},
     {"connected", "available", "header 200", "chunk 5", "error expected chunk delimiter: XY*"},
     "hello"},
    {"a trailer that is no header field",
     {{}},
     {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nno colon here\r\n\r\n"}},
     {"connected", "available", "header 200", "chunk 0", "error invalid trailer field: no colon here"},
     ""},
};

// Compares entry by entry in order, with a trailing "*" in the expected log as the only wildcard.
// It is for error texts whose tail is long or depends on how the bytes were cut into pieces.
bool matches(Log const& expected, Log const& got)
{
    // Without equal lengths the loop below would read past the end of a shorter log, and would
    // overlook extra events at the end of a longer one.
    if (expected.size() != got.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string const& want = expected[i];
        // back() on an empty string is undefined, so emptiness is tested first.
        if (!want.empty() && want.back() == '*') {
            // Compares without the star: for "error expected chunk delimiter: XY*" the first 33
            // characters count when the star is left off. An entry shorter than the prefix
            // compares unequal, since compare() cuts the range at the string's end.
            if (got[i].compare(0, want.size() - 1, want, 0, want.size() - 1) != 0) return false;
        } else if (want != got[i]) {
            return false;
        }
    }
    return true;
}

std::string show(Log const& log)
{
    std::string text;
    // Entries are cut to 200 characters so that an error quoting thousands of bytes doesn't bury
    // the rest of the failure message.
    for (auto const& entry : log) text += "\n  " + entry.substr(0, 200);
    return text;
}

// Runs the whole table twice. The expected log is the same for both feeds, so the connection's
// events must not depend on how the bytes are split between reads.
TEST(Connection, Responses)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    for (Feed feed : {Feed::whole, Feed::trickle}) {
        for (Case const& c : cases) {
            // Names the row and the feed in each failure below, since the line number is the same
            // for all of them.
            SCOPED_TRACE(std::string(c.name) + (feed == Feed::whole ? " (whole)" : " (in pieces)"));
            // Each row gets its own loop, server and recorder, so no event or leftover connection
            // of one row can reach the next. The loop is declared first and therefore destroyed
            // last, after the server that holds its address.
            ThreadLoop loop;
            HttpServer server(&loop, c.responses, feed);
            Recorder recorder(c.requests);
            // The server runs on the same loop as the client, so the exchange takes place inside
            // finish() and the log can be read without a lock after it.
            HttpConnection* connection = open(loop, host, fixed, server.port(), &recorder);
            finish(loop, connection);
            EXPECT_TRUE(matches(c.log, recorder.log)) << show(recorder.log);
            EXPECT_EQ(recorder.body, c.body);
            EXPECT_EQ(server.connections(), c.connections);
        }
    }
}

// A recorder that also keeps one field of each header it is told.
struct FieldRecorder : Recorder {
    explicit FieldRecorder(std::vector<Request> requests) : Recorder(std::move(requests)) {}
    // Takes a copy of the field first and then passes the header on, so that the base class logs
    // it and calls the hook as usual.
    void onHeader(Connection* connection, Quillmere::Browse::Header const& header) override
    {
        field = std::string(header.get("x-last"));
        Recorder::onHeader(connection, header);
    }
    // Starts as "none" to tell a header that was never delivered from one that came without the
    // field, which would leave an empty string.
    std::string field = "none";
};

// Where a head ends, as the connection cuts it and as the parser reads it
// alone. Every line of a head may end in CR LF or a bare LF; its empty line
// must be CR LF. Each of the 16 heads made of "HTTP/1.1 200 OK",
// "Content-Length: 5", "X-Last: yes" and the empty line, with either ending
// at each of the four, is parsed alone and answered by a server (whole and
// in pieces, then closing): both accept it with the same fields, or both
// refuse it with the parser's text.
TEST(Connection, LineEndsAgreeWithTheParser)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    char const* const lines[] = {"HTTP/1.1 200 OK", "Content-Length: 5", "X-Last: yes", ""};
    // The four low bits count through the 16 combinations. With bare = 5, binary 0101, the status
    // line and "X-Last: yes" end in a bare LF and the other two lines in CR LF.
    for (unsigned bare = 0; bare < 16; ++bare) {
        // Bit i set: line i ends in a bare LF.
        std::string head, shown;
        // Builds the real head and, beside it, the escaped text an error would quote. For bare = 2
        // the quoted text is HTTP/1.1 200 OK\r\nContent-Length: 5\nX-Last: yes, with the
        // backslashes as visible characters.
        for (unsigned i = 0; i < 4; ++i) {
            bool const lf = ((bare >> i) & 1) != 0;
            head += std::string(lines[i]) + (lf ? "\n" : "\r\n");
            // An error's excerpt ends with the last field's own text.
            if (i < 2) shown += std::string(lines[i]) + (lf ? "\\n" : "\\r\\n");
            if (i == 2) shown += lines[i];
        }
        // Bit 3 belongs to the empty line, the only one whose ending decides. Patterns 0 to 7 are
        // accepted and 8 to 15 refused.
        bool const accepted = (bare & 8) == 0;
        std::string const refusal = "empty line after header is missing";

        // Holds either the parsed fields or the parser's error text, so that a single comparison
        // covers both outcomes and shows what came out instead.
        std::string alone;
        try {
            Quillmere::Browse::Header const header(head.data(), head.size(), false, false);
            // For bare = 0 this gives "200 yes 5 49": the lines take 17, 19 and 13 bytes with
            // their ends, 49 together, and the header's size doesn't count the 2 bytes of the
            // empty line.
            alone = std::to_string(header.code()) + " " + std::string(header.get("x-last")) + " " +
                    std::to_string(header.contentLength()) + " " + std::to_string(header.size());
        } catch (std::runtime_error const& error) {
            alone = error.what();
        }
        // The empty line is the last two bytes.
        EXPECT_EQ(alone, accepted ? "200 yes 5 " + std::to_string(head.size() - 2) : refusal) << bare;

        for (Feed feed : {Feed::whole, Feed::trickle}) {
            SCOPED_TRACE("bare LF pattern " + std::to_string(bare) +
                         (feed == Feed::whole ? " (whole)" : " (in pieces)"));
            ThreadLoop loop;
            // The five body bytes match the stated length, so an accepted head completes by its
            // length and not through the close that follows.
            HttpServer server(&loop, {{head + "hello", true}}, feed);
            FieldRecorder recorder(oneGet);
            finish(loop, open(loop, host, fixed, server.port(), &recorder));
            // A refused head must give the parser's own text inside the connection's message. This
            // is where the two readings are held against each other, since the same refusal string
            // was compared with the parser alone above.
            Log const expected = accepted ? Log{"connected", "available", "header 200", "completed"}
                                          : Log{"connected", "available",
                                                "error header parse failure: " + refusal + " (" + shown + ")"};
            // What follows (the close) is not the point here.
            Log const got(recorder.log.begin(),
                          recorder.log.begin() + static_cast<long>(std::min(expected.size(), recorder.log.size())));
            // The log was cut to the expected length, with min() keeping the end iterator inside a
            // log that came out shorter. Such a log still fails here, and the whole of it is
            // shown.
            EXPECT_EQ(got, expected) << show(recorder.log);
            EXPECT_EQ(recorder.body, accepted ? "hello" : "");
            // Shows that the field behind the length line survived the cut as well, and that a
            // refused head never reached onHeader.
            EXPECT_EQ(recorder.field, accepted ? "yes" : "none");
        }
    }
}

// The same table through each kind of proxy: microsocks (SOCKS5), tinyproxy
// (HTTP CONNECT, allowed to the server's port only) and a PROXY protocol
// header read by the server itself, whose fields are checked too.
TEST(Connection, ResponsesThroughProxies)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    // The port is fixed before any server exists because tinyproxy must be told at its start which
    // port it may connect to. The server of each row then listens on this same port in turn.
    uint16_t const port = Testing::freePort();
    Testing::Microsocks microsocks;
    Testing::Tinyproxy tinyproxy(port);
    // Both proxies are programs that start on their own, so the test stops here when one isn't up
    // instead of failing in each row.
    ASSERT_TRUE(microsocks.ready()) << "microsocks did not start";
    ASSERT_TRUE(tinyproxy.ready()) << "tinyproxy did not start";
    // One way to the server. With proxyheader set there is no process between: the proxy address
    // is the server's own, and the server expects the PROXY header ahead of the first request.
    struct Route {
        char const* name;
        std::string proxy;
        bool proxyheader;
    } const routes[] = {
        {"SOCKS5", "socks://127.0.0.1:" + std::to_string(microsocks.port()), false},
        {"CONNECT", "http://127.0.0.1:" + std::to_string(tinyproxy.port()), false},
        {"PROXY header", "haproxy://127.0.0.1:" + std::to_string(port), true},
    };
    for (Route const& route : routes) {
        // Serves all rows of the route. The connection gets a pointer to it, so it has to outlive
        // each connection made in the loop below.
        Via via(Proxy(route.proxy.c_str()));
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(route.name) + ": " + c.name);
            ThreadLoop loop;
            // Only the whole feed is used, since a proxy in between passes the bytes on in pieces
            // of its own choosing anyway.
            HttpServer server(&loop, c.responses, Feed::whole, route.proxyheader, DNS::Ip("127.0.0.1"), port);
            Recorder recorder(c.requests);
            std::string local;
            // The local address has to be taken while the socket is open; after finish() there is
            // no connection left to ask. Returning false leaves the recorder's normal handling of
            // the event in place.
            recorder.hook = [&](Connection* connection, std::string const& event) {
                if (event == "connected") {
                    Quillmere::Network::SocketAddress address(&connection->socket());
                    std::ostringstream text;
                    text << address.ip() << ":" << address.port();
                    local = text.str();
                }
                return false;
            };
            finish(loop, open(loop, host, fixed, port, &recorder, &via));
            EXPECT_TRUE(matches(c.log, recorder.log)) << show(recorder.log);
            EXPECT_EQ(recorder.body, c.body);
            EXPECT_EQ(server.connections(), c.connections);
            // Through a tunnel the server's peer is the proxy.
            ASSERT_FALSE(server.peers.empty());
            // Both sides are "address:port" texts. They are equal when the client reached the
            // server directly, as with the PROXY header, and differ behind SOCKS5 or CONNECT,
            // where the proxy made the second connection. This proves that the tunnel was really
            // used.
            EXPECT_EQ(server.peers[0] == local, route.proxyheader) << server.peers[0] << " " << local;
            // The tunnel routes send no PROXY header, so the checks below have nothing to read
            // there.
            if (!route.proxyheader) continue;
            // The header names this side as the source and the target as
            // the destination; the first request follows it at once.
            ASSERT_EQ(server.proxyheaders.size(), 1u);
            std::string const& raw = server.proxyheaders[0];
            // Parses the bytes as the server received them, with the library's own reader, so the
            // check is on the meaning of the header and not on its encoding.
            Quillmere::Network::ProxyHeader header(raw.data(), raw.size());
            EXPECT_EQ(header.command(), Quillmere::Network::ProxyHeader::proxy);
            // The same parsed header yields both ends, and the type chosen decides which:
            // PeerAddress takes the source and SocketAddress the destination.
            Quillmere::Network::PeerAddress source(header);
            Quillmere::Network::SocketAddress destination(header);
            std::ostringstream text;
            text << source.ip() << ":" << source.port() << " " << destination.ip() << ":" << destination.port();
            EXPECT_EQ(text.str(), local + " 127.0.0.1:" + std::to_string(port));
        }
    }
}

// The request bytes: each case connects through a PROXY header "proxy"
// (the server itself), so that the connection's own target port can be 80
// or 443 whatever port the server has.
TEST(Connection, RequestBytes)
{
    // Three sets of fixed lines: none at all, one that brings its own Host and User-Agent, and one
    // with an unrelated line that must come before the request's own lines.
    FixedHeaders none;
    FixedHeaders fixed;
    // Takes a complete line with its length, 6 for "HOST: " and 13 for the name. The upper case is
    // deliberate input: the line must be recognised without regard to case and still be sent as
    // written.
    fixed.append("HOST: fixed.example", 19);
    // The other form takes name and value separately, each with its length, and puts the colon,
    // the space and the line end in itself.
    fixed.append("user-agent", 10, "Agent/1.0", 9);
    FixedHeaders accept;
    accept.append("accept", 6, "*/*", 3);
    // 3001 bytes with the slash. The row that uses it expects each of them back, so a cut or
    // repeated piece at a buffer's edge would show.
    std::string const longTarget = "/" + std::string(3000, 'p');
    // One request and the exact bytes it must become. Host and port are what the connection
    // believes it talks to; they shape the Host line but nothing is ever opened on them.
    struct RequestCase {
        char const* name;
        // One row gives UTF-8 bytes. Its literal is split in two because a hex escape takes in as
        // many hex digits as follow, and the "c" of "cher" would be read as part of it.
        char const* host;
        uint16_t port;
        FixedHeaders const* fixed;
        Request request;
        // The full stream, compared byte by byte. In the chunked row the 26 bytes are announced as
        // 1a, and the 0 chunk with its empty line closes the body.
        std::string bytes;
    } const requests[] = {
        {"Host and User-Agent come last, Host first", "www.example.com", 80, &accept,
         {"GET", "/a/b?c=d", {"connection: keep-alive"}},
         "GET /a/b?c=d HTTP/1.1\r\naccept: */*\r\nconnection: keep-alive\r\nHost: www.example.com\r\n"
         "User-Agent: Quillmere Http Client\r\n\r\n"},
        {"a port that is not the default is part of Host", "www.example.com", 8080, &none, {"GET", "/"},
         "GET / HTTP/1.1\r\nHost: www.example.com:8080\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"an IPv6 host is written in brackets", "2001:db8::1", 80, &none, {"GET", "/"},
         "GET / HTTP/1.1\r\nHost: [2001:db8::1]\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"an IPv6 host with a port", "2001:db8::1", 8443, &none, {"GET", "/"},
         "GET / HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"an international name in its ASCII form", "b\xc3\xbc" "cher.example", 80, &none, {"GET", "/"},
         "GET / HTTP/1.1\r\nHost: xn--bcher-kva.example\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"fixed host and user-agent lines suppress the automatic ones", "www.example.com", 80, &fixed, {"GET", "/"},
         "GET / HTTP/1.1\r\nHOST: fixed.example\r\nuser-agent: Agent/1.0\r\n\r\n"},
        {"a request's own host line suppresses Host", "www.example.com", 80, &none, {"GET", "/", {"Host: own"}},
         "GET / HTTP/1.1\r\nHost: own\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"an empty target asks for /", "www.example.com", 80, &none, {"GET", ""},
         "GET / HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"a target without slash gets one", "www.example.com", 80, &none, {"GET", "index.html"},
         "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"a request line beyond the buffer is sent whole", "www.example.com", 80, &none, {"GET", longTarget},
         "GET " + longTarget + " HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Quillmere Http Client\r\n\r\n"},
        {"a body after the empty line", "www.example.com", 80, &none,
         {"POST", "/form", {"content-length: 3"}, "a=b"},
         "POST /form HTTP/1.1\r\ncontent-length: 3\r\nHost: www.example.com\r\nUser-Agent: Quillmere Http Client\r\n"
         "\r\na=b"},
        {"a chunked body with lower-case sizes", "www.example.com", 80, &none,
         {"POST", "/up", {"transfer-encoding: chunked"}, "", {"hello", std::string(26, 'z')}},
         "POST /up HTTP/1.1\r\ntransfer-encoding: chunked\r\nHost: www.example.com\r\nUser-Agent: Quillmere Http "
         "Client\r\n\r\n5\r\nhello\r\n1a\r\n" +
             std::string(26, 'z') + "\r\n0\r\n\r\n"},
    };
    for (auto const& c : requests) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        // A 204 has no body, so the exchange ends at the header and the request is all there is to
        // look at. The last argument makes the server take the PROXY header off before it records
        // the stream.
        HttpServer server(&loop, {{"HTTP/1.1 204 No Content\r\n\r\n"}}, Feed::whole, true);
        Via via(Proxy(("haproxy://127.0.0.1:" + std::to_string(server.port())).c_str()));
        Hostname host(c.host, false);
        Recorder recorder({c.request});
        finish(loop, open(loop, host, *c.fixed, c.port, &recorder, &via));
        // Asserted because the next line indexes the first stream.
        ASSERT_EQ(server.streams.size(), 1u);
        // Equality, not a search, so an extra or repeated header line fails as surely as a missing
        // one.
        EXPECT_EQ(server.streams[0], c.bytes);
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 204", "completed", "available", "closed"}));
    }
}

// What handlers may do inside their calls.
TEST(Connection, HandlersInsideTheirCalls)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    // The ten body bytes are sent along with the header, so a handler acting in onHeader does so
    // with the body on its way or already read.
    std::string const response = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";

    {
        SCOPED_TRACE("closing in onHeader: no body, the close is reported");
        ThreadLoop loop;
        HttpServer server(&loop, {{response}});
        Recorder recorder(oneGet);
        recorder.hook = [](Connection* connection, std::string const& event) {
            // The hook is given the bare event name "header", while the log entry carries the
            // status code too. The entry is already written when the hook runs, which is why
            // "header 200" is in the log of each case here.
            if (event == "header") connection->close();
            return false;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder));
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "closed"}));
        EXPECT_EQ(recorder.body, "");
    }
    {
        SCOPED_TRACE("replacing the handler in onHeader: the new one gets the rest");
        ThreadLoop loop;
        HttpServer server(&loop, {{response}});
        // Has no requests of its own, so when the connection offers itself again after the
        // response there is nothing to send and it closes. It is declared before the loop runs and
        // outlives the connection, which keeps a pointer to it.
        Recorder second;
        Recorder recorder(oneGet);
        recorder.hook = [&](Connection* connection, std::string const& event) {
            if (event == "header") {
                EXPECT_TRUE(connection->replace(&second));
            }
            return false;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder));
        // The first handler hears nothing after the exchange, not even the close. Events are split
        // between the two and none is reported twice.
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200"}));
        EXPECT_EQ(second.log, (Log{"completed", "available", "closed"}));
        EXPECT_EQ(second.body, "0123456789");
    }
    {
        SCOPED_TRACE("aborting in onReceived");
        ThreadLoop loop;
        HttpServer server(&loop, {{response}});
        Recorder recorder(oneGet);
        recorder.hook = [](Connection* connection, std::string const& event) {
            // abort() is called through HttpConnection, so the interface pointer is cast. That
            // holds because open() makes no other kind of connection.
            if (event == "received") static_cast<HttpConnection*>(connection)->abort();
            return false;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder));
        // An abort has an event of its own: neither "completed" nor "closed" may follow it.
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "aborted"}));
    }
    {
        SCOPED_TRACE("a runtime_error from onHeader is a header parse failure");
        ThreadLoop loop;
        HttpServer server(&loop, {{response}});
        Recorder recorder(oneGet);
        recorder.hook = [](Connection*, std::string const& event) -> bool {
            // The handler's refusal is treated like one from the parser: same prefix, its own
            // text, then the excerpt of the head. So a handler can reject a header by throwing,
            // without closing by itself.
            if (event == "header") throw std::runtime_error("bad location");
            return false;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder));
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200",
                                     "error header parse failure: bad location (HTTP/1.1 200 OK\\r\\nContent-Length: 10)"}));
    }
    {
        SCOPED_TRACE("any other throw fails the connection and is reported to the process's hook");
        std::vector<std::string> reported;
        // The hook is global to the process and this one refers to a local vector, so the previous
        // one is kept to be put back before the block ends.
        auto previous = Quillmere::Event::setFailureHook([&](char const* text) { reported.push_back(text); });
        ThreadLoop loop;
        HttpServer server(&loop, {{response}});
        Recorder recorder(oneGet);
        recorder.hook = [](Connection*, std::string const& event) -> bool {
            // A logic_error is no runtime_error, so it stands for a bug in the handler and not for
            // bad input. It is thrown from the body event because a throw from onHeader might be
            // taken for a refused header.
            if (event == "received") throw std::logic_error("handler bug");
            return false;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder));
        // Reached even if finish() fails, since its ASSERT returns from the helper only. Without
        // this line a later failure in another test would write into a destroyed vector.
        Quillmere::Event::setFailureHook(previous);
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "error handler bug"}));
        // Exactly one report: the handler gets the plain text and the process's hook the same text
        // behind a prefix.
        EXPECT_EQ(reported, (std::vector<std::string>{"HTTP connection failed: handler bug"}));
    }
}

// Aborting tells the handler and the parent that counts the connection.
TEST(Connection, AbortTellsHandlerAndParent)
{
    struct Parent : HttpConnection::Parent {
        // Only notes the pointer. The list shows whether the parent was told once, twice or not at
        // all.
        void remove(HttpConnection* connection) override { removed.push_back(connection); }
        std::vector<HttpConnection*> removed;
    } parent;
    Hostname host("localhost", true);
    FixedHeaders fixed;
    ThreadLoop loop;
    HttpServer server(&loop, {});
    Recorder recorder(oneGet);
    recorder.hook = [](Connection* connection, std::string const& event) {
        // The abort happens inside the first event, before a request is written, so the log must
        // not go on to "available".
        if (event == "connected") static_cast<HttpConnection*>(connection)->abort();
        return false;
    };
    HttpConnection* connection = open(loop, host, fixed, server.port(), &recorder);
    // Can still be set after the construction because no event is delivered until the loop runs in
    // finish().
    connection->parent(&parent);
    finish(loop, connection);
    EXPECT_EQ(recorder.log, (Log{"connected", "aborted"}));
    // The connection is gone by now. Its pointer is compared as a value and must not be followed.
    EXPECT_EQ(parent.removed, (std::vector<HttpConnection*>{connection}));
}

// An HTTP CONNECT proxy on a thread of its own that answers when the test
// says so: it accepts one connection, reads the CONNECT request, waits for
// `go`, lets the tunnel stand and then answers the request that comes
// through it as the server would, with "ok".
class HeldProxy {
public:
    HeldProxy() : _listener(TestSupport::listenOnLoopback(4))
    {
        // Started in the body and not in the initialiser list, so that the atomics the thread
        // reads are constructed before it runs.
        _thread = std::thread([this] { serve(); });
    }

    // The order matters: the flag ends the wait for `go`, the shutdowns wake a thread blocked in
    // accept4 or recv, then the thread is joined, and only then are the descriptors closed. Closed
    // earlier, a number could be given to another socket while the thread still used it.
    ~HeldProxy()
    {
        _stop = true;
        ::shutdown(_listener.socket, SHUT_RDWR);
        // Reads the atomic once, so the value that was tested is the one that is shut down. It is
        // -1 as long as no client has been accepted.
        if (int const fd = _connection; fd >= 0) ::shutdown(fd, SHUT_RDWR);
        _thread.join();
        if (_connection >= 0) ::close(_connection);
        ::close(_listener.socket);
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(_listener.port); }

    // Set from the loop's thread and polled by the proxy's thread, hence atomic.
    std::atomic<bool> go{false};

private:
    // The thread's whole life, in one straight line: accept, CONNECT head, wait, reply, request
    // head, response, drain. Each failure simply returns, and the destructor does the cleaning up
    // in either case.
    void serve()
    {
        int const fd = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Published at once, before the first read, so that the destructor can wake a read that
        // would otherwise block.
        _connection = fd;
        if (!head(fd)) return;
        while (!go && !_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The operands run from left to right: no reply once the test is ending, and the tunnelled
        // request is read only after the reply has gone out, since the client waits for it before
        // it sends.
        if (_stop || !put(fd, "HTTP/1.1 200 Connection established\r\n\r\n") || !head(fd)) return;
        put(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // Until the client closes.
        char piece[512];
        // What arrives is dropped. The loop ends when recv returns 0 at the client's close, or a
        // negative value on an error, and so the proxy is never the one to close first.
        while (::recv(fd, piece, sizeof piece, 0) > 0) {
        }
    }

    // Reads up to the end of a request head.
    static bool head(int fd)
    {
        std::string text;
        char byte;
        // The size test comes first because size() - 4 is unsigned and would wrap around for a
        // shorter text.
        while (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) {
            // One byte at a time, so that nothing behind the empty line is taken from the socket:
            // whatever follows a head stays there for the next call. A close or an error in the
            // middle gives false.
            if (::recv(fd, &byte, 1, 0) != 1) return false;
            text += byte;
        }
        return true;
    }

    static bool put(int fd, std::string const& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A send of fewer bytes counts as a failure, which is
        // enough for these short replies.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    TestSupport::LoopbackListener _listener;
    std::atomic<int> _connection{-1};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Lets a held proxy answer once it is due, after the loop has heard of the
// connect (and so written the CONNECT request), and blocks the loop until
// the answer waits in the connection's socket: whatever time the proxy
// thread takes, the connection's own time-out can only be looked at once
// the answer is there to be read. Until the connect has been heard it
// looks again on the next turn.
class Answer : public Quillmere::Event::TimerHandler {
public:
    Answer(Quillmere::Event::Loop& loop, HeldProxy& proxy, double after)
        : _loop(loop), _timer(this, after), _proxy(proxy)
    {
        // The time counts from the construction of this object, so the test makes it right after
        // the connection.
        _timer.start(loop.loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        // No Monitor yet means that the connect hasn't been heard. The timer is set to zero and
        // started again, which gives the loop a turn to deliver the event instead of blocking it
        // here.
        if (!alive) {
            _timer.set(0.0);
            _timer.start(_loop.loop());
            return;
        }
        // Must come before the poll below, which would otherwise wait for an answer the proxy is
        // still holding back.
        _proxy.go = true;
        // The connection may have ended in the meantime, and its socket must not be touched then.
        // `given` stays false and the test reports it.
        if (!alive->valid()) return;
        pollfd answer{connection->socket().fd(), POLLIN, 0};
        // Waits at most 30 seconds. poll returns the number of ready descriptors, so 1 means that
        // the answer, or a close, can be read; 0 is the wait running out.
        given = ::poll(&answer, 1, 30000) == 1;
    }

    // Set by the test when the connect has been heard: the connection.
    void heard(Connection* made)
    {
        connection = made;
        alive = std::make_unique<Monitor>(made);
    }

    // Only to be followed after `alive` has been found valid, since the connection deletes itself.
    Connection* connection = nullptr;
    std::unique_ptr<Monitor> alive;
    bool given = false; // the answer was there before the loop went on

private:
    Quillmere::Event::Loop& _loop;
    Quillmere::Event::TimerWatcher _timer;
    HeldProxy& _proxy;
};

// Each block has its own loop and peer. Waits that must pass are short, a few tenths of a second,
// while those that must not pass are 10 or 30 seconds, so a slow machine doesn't change the
// outcome.
TEST(Connection, TimeOuts)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    {
        SCOPED_TRACE("an earlier time-out than the running one takes effect");
        ThreadLoop loop;
        Testing::ScriptedPeer peer(&loop, {{1, ""}}, false); // never answers
        Recorder recorder(oneGet);
        std::string cause;
        recorder.hook = [&cause](Connection* connection, std::string const& event) {
            // Replaces the 10 seconds given by open(). Returning false still lets the recorder
            // send its request, so the time runs out while waiting for the response.
            if (event == "available") connection->expire(0.01);
            // The cause is asked for inside the event, while the connection is still there to
            // answer.
            if (event == "expired") cause = connection->timedOut();
            return false;
        };
        finish(loop, open(loop, host, fixed, peer.port(), &recorder));
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "expired"}));
        // The text names the length that was set last. It has no "connect" in front, unlike the
        // one for a time-out that passes while connecting.
        EXPECT_EQ(cause, "time-out after 0.01 s");
    }
    {
        SCOPED_TRACE("expire(0) removes the time-out");
        ThreadLoop loop;
        Testing::ScriptedPeer peer(&loop, {{1, ""}}, false);
        Recorder recorder;
        bool waited = false;
        recorder.hook = [&](Connection* connection, std::string const& event) {
            if (event != "available") return false;
            connection->expire(0);
            return true; // keeps the connection idle
        };
        // The construction's time-out is 0.1 s, short enough to have passed several times over
        // before the timer below fires.
        HttpConnection* connection = open(loop, host, fixed, peer.port(), &recorder, nullptr, DNS::Ip("127.0.0.1"), 0.1);
        // Made before the wait, since a connection that ended in spite of expire(0) would leave a
        // dangling pointer for the close further down.
        Monitor alive(connection);
        // Far beyond the construction's time-out, the connection is still there.
        struct Later : Quillmere::Event::TimerHandler {
            using TimerHandler::onExpired;
            void onExpired() override { *flag = true; }
            bool* flag;
        } later;
        later.flag = &waited;
        // Five times the construction's 0.1 s.
        Quillmere::Event::TimerWatcher timer(&later, 0.5);
        timer.start(loop.loop());
        ASSERT_TRUE(runUntil(loop, [&] { return waited; }));
        // An ASSERT, because the lines after it use the connection.
        ASSERT_TRUE(alive.valid());
        EXPECT_EQ(recorder.log, (Log{"connected", "available"}));
        // Idle and without a time-out, the connection has nothing left that would end it, so the
        // test does. finish() still makes a Monitor from the pointer afterwards and so relies on
        // the object outliving this call.
        connection->close();
        finish(loop, connection);
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "closed"}));
    }
    {
        SCOPED_TRACE("the time waits while the connection waits for its request");
        ThreadLoop loop;
        HttpServer server(&loop, {Response{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        Recorder recorder(oneGet);
        Connection* ready = nullptr;
        recorder.hook = [&](Connection* connection, std::string const& event) {
            // Holds back only the first offer. For later ones the hook returns false, and the
            // recorder sends its request or, with none left, lets the connection close.
            if (event != "available" || ready != nullptr) return false;
            ready = connection;
            return true; // the request comes later, from the timer below
        };
        // Three time-outs after the connection was ready, the request; its
        // answer has all the time it needs.
        struct Later : Quillmere::Event::TimerHandler {
            using TimerHandler::onExpired;
            void onExpired() override
            {
                // Repeats by hand the call the connection made earlier. It logs a second
                // "available", and as `ready` is set by now the hook steps aside and the request
                // is written. That is why the expected log has the entry twice before the header.
                recorder->onAvailable(*connection);
                (*connection)->expire(30.0);
            }
            Recorder* recorder;
            // Points to the test's variable and not to the connection, which isn't known yet when
            // this is filled in.
            Connection** connection;
        } later;
        later.recorder = &recorder;
        later.connection = &ready;
        Quillmere::Event::TimerWatcher timer(&later, 0.3);
        HttpConnection* connection =
            open(loop, host, fixed, server.port(), &recorder, nullptr, DNS::Ip("127.0.0.1"), 0.1);
        // The second condition ends the wait as soon as a second event is logged, so an early
        // failure shows up at once.
        ASSERT_TRUE(runUntil(loop, [&] { return ready != nullptr || recorder.log.size() > 1; }));
        // Started only now, so that the 0.3 s count from the moment the connection was ready and
        // not from its construction.
        timer.start(loop.loop());
        finish(loop, connection);
        EXPECT_EQ(recorder.log,
                  (Log{"connected", "available", "available", "header 200", "completed", "available", "closed"}));
        EXPECT_EQ(recorder.body, "ok");
    }
    {
        SCOPED_TRACE("a request written from onCompleted has its time-out");
        ThreadLoop loop;
        // The first request's answer has all the time it needs; the second
        // request has 0.2 s and gets no answer.
        HttpServer server(&loop, {Response{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, Response{""}});
        Recorder recorder(oneGet);
        bool again = false;
        recorder.hook = [&](Connection* connection, std::string const& event) {
            if (event == "completed" && !again) {
                again = true;
                connection->expire(0.2);
                // Written directly on the connection, past the recorder, whose single request is
                // already used up. The 6 is the length of the target, and emptyline() ends the
                // head.
                connection->request("GET", "/again", 6);
                connection->emptyline();
            }
            // True once the second request is out: the recorder has nothing more to send and would
            // otherwise close the connection that is waiting for its answer. Before that, false
            // lets the first request go.
            return event == "available" && again;
        };
        finish(loop, open(loop, host, fixed, server.port(), &recorder, nullptr, DNS::Ip("127.0.0.1"), 30.0));
        // The "expired" can only come from the 0.2 s set in onCompleted, as the 30 s of the
        // construction are far off. So finishing the first response must not clear or overwrite a
        // time-out set during that event.
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "completed", "available", "expired"}));
    }
    {
        SCOPED_TRACE("the handshake's time runs from the connect, however late the loop hears of it");
        ThreadLoop loop;
        // A time-out of 0.5 s; the loop hears of the connect 0.3 s after
        // it began (or later) and the proxy answers 0.6 s after it began
        // (or later, but before the loop looks at the time again): after
        // a time counted from the start, within one counted from the
        // connect heard.
        HeldProxy proxy;
        Via via(Proxy(proxy.address().c_str()));
        Recorder recorder(oneGet);
        // Port 80 appears only in the CONNECT request. The proxy doesn't open it but plays the
        // server itself.
        HttpConnection* connection = open(loop, host, fixed, 80, &recorder, &via, DNS::Ip("127.0.0.1"), 0.5);
        Answer answer(loop, proxy, 0.6);
        // Installed after the connection was made, which is early enough because no event comes
        // before the loop runs.
        recorder.hook = [&](Connection* made, std::string const& event) {
            if (event == "connected") answer.heard(made);
            // The request has time of its own.
            if (event == "available") made->expire(30.0);
            return false;
        };
        // One long turn while the system makes the connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Counted from the start, the 0.5 s would be over before the answer at 0.6 s. Counted from
        // the connect heard at 0.3 s or later, they last until at least 0.8 s, and the exchange
        // completes.
        finish(loop, connection);
        // Tells a test that proved something from one where the answer was never there in time.
        EXPECT_TRUE(answer.given);
        EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "completed", "available", "closed"}));
        EXPECT_EQ(recorder.body, "ok");
    }
}

// A server that never answers the connect (its backlog is full, so the
// system drops the SYN): the connection's own time-out passes first, while
// connecting, and its cause says so; with that time-out removed the
// socket's connect time-out (the construction's length) ends it.
TEST(Connection, TimeOutsWhileConnecting)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    // Shared by both rows and only ever refuses to answer, so it needs no loop.
    TestSupport::FullListener full;
    struct Case {
        char const* name;
        bool keep; // the connection's own time-out stays
        Log log;
        std::string cause;
    };
    // Both rows state the same cause, so only the event tells which of the two timers ended the
    // attempt: "expired" for the connection's own, "failed" for the socket's.
    std::vector<Case> const cases = {
        {"the connection's time-out", true, {"expired"}, "connect time-out after 0.3 s"},
        {"the socket's connect time-out", false, {"failed Connect timeout"}, "connect time-out after 0.3 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        Recorder recorder;
        recorder.hook = [&recorder](Connection* connection, std::string const& event) {
            // For "expired" the cause has to be fetched from the connection. For "failed" the hook
            // does nothing, and the recorder's cause comes from the failure itself.
            if (event == "expired") recorder.cause = connection->timedOut();
            return false;
        };
        HttpConnection* connection =
            open(loop, host, fixed, full.port(), &recorder, nullptr, DNS::Ip("127.0.0.1"), 0.3);
        // Done before the loop has run, so the connection's own timer can't have fired yet and the
        // socket's is the only one left.
        if (!c.keep) connection->expire(0);
        finish(loop, connection);
        EXPECT_EQ(recorder.log, c.log);
        EXPECT_EQ(recorder.cause, c.cause);
    }
}

// The two ways a connect can fail: later, as an event told to the handler, or at once, as an
// exception from the constructor.
TEST(Connection, ConnectFailures)
{
    Hostname host("localhost", true);
    FixedHeaders fixed;
    {
        SCOPED_TRACE("nothing listens on the port");
        ThreadLoop loop;
        Recorder recorder;
        // The refusal is reported through the loop even for a local port, so the constructor
        // returns normally and finish() has a connection to watch.
        finish(loop, open(loop, host, fixed, Testing::freePort(), &recorder));
        EXPECT_EQ(recorder.log, (Log{"failed Connect failure"}));
        EXPECT_EQ(recorder.cause, "connection refused");
    }
    {
        SCOPED_TRACE("a local address of the other IP version cannot connect");
        ThreadLoop loop;
        Recorder recorder;
        // The outer macro checks that the right type leaves the block, the inner catch checks its
        // texts. Either alone would miss the other half.
        EXPECT_THROW(
            {
                try {
                    // Made directly and not through open(), which would bind to the wildcard. When
                    // a constructor throws, new releases the memory itself, so nothing is left to
                    // delete.
                    new HttpConnection(&loop, host, fixed, DNS::Ip("127.0.0.1"), DNS::Ip("::1"), 80, 10.0, nullptr,
                                       &recorder);
                } catch (Quillmere::Browse::DownloadError const& error) {
                    EXPECT_STREQ(error.what(), "failed to connect");
                    EXPECT_EQ(error.cause(), "Connect failure: Address family not supported by protocol");
                    // Passed on for the outer EXPECT_THROW, which would otherwise see no exception
                    // and fail.
                    throw;
                }
            },
            Quillmere::Browse::DownloadError);
        // The handler must not be called as well: the caller learns of this failure from the
        // exception alone.
        EXPECT_TRUE(recorder.log.empty());
    }
}

// The client binds to 0.0.0.0; an IPv6 server is reached from the IPv6
// wildcard.
TEST(Connection, IPv6FromTheWildcardAddress)
{
    ThreadLoop loop;
    Quillmere::Network::TcpSocket probe(&loop, nullptr);
    // Port 0 lets the system choose. The probe turns a machine without IPv6 into a skipped test
    // instead of a failed one.
    if (!probe.listen(DNS::Ip("::1"), 0, false)) GTEST_SKIP() << "no IPv6 loopback here";
    probe.disconnect();
    Hostname host("::1", false);
    FixedHeaders fixed;
    HttpServer server(&loop, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"}}, Feed::whole, false, DNS::Ip("::1"));
    Recorder recorder(oneGet);
    finish(loop, open(loop, host, fixed, server.port(), &recorder, nullptr, DNS::Ip("::1")));
    EXPECT_EQ(recorder.log, (Log{"connected", "available", "header 200", "completed", "available", "closed"}));
    EXPECT_EQ(recorder.body, "v6");
    ASSERT_EQ(server.requests.size(), 1u);
    // Searched with the line ends on both sides, so it has to be a complete Host line. The port is
    // part of it because the server's isn't the default one.
    EXPECT_NE(server.requests[0].find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
}

// The flags tested here are what suppresses the automatic Host and User-Agent lines of a request,
// so a name recognised wrongly would leave a request without its Host or with two.
TEST(FixedHeaders, RecognisesHostAndUseragent)
{
    struct Line {
        char const* text;
        bool host;
        bool useragent;
    } const lines[] = {
        {"Host: a", true, false},      {"HOST:", true, false},          {"Hostname: a", false, false},
        {"host", false, false},        {"User-Agent: x", false, true},  {"user-agent:", false, true},
        {"User-Agents: x", false, false}, {"X-Host: a", false, false},
    };
    for (auto const& line : lines) {
        // A fresh object for each line, because a flag once set stays set and would hide a miss on
        // the next line.
        FixedHeaders fixed;
        // append() returns the number of bytes it added, which is the line and its CR LF.
        EXPECT_EQ(fixed.append(line.text, std::strlen(line.text)), std::strlen(line.text) + 2);
        EXPECT_EQ(fixed.host(), line.host) << line.text;
        EXPECT_EQ(fixed.useragent(), line.useragent) << line.text;
        EXPECT_EQ(fixed.text(), std::string(line.text) + "\r\n");
    }
    FixedHeaders named;
    // Name, colon and space, value, CR LF: 4 + 2 + 1 + 2 = 9. The two below add up the same way to
    // 15 and 10.
    EXPECT_EQ(named.append("hOsT", 4, "h", 1), 9u);
    EXPECT_EQ(named.append("User-agent", 10, "u", 1), 15u);
    EXPECT_EQ(named.append("Hosts", 5, "x", 1), 10u);
    EXPECT_TRUE(named.host());
    EXPECT_TRUE(named.useragent());
    // The lines keep their order and their spelling, and the flags were still set after the
    // unrelated "Hosts" line.
    EXPECT_EQ(named.text(), "hOsT: h\r\nUser-agent: u\r\nHosts: x\r\n");
}

} // namespace
