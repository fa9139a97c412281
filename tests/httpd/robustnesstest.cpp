// Hostile requests: mutated heads parsed straight from buffers of their
// exact size, mutated query strings, and mutated request streams (heads,
// bodies by length and in chunks) sent through a real server. A head is
// refused with the parser's std::runtime_error or keeps its promises; the
// server answers or closes every connection and never crashes; the
// sanitizers see every read outside the bytes.

#include "peers.h"
#include "recorder.h"
#include "support/mutator.h"

#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Variables;

namespace {

// Well-formed starting points, each ending in a blank line. Between them they reach the query,
// form, chunked, websocket and conditional headers, a header with an empty value and a request
// line without a version.
std::vector<std::string> const heads = {
    "GET /a?b=1&c=%41 HTTP/1.1\r\nHost: example.org\r\nConnection: keep-alive, Upgrade\r\n\r\n",
    "POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n",
    "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
    "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
    "Sec-WebSocket-Version: 13\r\nIf-None-Match: \"x\", *\r\n\r\n",
    "HEAD / HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nA:\r\n\r\n",
    "GET /old\r\n\r\n",
};

Mutator::Tables tables()
{
    Mutator::Tables tables;
    // Pieces that matter to the parser: separators, an escape cut short, and a length of twenty
    // nines, which exceeds the 64-bit maximum of 18446744073709551615. The NUL is built with a
    // count because the literal "\0" would convert to an empty string.
    tables.tokens = {"\r\n", "\r\n\r\n", ":", " ", "\t", "\n", "\r", "/", "HTTP/1.1", "?", "&", "=", "%", "%4",
                     "Content-Length: ", "99999999999999999999", "chunked", "GET ", "close", ",", std::string(1, '\0')};
    return tables;
}

TEST(HeaderRobustness, MutatedHeads)
{
    Mutator mutator(heads, 20240611, tables());
    for (int i = 0; i < 30000; ++i) {
        std::string text = mutator.next();
        auto bytes = std::make_unique<char[]>(std::max<size_t>(text.size(), 1));
        std::memcpy(bytes.get(), text.data(), text.size());
        char const* begin = bytes.get();
        char const* end = begin + text.size();
        try {
            Header header(bytes.get(), text.size());
            // Names and values must point into the buffer and be terminated there. The bound is
            // strict because the NUL at p[n] has to lie inside too: an empty value still needs one
            // byte. The bounds are tested before p[n] is read.
            auto inside = [&](char const* p, size_t n) { return p >= begin && p + n < end && p[n] == '\0'; };
            EXPECT_TRUE(inside(header.resource().text(), header.resource().size()));
            for (auto const& line : header.lines()) {
                EXPECT_TRUE(inside(line.name(), line.nameSize()));
                EXPECT_TRUE(inside(line.value(), line.valueSize()));
                // No NUL within a value, so code that uses it as a C string sees the same text as
                // code that uses the size.
                EXPECT_EQ(std::strlen(line.value()), line.valueSize());
            }
            Header copy(header);
            // The results do not matter, only that the calls return or throw std::runtime_error;
            // any other exception leaves the test body and fails it.
            header.keepalive();
            header.websocket();
            header.expect100continue();
            Features features(copy);
            // A refusal here is caught separately, so that the lookups below still run for this
            // head.
            try {
                header.complete();
                header.contentLength();
            } catch (std::runtime_error const&) {
            }
            // next() has to arrive at null for every mutated head, or the test hangs here.
            for (char const* value = copy.get("a"); value != nullptr; value = copy.next(value)) {
            }
            Variables variables;
            auto query = copy.resource().variables();
            variables.parse(query.data(), query.size());
        } catch (std::runtime_error const&) {
        }
    }
}

TEST(HeaderRobustness, MutatedQueries)
{
    Mutator mutator({"a=1&b=%41%42&c=+&d", "%e2%82%ac=%zz&&=&x=%", "name=value%2"}, 7, tables());
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutator.next();
        Variables variables;
        variables.parse(text.data(), text.size());
        size_t total = 0;
        for (auto const& [name, value] : variables) total += name.size() + value.size();
        // Decoding may shrink the text but not add to it. Read as form data, "a=1&b=%41%42&c=+&d"
        // has 18 bytes and gives 4 bytes of names and 4 of values.
        EXPECT_LE(total, text.size());
    }
}

TEST(ServerRobustness, MutatedRequestStreams)
{
    // These cover two requests in one stream, a body by length, chunks with an extension and a
    // trailer (5 and 2 bytes, "hello, "), a request directly behind a body, and an explicit close.
    std::vector<std::string> const streams = {
        "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
        "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n2\r\n, \r\n0\r\nT: 1\r\n\r\n",
        "PUT /e HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nabcGET /z HTTP/1.1\r\n\r\n",
        "GET /status/299 HTTP/1.1\r\nConnection: close\r\n\r\n",
    };
    HttpdTest::Recorder recorder;
    // One server takes all the streams, so state damaged by one of them can show up in a later
    // one.
    HttpdTest::Served served(&recorder);
    Mutator mutator(streams, 99, tables());
    for (int i = 0; i < 250; ++i) {
        std::string text = mutator.next();
        HttpdTest::Client client(served.port);
        client.send(text);
        // The end of the request stream: whatever is unfinished ends with it.
        client.shutdownWrite();
        // Drains the answers until the stream ends or the read times out; closed() then accepts
        // only a real end or a reset.
        client.rest();
        EXPECT_TRUE(client.closed()) << i;
    }
    int64_t count = -1;
    // Read on the server's thread. Zero means that no connection was left behind by any of the
    // streams.
    served.call([&] { count = served.server->connections(); });
    EXPECT_EQ(count, 0);
}

} // namespace
