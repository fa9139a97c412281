// Hostile websocket frames: mutated frame streams read by the frame codec
// straight from buffers of their exact size, and sent to a real server
// after a valid handshake. The codec never reads outside the bytes and
// keeps its promises; the server ends every websocket, reporting each end
// to the endpoint once, and never crashes.

#include "peers.h"
#include "recorder.h"
#include "support/mutator.h"
#include "wsclient.h"

#include "httpd/connection.h"
#include "httpd/endpoint.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "httpd/websocket.h"
#include "httpd/wsframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Glimmerant::Testing::Mutator;
using namespace HttpdTest;
namespace WS = Quillmere::Httpd::WS;

namespace {

// Seeds that between them reach the codec's branches: a text split around a ping, the 16-bit
// length (300 bytes) and the 64-bit one (70000), a close with code 1000 (0x03e8), an unmasked
// frame, and a last stream that breaks the order of frames: a continuation with nothing to
// continue, an unfinished binary message, then the reserved opcode 0xb.
std::vector<std::string> corpus()
{
    return {
        clientFrame(0x81, "Hello"),
        clientFrame(0x01, "Hel") + clientFrame(0x89, "ping") + clientFrame(0x80, "lo"),
        clientFrame(0x82, std::string(300, 'b')) + clientFrame(0x8a, ""),
        clientFrame(0x82, std::string(70000, 'c')),
        clientFrame(0x88, bytes({0x03, 0xe8}) + "bye"),
        clientFrame(0x81, "plain", false),
        clientFrame(0x00, "x") + clientFrame(0x02, "y") + clientFrame(0x8b, "z"),
    };
}

Mutator::Tables tables()
{
    Mutator::Tables tables;
    // Bytes that mean something at a frame's start: first bytes with FIN set, then the length
    // bytes 126 and 127 with the mask bit (0xfe, 0xff) and without it (0x7e, 0x7f), the key
    // clientFrame() masks with, and the largest 64-bit length.
    tables.tokens = {bytes({0x81}), bytes({0x80}), bytes({0x88}), bytes({0x89}), bytes({0xfe}), bytes({0xff}),
                     bytes({0x7e}), bytes({0x7f}), bytes({0x37, 0xfa, 0x21, 0x3d}),
                     bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), std::string(1, '\0')};
    return tables;
}

TEST(WebSocketRobustness, MutatedFramesReadInPlace)
{
    Mutator mutator(corpus(), 20240612, tables());
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutator.next();
        // A heap block of the exact size lets a memory checker see a read one byte past the end,
        // which the string's own terminator would hide.
        auto data = std::make_unique<char[]>(std::max<size_t>(text.size(), 1));
        std::memcpy(data.get(), text.data(), text.size());
        size_t offset = 0;
        while (offset < text.size()) {
            size_t left = text.size() - offset;
            auto const* head = reinterpret_cast<unsigned char const*>(data.get() + offset);
            WS::Required required(head, std::min(left, WS::Required::maxHeader));
            ASSERT_GE(required.header(), 2u);
            ASSERT_LE(required.header(), WS::Required::maxHeader);
            if (!required.complete()) {
                // An incomplete header has to ask for more than is there, or a reader waiting for
                // that many bytes would never get further.
                ASSERT_GT(required.header(), left);
                break;
            }
            // Subtracting keeps the test right for declared lengths near 2^64, where payload plus
            // header would wrap round to a small number.
            if (required.payload() > left - required.header()) break;
            WS::Fragment fragment(data.get() + offset, required);
            ASSERT_EQ(fragment.payload(), data.get() + offset + required.header());
            ASSERT_EQ(fragment.size(), required.payload());
            ASSERT_LE(fragment.opcode(), 15);
            fragment.unmask();
            // Moves on by at least the 2 bytes asserted above, so the loop ends; a masked "Hello"
            // takes 2 + 4 + 5 = 11.
            offset += required.header() + fragment.size();
        }
    }
}

// Counts what the endpoint hears.
class Counting : public Quillmere::Httpd::Endpoint {
public:
    void onConnected(Quillmere::Httpd::WebSocket*, Quillmere::Httpd::Header const&) override { ++connected; }
    void onMessage(Quillmere::Httpd::WebSocket* socket, char const* data, size_t size) override
    {
        // Answers, so that writing meets closing sockets too.
        socket->frame(WS::Text, data, std::min<size_t>(size, 64), true);
    }
    void onClosed(Quillmere::Httpd::WebSocket*) override { ++closed; }

    std::atomic<int> connected{0};
    std::atomic<int> closed{0};
};

// Hands the same endpoint to every connection, so its counts add up over all rounds. The pointer
// is not owned: the endpoint must outlive the server.
class Upgrading : public Recorder {
public:
    explicit Upgrading(Quillmere::Httpd::Endpoint* endpoint) : _endpoint(endpoint) {}
    Quillmere::Httpd::Endpoint* onConnect(Quillmere::Httpd::Connection*, Quillmere::Httpd::Header const&) override
    {
        return _endpoint;
    }

private:
    Quillmere::Httpd::Endpoint* _endpoint;
};

TEST(WebSocketRobustness, MutatedStreamsThroughAServer)
{
    Counting endpoint;
    Upgrading handler(&endpoint);
    Served served(&handler);
    Mutator mutator(corpus(), 20240613, tables());
    int const rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        Client client(served.port);
        // The handshake stays unmutated, so each round must connect; the frames follow in the same
        // send and may arrive together with it.
        client.send(wsRequest + mutator.next());
        // Leaving mid-frame, or after a whole one: the server ends it either
        // way.
        client.shutdownWrite();
        EXPECT_TRUE(client.closed()) << i;
    }
    // Starts at -1 so that the loop asks the server at least once.
    int64_t count = -1;
    // Waits up to about 10 seconds, as a client may see its end before the server has finished its
    // own accounting.
    for (int i = 0; i < 1000 && (count != 0 || endpoint.closed != rounds); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        served.call([&] { count = served.server->connections(); });
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(endpoint.connected.load(), rounds);
    // Equality catches an end reported twice as well as one never reported.
    EXPECT_EQ(endpoint.closed.load(), rounds);
}

} // namespace
