// The websocket and file paths of the HTTP server: reading and unmasking
// received frames, whole echo round trips over loopback, and files sent
// on a connection's own thread (thread start, blocking send, hand-back to
// the loop) on a kept-alive connection. Client and server share one loop.

#include "dns/ipaddress.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "httpd/connection.h"
#include "httpd/endpoint.h"
#include "httpd/features.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "httpd/websocket.h"
#include "httpd/wsframe.h"
#include "network/buffer.h"
#include "network/tcpsocket.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Quillmere::Httpd;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;
namespace WS = Quillmere::Httpd::WS;

namespace {

// A masked final binary frame of `size` bytes, as a client sends it.
std::string clientFrame(size_t size)
{
    WS::Command command(WS::Binary, true, size);
    std::string frame(reinterpret_cast<char const*>(command.data()), command.size());
    // The top bit of the second header byte marks the frame as masked. The four key bytes come
    // after the whole header, extended length included, and right before the payload.
    frame[1] = static_cast<char>(frame[1] | 0x80);
    unsigned char const key[4] = {0x37, 0xfa, 0x21, 0x3d};
    frame.append(reinterpret_cast<char const*>(key), 4);
    // Payload byte i is a letter XORed with key byte i % 4, so the same XOR restores it on the
    // receiving side. Byte 26, for example, is 'a' (0x61) ^ 0x21 = 0x40.
    for (size_t i = 0; i < size; ++i) frame += static_cast<char>(('a' + i % 26) ^ key[i % 4]);
    return frame;
}

void BM_ReadFrame(benchmark::State& state)
{
    std::string const frame = clientFrame(static_cast<size_t>(state.range(0)));
    std::vector<char> bytes(frame.size());
    for (auto _ : state) {
        // Unmasking rewrites the bytes in place, and a second pass would mask them again, so each
        // iteration starts from a fresh copy. The copy is part of the time measured.
        std::memcpy(bytes.data(), frame.data(), frame.size());
        WS::Required required(reinterpret_cast<unsigned char const*>(bytes.data()),
                              std::min(bytes.size(), WS::Required::maxHeader));
        WS::Fragment fragment(bytes.data(), required);
        fragment.unmask();
        // The last byte exists only for a payload that is not empty: with size() at zero the index
        // would wrap.
        benchmark::DoNotOptimize(fragment.payload()[fragment.size() - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
// The sizes cover the three length forms of the protocol: 16 fits the 7-bit field, 1024 takes the
// 16-bit extension, and 65536, one past the 16-bit range, takes the 64-bit one.
BENCHMARK(BM_ReadFrame)->Arg(16)->Arg(1024)->Arg(65536);

class Echo : public Endpoint {
public:
    // Replies from within the callback with a single final binary frame, whatever kind of message
    // came in.
    void onMessage(WebSocket* socket, char const* data, size_t size) override
    {
        socket->frame(WS::Binary, data, size, true);
    }
    void onClosed(WebSocket*) override {}
};

// Hands out a pointer to its one echo member for every connection, so the handler has to outlive
// the server that uses it.
class Upgrading : public Handler {
public:
    Endpoint* onConnect(Connection*, Header const&) override { return &echo; }
    Echo echo;
};

// A client on the loop: sends its bytes and runs the loop until `expected`
// bytes came back.
class Peer : public Quillmere::Network::TcpHandler {
public:
    // Returns once the connection is up or has failed. The server is on the same loop, so these
    // runs also do its side of the work. A failure here shows as false from the next exchange.
    Peer(Quillmere::Event::Loop* loop, uint16_t port) : _loop(loop), _socket(loop, this)
    {
        _socket.connect(DNS::Ip("127.0.0.1"), port, 5.0);
        while (!_connected && !_failed) _loop->run(EVRUN_ONCE);
    }

    // Sends and waits for `expected` bytes; false when the connection ends.
    bool exchange(std::string const& bytes, size_t expected)
    {
        // Only the number of bytes is checked, never their content. A count above what the server
        // sends leaves the loop waiting; one below it lets later exchanges finish early on the
        // surplus.
        _expected = expected;
        _socket.write(bytes.data(), bytes.size(), true);
        while (_received < _expected && !_failed) _loop->run(EVRUN_ONCE);
        // Subtracts instead of resetting to zero, so that bytes beyond this answer count towards
        // the next one.
        _received -= _expected;
        return !_failed;
    }

    void onConnected(TcpSocket* socket) override
    {
        // Without this, a small write could be held back until earlier data is acknowledged, and
        // that delay would be measured.
        socket->setNodelay(true);
        _connected = true;
    }
    void onData(TcpSocket*, Buffer* buffer) override
    {
        // A large answer arrives in several calls, so the sizes add up; the bytes themselves are
        // dropped to keep the buffer from growing.
        _received += buffer->size();
        buffer->shrink(buffer->size());
    }
    // However the connection ends, this flag breaks both waiting loops. Nothing clears it, so a
    // peer cannot be used again afterwards.
    void onClosed(TcpSocket*) override { _failed = true; }
    void onLost(TcpSocket*) override { _failed = true; }
    void onFailure(TcpSocket*) override { _failed = true; }
    void onTimeout(TcpSocket*) override { _failed = true; }

private:
    Quillmere::Event::Loop* _loop;
    TcpSocket _socket;
    size_t _expected = 0;
    size_t _received = 0;
    bool _connected = false;
    bool _failed = false;
};

std::string const handshake = "GET /echo HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// Used for its length alone, which must equal that of the server's real answer. The accept value
// has 28 characters whatever the key, being a SHA-1 digest in base64.
std::string const answer = "HTTP/1.1 101 Changing protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

void BM_WebSocketEcho(benchmark::State& state)
{
    size_t const size = static_cast<size_t>(state.range(0));
    Quillmere::Event::ThreadLoop loop;
    // Declared after the loop and before the server and peer, so that it is destroyed after both
    // of them.
    Upgrading handler;
    Server server(&loop, nullptr, &handler, 0);
    // Port 0 lets the system pick a free port, which the peer then asks the server for.
    server.listen(Quillmere::Dns::IpAddress("127.0.0.1", false), 0, false);
    Peer peer(&loop, server.port(false));
    if (!peer.exchange(handshake, answer.size())) {
        state.SkipWithError("no handshake");
        return;
    }
    std::string const frame = clientFrame(size);
    // The server's frames carry no mask, so the echo lacks the four key bytes: for 16 bytes of
    // payload, 22 go out and 18 come back.
    size_t const echoed = WS::Command(WS::Binary, true, size).size() + size;
    for (auto _ : state) {
        if (!peer.exchange(frame, echoed)) {
            state.SkipWithError("connection ended");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Counts the payload once per round trip, without headers or key, unlike BM_ReadFrame, which
    // counts the whole frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WebSocketEcho)->Arg(16)->Arg(65536);

class Files : public Handler {
public:
    explicit Files(std::string root) : _root(std::move(root)) {}
    Collector* onFetch(Connection* connection, Header const& header) override
    {
        // The path is looked up below the root, so "/page.html" finds the file written into the
        // benchmark's folder.
        connection->filethread(Features(header), _root, std::string(header.resource().path()));
        return nullptr;
    }

private:
    std::string _root;
};

void BM_FileRequests(benchmark::State& state)
{
    size_t const size = static_cast<size_t>(state.range(0));
    std::string folder = (std::filesystem::temp_directory_path() / "glimmerant-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in the string's own buffer, so from here on folder holds the
    // real name.
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any request reads it.
    std::ofstream(folder + "/page.html") << std::string(size, 'x');
    Quillmere::Event::ThreadLoop loop;
    Files files(folder);
    Server server(&loop, nullptr, &files, 0);
    server.listen(Quillmere::Dns::IpAddress("127.0.0.1", false), 0, false);
    {
        Peer peer(&loop, server.port(false));
        std::string const request = "GET /page.html HTTP/1.1\r\nHost: h\r\n\r\n";
        // The head's length, less its date, which is of fixed length.
        std::string const head = "HTTP/1.1 200 OK\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\nconnection: keep-alive\r\n"
                                 "keep-alive: timeout=5\r\nlast-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                 "etag: \"0123456789abcdef0123456789abcdef\"\r\ncache-control: no-cache\r\n"
                                 "content-type: text/html\r\ncontent-length: " +
                                 std::to_string(size) + "\r\n\r\n";
        for (auto _ : state) {
            // The content-length digits are part of the count: four for 4096, seven for 1048576.
            if (!peer.exchange(request, head.size() + size)) {
                state.SkipWithError("connection ended");
                // Leaves by break, not return, so that the folder is still removed below.
                break;
            }
        }
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// The file is sent on another thread, whose work the main thread's CPU time would miss, so wall
// time is used.
BENCHMARK(BM_FileRequests)->Arg(4096)->Arg(1 << 20)->UseRealTime();

} // namespace
