/*
 * Builds, measures and parses binary PROXY headers in memory, then reads them from real
 * connections through an event loop. The in-memory cases take valid input from header4() and
 * shorten it with cut(). In the socket tests a blocking client writes to HeaderServer, whose
 * reader holds the accepted socket until it reports; the server then destroys the reader and
 * collects what follows as payload. The listener must exist before the client connects, but the
 * loop may start later, since the kernel queues the connection and its bytes. The last test ties
 * the arrival of header bytes to traffic on a second connection.
 */
#include "network/proxyheader.h"

#include "dnslib/ip.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/proxyheaderreader.h"
#include "network/tcpsocket.h"
#include "testloop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::NetAddress;
using Quillmere::Network::PeerAddress;
using Quillmere::Network::ProxyHeader;
using Quillmere::Network::ProxyHeaderReader;
using Quillmere::Network::SocketAddress;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpSocket;

namespace {

using Bytes = std::vector<unsigned char>;

// Comparisons are made on strings; the iterators carry zero bytes over, which headers contain in
// many places.
std::string text(Bytes const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The left operand is taken by value and extended, so a chain of additions builds a new vector and
// leaves the shared constants alone.
Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The signature every header starts with.
Bytes const signature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// An IPv4 block: 192.0.2.1 port 56324 to 198.51.100.2 port 443.
Bytes const block4 = {0xC0, 0x00, 0x02, 0x01, 0xC6, 0x33, 0x64, 0x02, 0xDC, 0x04, 0x01, 0xBB};

// A received IPv4 proxy header with `tlvs` behind the block.
Bytes header4(Bytes const& tlvs = {})
{
    // The length counts the block and the TLVs but not the 16 bytes before them, and goes out high
    // byte first. Without TLVs it is 12, written 00 0C; with 8 bytes of TLVs it is 20, written 00
    // 14.
    size_t length = block4.size() + tlvs.size();
    return signature + Bytes{0x21, 0x11, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)} +
           block4 + tlvs;
}

// The first `size` bytes.
Bytes cut(Bytes const& bytes, size_t size)
{
    // `size` must not exceed the number of bytes, or the end iterator would lie outside the
    // vector.
    return Bytes(bytes.begin(), bytes.begin() + long(size));
}

std::string describe(NetAddress const& address)
{
    std::ostringstream out;
    out << address.ip() << " " << address.port();
    return out.str();
}

// Returns the message of the std::runtime_error that `make` throws, or an empty string if it
// throws nothing. Exceptions of other types pass through and fail the test. The text is copied
// because what() is valid only as long as the exception.
template <typename Make>
std::string failure(Make make)
{
    try {
        make();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

TEST(ProxyHeader, BuildsHeadersByteForByte)
{
    ProxyHeader v4(DNS::Ip("192.0.2.1"), 56324, DNS::Ip("198.51.100.2"), 443);
    EXPECT_EQ(text(Bytes(v4.data(), v4.data() + v4.size())), text(header4()));
    // 16 fixed bytes and a block of 12: two addresses of 4 bytes and two ports of 2.
    EXPECT_EQ(v4.size(), 28u);

    ProxyHeader v6(DNS::Ip("2001:db8::1"), 1, DNS::Ip("2001:db8::2"), 65535);
    // The length 0x24 is 36: two addresses of 16 bytes and two ports of 2. With the 16 fixed bytes
    // this gives the 52 checked below.
    Bytes expected = signature + Bytes{0x21, 0x21, 0x00, 0x24};
    Bytes one = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    Bytes two = one;
    two[15] = 0x02;
    // Both addresses come before both ports, source first. Port 1 becomes 00 01, which would show
    // swapped bytes, and 65535 is the largest port that fits.
    expected = expected + one + two + Bytes{0x00, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(text(Bytes(v6.data(), v6.data() + v6.size())), text(expected));
    EXPECT_EQ(v6.size(), 52u);
    // The source is read back as the peer and the destination as the local address.
    EXPECT_EQ(describe(PeerAddress(v6)), "2001:db8::1 1");
    EXPECT_EQ(describe(SocketAddress(v6)), "2001:db8::2 65535");

    // The versions are compared first. Two empty addresses agree with each other, so they get past
    // that check and are refused for having no supported version.
    EXPECT_EQ(failure([] { ProxyHeader(DNS::Ip("192.0.2.1"), 1, DNS::Ip("::1"), 2); }), "ip version mismatch");
    EXPECT_EQ(failure([] { ProxyHeader(DNS::Ip(), 1, DNS::Ip(), 2); }), "unsupported ip version");
}

TEST(ProxyHeader, ReadsAddressesAndTlsFlag)
{
    struct Case {
        char const* name;
        Bytes bytes;
        char const* peer;
        char const* local;
        bool secure;
    } const cases[] = {
        {"IPv4 without TLVs", header4(), "192.0.2.1 56324", "198.51.100.2 443", false},
        {"TLS TLV of 5 bytes, client flag 1", header4({0x20, 0x00, 0x05, 0x01, 0, 0, 0, 0}), "192.0.2.1 56324",
         "198.51.100.2 443", true},
        {"TLS TLV, client flag 0", header4({0x20, 0x00, 0x05, 0x00, 0, 0, 0, 0}), "192.0.2.1 56324",
         "198.51.100.2 443", false},
        {"TLV claiming more than is left", header4({0x20, 0x00, 0x09, 0x01, 0, 0, 0, 0}), "192.0.2.1 56324",
         "198.51.100.2 443", false},
        {"empty TLS TLV, then one that decides", header4({0x20, 0x00, 0x00, 0x20, 0x00, 0x01, 0x01}),
         "192.0.2.1 56324", "198.51.100.2 443", true},
        {"other TLV first", header4({0x01, 0x00, 0x02, 'h', '2', 0x20, 0x00, 0x01, 0x07}), "192.0.2.1 56324",
         "198.51.100.2 443", true},
        {"two stray bytes", header4({0x20, 0x00}), "192.0.2.1 56324", "198.51.100.2 443", false},
        {"IPv4-mapped IPv6 source",
         signature + Bytes{0x21, 0x21, 0x00, 0x24} +
             Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1} +
             Bytes{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09} + Bytes{0x00, 0x50, 0x01, 0xBB},
         "192.0.2.1 80", "2001:db8::9 443", false},
        {"local command, no family", signature + Bytes{0x20, 0x00, 0x00, 0x00}, "0.0.0.0 0", "0.0.0.0 0", false},
        {"UNIX family", signature + Bytes{0x21, 0x31, 0x00, 0xD8} + Bytes(216, 'p'), "0.0.0.0 0", "0.0.0.0 0",
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes behind the header are not part of it.
        Bytes input = c.bytes + Bytes{'G', 'E', 'T'};
        // The parser is given the longer size and must find the end from the length field:
        // header4() is passed as 31 bytes and has to report 28.
        ProxyHeader header(reinterpret_cast<char const*>(input.data()), input.size());
        EXPECT_EQ(header.size(), c.bytes.size());
        // measure() and the constructor must agree on where the header ends, since a reader relies
        // on the first to know how many bytes to fetch for the second.
        EXPECT_EQ(ProxyHeader::measure(reinterpret_cast<char const*>(input.data()), input.size()), c.bytes.size());
        EXPECT_EQ(describe(PeerAddress(header)), c.peer);
        EXPECT_EQ(describe(SocketAddress(header)), c.local);
        EXPECT_EQ(header.secure(), c.secure);
        // A copy must bring the TLVs along, as the answer of secure() depends on them.
        ProxyHeader copy = header;
        EXPECT_EQ(copy.secure(), c.secure);
    }
}

TEST(ProxyHeader, RefusesWhatIsNotAHeader)
{
    // The message tells how far the parser got. Wrong content is "not correct". A cut header is
    // told by its place: 10 bytes end within the fixed 16, 21 end 5 bytes into the block, and 31
    // of 32 end within the TLVs. A length of 0x0B, one less than the 12 bytes of an IPv4 block, is
    // wrong content although the block itself is there.
    struct Case {
        char const* name;
        Bytes bytes;
        char const* message;
    } const cases[] = {
        {"signature", [] {
             // Built in place by a lambda called at once, because one byte in the middle of the
             // signature has to be changed.
             Bytes b = header4();
             b[5] = 0x0E;
             return b;
         }(), "HAProxy header is not correct"},
        {"version 1", signature + Bytes{0x11, 0x11, 0x00, 0x0C} + block4, "HAProxy header is not correct"},
        {"family 4", signature + Bytes{0x21, 0x41, 0x00, 0x0C} + block4, "HAProxy header is not correct"},
        {"transport 3", signature + Bytes{0x21, 0x13, 0x00, 0x0C} + block4, "HAProxy header is not correct"},
        {"length below the block", signature + Bytes{0x21, 0x11, 0x00, 0x0B} + block4,
         "HAProxy header is not correct"},
        {"plain HTTP", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
         "HAProxy header is not correct"},
        {"ten bytes", cut(signature, 10), "HAProxy header is not available"},
        {"half a block", cut(header4(), 21), "HAProxy header was not available"},
        {"TLVs cut", cut(header4({0x20, 0, 1, 1}), 31),
         "Haproxy value vector was malformed or incomplete"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(failure([&] { ProxyHeader(reinterpret_cast<char const*>(c.bytes.data()), c.bytes.size()); }),
                  c.message)
            << c.name;
    }
    // A peer speaking something else is refused at its first byte.
    EXPECT_EQ(failure([] { ProxyHeader::measure("G", 1); }), "HAProxy header is not correct");
    // With nothing read yet the answer is the fixed size, which tells a reader how much to ask for
    // first.
    EXPECT_EQ(ProxyHeader::measure("", 0), ProxyHeader::fixedSize);
    Bytes valid = header4({0x20, 0, 1, 1});
    for (size_t size = 0; size <= valid.size(); ++size) {
        // The full size is known only once the length field is in. For this header of 32 bytes,
        // sizes 0 to 15 give 16, and sizes 16 to 32 give 32.
        size_t expected = size < ProxyHeader::fixedSize ? ProxyHeader::fixedSize : valid.size();
        EXPECT_EQ(ProxyHeader::measure(reinterpret_cast<char const*>(valid.data()), size), expected) << size;
    }
}

// A client of our own: a plain blocking socket on 127.0.0.1.
class Client {
public:
    // Connecting needs no help from the server's loop: the kernel completes the connection for a
    // listening socket, so the blocking call returns before anything is accepted.
    explicit Client(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Sends small writes without waiting for earlier ones to be acknowledged, which matters
        // when the header is sent in single bytes.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { finish(); }

    // A short write counts as a failure. The inputs are a few dozen bytes at most, far below what
    // a socket's send buffer holds, so the blocking write does not wait for the server to read.
    void send(Bytes const& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void finish()
    {
        // Setting the descriptor to -1 makes a second call harmless; the destructor calls this
        // again after a test has closed the client itself.
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int fd;
};

// Accepts one connection, reads its PROXY header, then collects what
// follows until `expected` bytes are in, and closes.
class HeaderServer : public TcpHandler, public ProxyHeaderReader::Handler {
public:
    // `expected` is the number of payload bytes to collect before closing. The port is chosen by
    // the system and read back, as the client needs it right after construction.
    HeaderServer(ThreadLoop* loop, double timeout, size_t expected)
        : listener(loop, this), _timeout(timeout), _expected(expected)
    {
        EXPECT_TRUE(listener.listen(DNS::Ip("127.0.0.1"), 0, false));
        port = SocketAddress(&listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        socket = std::make_unique<TcpSocket>(listening->loop(), listening, this);
        // The socket gets this object as its handler first and the reader second, so once the
        // reader has finished, the socket's events come back here.
        reader = std::make_unique<ProxyHeaderReader>(socket.get(), _timeout, this);
        listener.close();
    }

    void onReceived(ProxyHeaderReader* from, TcpSocket* on, ProxyHeader const& header) override
    {
        EXPECT_EQ(from, reader.get());
        EXPECT_EQ(on, socket.get());
        log.push_back("header");
        // The bytes and the peer are copied out before the reader is destroyed, and the header is
        // not touched after that.
        received = std::string(reinterpret_cast<char const*>(header.data()), header.size());
        peer = describe(PeerAddress(header));
        // Destroyed inside its own report.
        reader.reset();
        // With no payload expected nothing else would close the connection from this side.
        if (_expected == 0) on->close();
    }

    void onFailed(ProxyHeaderReader*, TcpSocket* on, char const* text) override
    {
        log.push_back("failed");
        // The text is copied before the reader is destroyed, so nothing that might belong to the
        // reader is used afterwards.
        message = text;
        reader.reset();
        on->close();
    }

    void onData(TcpSocket* on, Buffer* buffer) override
    {
        std::string bytes(buffer->size(), '\0');
        buffer->copyto(bytes.data(), 0, 0);
        buffer->shrink(bytes.size());
        // The payload may come in several pieces, so it is gathered and its total size decides
        // when to close.
        payload += bytes;
        if (payload.size() >= _expected) on->close();
    }

    void onLost(TcpSocket*) override { log.push_back("lost"); }
    void onClosed(TcpSocket*) override { log.push_back("closed"); }

    TcpSocket listener;
    std::unique_ptr<TcpSocket> socket;
    // Declared after the socket it works on, so it is destroyed before it.
    std::unique_ptr<ProxyHeaderReader> reader;
    uint16_t port = 0;
    std::vector<std::string> log;
    std::string received, peer, message, payload;

private:
    double _timeout;
    size_t _expected;
};

TEST(ProxyHeaderReader, Outcomes)
{
    // Kept in a string because a later strerror() call may overwrite the buffer it returned. The
    // cases point into this string, which outlives them.
    std::string const timedOut = std::strerror(ETIMEDOUT);
    Bytes const request = {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'};
    struct Case {
        char const* name;
        Bytes sent;
        bool close;        // the client closes after sending
        // 30 seconds is meant never to run out, while 0.05 makes the silent cases end quickly.
        // Silence within the TLVs is reported as an incomplete value vector, not as a time-out,
        // unlike silence earlier in the header.
        double timeout;
        char const* message; // null: the header is read
        std::string payload; // what the socket's own reader gets afterwards
    } const cases[] = {
        {"header, then a request", header4() + request, false, 30.0, nullptr, text(request)},
        {"header with TLVs, then TLS bytes", header4({0x20, 0, 1, 1}) + Bytes{0x16, 0x03, 0x01}, false, 30.0,
         nullptr, "\x16\x03\x01"},
        {"header alone, then the peer closes", header4(), true, 30.0, nullptr, ""},
        {"closed within the fixed part", cut(signature, 10), true, 30.0,
         "HAProxy header is not available", ""},
        {"closed within the block", cut(header4(), 21), true, 30.0,
         "HAProxy header was not available", ""},
        {"closed within the TLVs", cut(header4({0x20, 0, 5, 1}), 30),
         true, 30.0, "Haproxy value vector was malformed or incomplete", ""},
        // Refused at once, long before the time-out.
        {"plain HTTP", request, false, 30.0, "HAProxy header is not correct", ""},
        {"silence", {}, false, 0.05, timedOut.c_str(), ""},
        {"silence within the block", cut(header4(), 20), false, 0.05,
         timedOut.c_str(), ""},
        {"silence within the TLVs", cut(header4({0x20, 0, 5, 1}), 30),
         false, 0.05, "Haproxy value vector was malformed or incomplete", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLoop loop;
        // The length of the expected payload is what makes the server close, so it must be the
        // exact number of bytes behind the header.
        HeaderServer server(&loop, c.timeout, c.payload.size());
        Client client(server.port);
        // The bytes are sent before the loop starts and wait in the kernel. Closing the client
        // afterwards does not discard them: the server reads them first and then sees the end.
        if (!c.sent.empty()) client.send(c.sent);
        if (c.close) client.finish();
        Testing::runLoop(loop);
        if (c.message == nullptr) {
            ASSERT_FALSE(server.log.empty());
            // Only the first entry is compared; how the connection ends after the header is not
            // part of the case.
            EXPECT_EQ(server.log.front(), "header");
            // What was sent less the payload must be the header. In the first case 37 bytes are
            // sent, 9 of them the request, which leaves 28.
            EXPECT_EQ(server.received, text(Bytes(c.sent.begin(), c.sent.end() - long(c.payload.size()))));
            EXPECT_EQ(server.peer, "192.0.2.1 56324");
        } else {
            // The whole log is compared here: a failure is reported once, and the connection then
            // ends by the server's own close.
            EXPECT_EQ(server.log, (std::vector<std::string>{"failed", "closed"}));
            EXPECT_EQ(server.message, c.message);
        }
        // For a failed case this is empty, so bytes taken in by the reader must not turn up at the
        // socket's own handler.
        EXPECT_EQ(server.payload, c.payload);
    }
}

TEST(ProxyHeaderReader, RefusesASocketThatIsNotConnected)
{
    ThreadLoop loop;
    TcpHandler handler;
    TcpSocket idle(&loop, &handler);
    struct Ignore : ProxyHeaderReader::Handler {
        void onReceived(ProxyHeaderReader*, TcpSocket*, ProxyHeader const&) override {}
        void onFailed(ProxyHeaderReader*, TcpSocket*, char const*) override {}
    } ignore;
    // The exception has to come from the constructor, as the temporary is never used otherwise.
    EXPECT_EQ(failure([&] { ProxyHeaderReader(&idle, 1.0, &ignore); }), "socket should be connected");
}

// Answers every byte it receives with the same byte.
class Echo : public TcpHandler {
public:
    explicit Echo(ThreadLoop* loop) : listener(loop, this)
    {
        EXPECT_TRUE(listener.listen(DNS::Ip("127.0.0.1"), 0, false));
        port = SocketAddress(&listener).port();
    }
    void onConnect(TcpSocket* listening) override
    {
        socket = std::make_unique<TcpSocket>(listening->loop(), listening, this);
        // One connection is enough, and the accepted socket no longer needs the listener once it
        // has been built.
        listener.close();
    }
    void onData(TcpSocket* on, Buffer* buffer) override
    {
        std::string bytes(buffer->size(), '\0');
        buffer->copyto(bytes.data(), 0, 0);
        // The bytes are copied out and the buffer emptied before the answer is written, so that
        // they are not echoed a second time.
        buffer->shrink(bytes.size());
        on->write(bytes.data(), bytes.size(), true);
    }
    void onLost(TcpSocket*) override {}

    TcpSocket listener;
    std::unique_ptr<TcpSocket> socket;
    uint16_t port = 0;
};

// Plays ping-pong with the echo; after each answer it sends one more byte of
// the proxy client's input, so that the header arrives byte by byte only as
// fast as the other connection is served on the same loop. A reader that
// blocked the loop would starve the ping-pong and hang the test.
class PingPong : public TcpHandler {
public:
    // `bytes` must not be empty, since the first answer sends its first byte without checking. The
    // client is held by reference and has to outlive this object.
    PingPong(ThreadLoop* loop, uint16_t port, Client& client, Bytes bytes)
        : socket(loop, this), _client(client), _bytes(std::move(bytes))
    {
        EXPECT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), port, 10.0));
    }
    // The first ping starts the exchange; every later one is sent from onData().
    void onConnected(TcpSocket* on) override { on->write("p", 1, true); }
    void onData(TcpSocket* on, Buffer* buffer) override
    {
        buffer->shrink(buffer->size());
        // Only one ping is under way at a time and it is one byte long, so each call of onData()
        // is one full round.
        ++rounds;
        // This blocking write runs on the loop's thread, which works because a single byte fits
        // into the socket's send buffer.
        _client.send(Bytes{_bytes[_sent++]});
        // The next ping goes out only while input is left. After the last byte the connection is
        // closed, so the rounds equal the number of bytes.
        if (_sent < _bytes.size()) on->write("p", 1, true);
        else on->close();
    }
    void onClosed(TcpSocket*) override {}

    TcpSocket socket;
    size_t rounds = 0;

private:
    Client& _client;
    Bytes _bytes;
    size_t _sent = 0;
};

TEST(ProxyHeaderReader, TricklesInWhileAnotherConnectionIsServed)
{
    ThreadLoop loop;
    Bytes header = header4({0x20, 0x00, 0x01, 0x01});
    std::string const request = "GET / HTTP/1.1\r\n\r\n";
    // The server waits for the 18 bytes of the request after the header and then closes.
    HeaderServer server(&loop, 30.0, request.size());
    Client client(server.port);
    Echo echo(&loop);
    // The header and the request form one stream of 32 + 18 = 50 bytes, so the reader meets the
    // end of the header with nothing to mark it but the length field.
    PingPong pingpong(&loop, echo.port, client, header + Bytes(request.begin(), request.end()));
    Testing::runLoop(loop);
    // All 50 rounds must have taken place, which shows that the echo was served while the header
    // was still incomplete.
    EXPECT_EQ(pingpong.rounds, header.size() + request.size());
    EXPECT_EQ(server.log.front(), "header");
    EXPECT_EQ(server.received, text(header));
    EXPECT_EQ(server.peer, "192.0.2.1 56324");
    // Nothing after the header was taken by the reader.
    EXPECT_EQ(server.payload, request);
}

} // namespace
