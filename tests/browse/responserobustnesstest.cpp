// Hostile response streams fed straight into a download connection's
// receive path, derived from valid streams (several responses each) by the
// mutator. Whatever arrives, the connection must: report the same events
// and the same body whether the bytes come whole or in random pieces; never
// hold more than a header's bound of unread bytes; and explain failures in
// short, printable texts. The sanitizers catch everything else.

#include "support/mutator.h"

#include "browse/connection.h"
#include "browse/fixedheaders.h"
#include "browse/handler.h"
#include "browse/header.h"
#include "browse/httpconnection.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "network/buffer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Browse::Connection;
using Quillmere::Browse::FixedHeaders;
using Quillmere::Browse::HttpConnection;
using Quillmere::Network::Buffer;

namespace {

constexpr int rounds = 4000;

// Logs events; keeps the connection for the next response.
class Sink : public Quillmere::Browse::Handler {
public:
    void onFailed(char const* message) override { log.push_back(std::string("failed ") + message); }
    void onExpired(Connection*) override { log.push_back("expired"); }
    void onAvailable(Connection*) override { log.push_back("available"); }
    void onHeader(Connection*, Quillmere::Browse::Header const& header) override
    {
        log.push_back("header " + std::to_string(header.code()));
    }
    void onChunk(Connection*, unsigned long size) override { log.push_back("chunk " + std::to_string(size)); }
    void onReceived(Connection*, char const* data, unsigned long size) override { body.append(data, size); }
    void onCompleted(Connection*) override { log.push_back("completed"); }
    void onError(Connection*, char const* message) override
    {
        errors.push_back(message);
        // The excerpt differs with the bytes at hand; the kind does not.
        std::string text = message;
        log.push_back("error " + text.substr(0, text.find(':')));
    }
    void onLost(Connection*) override { log.push_back("lost"); }
    void onClosed(Connection*) override { log.push_back("closed"); }

    std::vector<std::string> log;
    std::vector<std::string> errors;
    std::string body;
};

// A listening socket that never accepts: the connections' connects stand
// (or wait) and the test feeds their receive path itself.
class Listener {
public:
    Listener()
    {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(_fd, 4096), 0);
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(_fd); }
    uint16_t port = 0;

private:
    int _fd = -1;
};

struct Outcome {
    std::vector<std::string> log;
    std::vector<std::string> errors;
    std::string body;
    size_t held = 0; // the most unread bytes left in the buffer
};

Outcome feed(Quillmere::Event::Loop& loop, uint16_t port, std::string const& stream, std::vector<size_t> const& cuts)
{
    static Quillmere::Dns::Hostname const host("localhost", true);
    static FixedHeaders const fixed;
    Sink sink;
    // A connection owns itself; this one is ended by abort below.
    auto* connection = new HttpConnection(&loop, host, fixed, DNS::Ip("0.0.0.0"), DNS::Ip("127.0.0.1"), port, 10.0,
                                          nullptr, &sink);
    Outcome outcome;
    Buffer buffer;
    size_t at = 0;
    for (size_t cut : cuts) {
        buffer.append(stream.data() + at, cut - at);
        at = cut;
        connection->onData(nullptr, &buffer);
        outcome.held = std::max(outcome.held, buffer.size());
    }
    connection->abort();
    outcome.log = std::move(sink.log);
    outcome.errors = std::move(sink.errors);
    outcome.body = std::move(sink.body);
    return outcome;
}

bool printable(std::string const& text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

TEST(Robustness, ResponseStreams)
{
    std::vector<std::string> const corpus = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 204 No Content\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\nX: y\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc"
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nthe rest until the close",
        "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
        "a\r\n0123456789\r\n0\r\n\r\nHTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno",
    };
    Mutator::Tables tables;
    tables.tokens = {"\r\n", "\r\n\r\n", "HTTP/1.1 ", "HTTP/1.0 ", "100 ", "101 ", "204 ", "Content-Length: ",
                     "Transfer-Encoding: chunked", "Connection: close", "0\r\n\r\n", ";ext=1", "ffffffffffffffff",
                     "18446744073709551616", ":", " ", std::string(1, '\0'), "\xff"};
    Mutator mutator(corpus, 20240634, tables);
    Quillmere::Event::ThreadLoop loop;
    Listener listener;
    for (int i = 0; i < rounds; ++i) {
        std::string stream = mutator.next();
        SCOPED_TRACE("round " + std::to_string(i));
        std::vector<size_t> cuts;
        for (size_t at = 0; at < stream.size();) {
            at = std::min(stream.size(), at + 1 + mutator.pick(24));
            cuts.push_back(at);
        }
        if (cuts.empty()) continue;
        Outcome whole = feed(loop, listener.port, stream, {stream.size()});
        Outcome pieces = feed(loop, listener.port, stream, cuts);
        ASSERT_EQ(whole.log, pieces.log);
        ASSERT_EQ(whole.body, pieces.body);
        EXPECT_LE(pieces.held, Connection::maxHeaderSize);
        EXPECT_LE(whole.body.size(), stream.size());
        for (auto const* outcome : {&whole, &pieces}) {
            for (std::string const& error : outcome->errors) {
                EXPECT_TRUE(printable(error)) << error;
                EXPECT_LT(error.size(), 400u) << error;
            }
        }
    }
}

// One header bigger than the bound, arriving in small pieces, is refused
// once the bound is passed; the bytes held never exceed it.
TEST(Robustness, OversizedHeaderInPieces)
{
    Quillmere::Event::ThreadLoop loop;
    Listener listener;
    std::string stream = "HTTP/1.1 200 OK\r\n" + std::string(200000, 'x');
    std::vector<size_t> cuts;
    for (size_t at = 1000; at < stream.size(); at += 1000) cuts.push_back(at);
    cuts.push_back(stream.size());
    Outcome outcome = feed(loop, listener.port, stream, cuts);
    EXPECT_EQ(outcome.log, (std::vector<std::string>{"error header parse failure"}));
    EXPECT_LE(outcome.held, Connection::maxHeaderSize + 1000);
}

// A chunk far larger than any bound is handed on as it arrives: the bytes
// held stay those of one piece. (The socket under the fed connection never
// got connected, so nothing shows that no more bytes came: the response is
// the connection's last.)
TEST(Robustness, LargeChunkIsNotHeldWhole)
{
    Quillmere::Event::ThreadLoop loop;
    Listener listener;
    size_t const size = 4 << 20;
    std::string stream = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400000\r\n" + std::string(size, 'z') +
                         "\r\n0\r\n\r\n";
    std::vector<size_t> cuts;
    for (size_t at = 1000; at < stream.size(); at += 1000) cuts.push_back(at);
    cuts.push_back(stream.size());
    Outcome outcome = feed(loop, listener.port, stream, cuts);
    EXPECT_EQ(outcome.log, (std::vector<std::string>{"header 200", "chunk 4194304", "chunk 0", "completed"}));
    EXPECT_EQ(outcome.body, std::string(size, 'z'));
    EXPECT_LE(outcome.held, 1000u);
}

} // namespace
