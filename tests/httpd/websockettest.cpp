// Websockets end to end: a raw client on 127.0.0.1 speaks the frame
// protocol byte by byte against a real server (expected bytes from RFC
// 6455's own examples and the frame layout of its section 5.2), and
// Python's websockets library, an implementation not our own, exchanges
// messages, pings and closes with it.

#include "peers.h"
#include "recorder.h"
#include "wsclient.h"

#include "event/failure.h"
#include "httpd/connection.h"
#include "httpd/endpoint.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "httpd/websocket.h"
#include "httpd/wsframe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace HttpdTest;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Endpoint;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::WebSocket;
namespace WS = Quillmere::Httpd::WS;

namespace {

// Speaks the websocket protocol to a real server as raw bytes, and once through a Python client,
// and compares the frames on the wire with the events an endpoint hears. The request reaches
// Upgrading, which hands the connection to an Echo; its callbacks run on the loop thread and note
// events under a mutex, which the test thread reads. Because the two threads run independently,
// tests poll for an event here, for about ten seconds at most and with one last look at the end.
// Code that touches the socket or the server goes through call on the loop thread.
bool eventually(std::function<bool()> const& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// An endpoint that notes what it hears (for the test thread) and answers
// as the test sets it up: every message back as a binary frame, or an
// exception.
class Echo : public Endpoint {
public:
    // Set this and throwing before the websocket opens: the callbacks read them on the loop thread
    // without a lock.
    bool echo = false;
    bool throwing = false;
    WebSocket* socket = nullptr; // on the loop thread only

    // Returns a copy made under the lock, so the caller can go through it while the loop thread
    // adds more.
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

    // Matches the whole event text. It works on the copy from events() and must not hold the lock
    // itself, since the mutex is not recursive.
    bool heard(std::string const& event) const
    {
        for (auto const& e : events()) {
            if (e == event) return true;
        }
        return false;
    }

    void onConnected(WebSocket* websocket, Header const& header) override
    {
        // Set before the event is added, so a test that has seen "connected" can rely on the
        // pointer in its next call on the loop.
        socket = websocket;
        add(std::string("connected ") + header.resource().text());
    }
    void onPing(WebSocket*) override { add("ping"); }
    void onPong(WebSocket*) override { add("pong"); }
    void onMessage(WebSocket* websocket, char const* data, size_t size) override
    {
        // Noted before the throw, so the message appears in the events even when the endpoint then
        // fails.
        add("message " + std::string(data, size));
        if (throwing) throw std::runtime_error("endpoint failed");
        // The reply is a binary frame whatever the type of the message, so text comes back as
        // binary.
        if (echo) websocket->frame(WS::Binary, data, size, true);
    }
    void onError(WebSocket*, char const* message, char const* data, size_t size) override
    {
        // add() takes the mutex and releases it again; locking before this call would deadlock.
        add(std::string("error ") + message);
        std::lock_guard<std::mutex> lock(_mutex);
        // A null pointer must come with size 0, as assign reads size bytes from whatever it is
        // given.
        errorBytes.assign(data != nullptr ? data : "", size);
    }
    void onClosed(WebSocket*) override
    {
        // The pointer is cleared before the event is added, so nobody who has heard "closed" finds
        // the old socket.
        socket = nullptr;
        add("closed");
    }

    // Tests read this without the lock, which works once "closed" has been heard, because the
    // error is reported before it.
    std::string errorBytes;

private:
    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(event));
    }

    mutable std::mutex _mutex;
    std::vector<std::string> _events;
};

// A handler that gives every websocket request to one endpoint.
class Upgrading : public Recorder {
public:
    // The endpoint is not owned and has to outlive the server, which calls it until the websocket
    // has closed.
    explicit Upgrading(Endpoint* endpoint) : _endpoint(endpoint) {}
    Endpoint* onConnect(Connection*, Header const&) override { return _endpoint; }

private:
    Endpoint* _endpoint;
};

std::string const& request = wsRequest;
std::string const& answer = wsAnswer;

// The first byte holds the final bit 0x80 and the opcode: 0x81 is a whole text, 0x01 the start of
// a fragmented one, 0x80 its last part, 0x88 a close, 0x89 a ping and 0x8a a pong. With declared a
// frame can announce a length other than that of its payload; left at all ones, the real size is
// used.
std::string frame(unsigned char first, std::string const& payload, bool masked = true, uint64_t declared = ~0ull)
{
    return clientFrame(first, payload, masked, declared);
}

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        served = std::make_unique<Served>(&handler);
        client = std::make_unique<Client>(served->port);
    }

    // Sends the handshake (and `more` in the same write) and checks the
    // answer.
    void open(std::string const& more = "")
    {
        client->send(request + more);
        // Takes exactly the length of the answer, so frames that follow stay unread for the test.
        // A failed ASSERT leaves this function but not the test that called it.
        ASSERT_EQ(client->take(answer.size()), answer);
        // The client can have the answer before the test may use endpoint.socket, so this waits
        // for the callback as well.
        ASSERT_TRUE(eventually([&] { return endpoint.heard("connected /chat"); }));
    }

    int64_t connections()
    {
        int64_t count = -1;
        served->call([&] { count = served->server->connections(); });
        return count;
    }

    // The order matters: handler points to endpoint, served uses handler, and client connects to
    // served. Destruction in reverse ends the connection first and the endpoint last.
    Echo endpoint;
    Upgrading handler{&endpoint};
    std::unique_ptr<Served> served;
    std::unique_ptr<Client> client;
};

TEST(WebSocketHandshake, AnswerLines)
{
    struct Case {
        char const* name;
        std::string extra;    // request lines
        std::string fixed;    // the server's fixed header lines
        std::string expected; // the answer
    };
    std::string const status = "HTTP/1.1 101 Changing protocols\r\n";
    // The accept value is computed from the key in the request, so it fits only the key that
    // wsRequest carries.
    std::string const lines = "Upgrade: websocket\r\nConnection: upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    std::vector<Case> cases = {
        {"plain", "", "", status + lines + "\r\n"},
        {"protocol", "Sec-WebSocket-Protocol: chat\r\n", "",
         status + lines + "Sec-WebSocket-Protocol: chat\r\n\r\n"},
        {"fixed headers", "", "server: glimmerant\r\n", status + "server: glimmerant\r\n" + lines + "\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Echo endpoint;
        Upgrading handler(&endpoint);
        // The text goes into the answer as it is, between the status line and the upgrade lines,
        // so it must bring its own line end.
        Served served(&handler, 0, [&](Quillmere::Httpd::Server& server) { server.fixedHeaders() = c.fixed; });
        Client client(served.port);
        // The last two bytes of the request are its empty line. They are cut off, the extra lines
        // are added and the head is ended again.
        client.send(request.substr(0, request.size() - 2) + c.extra + "\r\n");
        EXPECT_EQ(client.take(c.expected.size()), c.expected);
        EXPECT_TRUE(eventually([&] { return endpoint.heard("connected /chat"); }));
        // Nothing may follow the answer, as any further byte would be read by a client as the
        // start of a frame.
        EXPECT_FALSE(client.readable(0.05));
    }
}

TEST_F(WebSocketTest, MessagesArriveWholeAndUnmasked)
{
    // Section 5.7: "Hello" in one masked text frame.
    std::string const single = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    // The same in two fragments, with a ping between them (control frames
    // may come amid a message).
    std::string const fragmented = frame(0x01, "Hel") + frame(0x89, "") + frame(0x80, "lo");
    open();
    // 0x85 is the mask bit with length 5, and the next four bytes are the mask. The first payload
    // byte gives 0x7f xor 0x37 = 0x48, the letter H.
    client->send(single);
    // Byte by byte: the frame waits until it is whole.
    for (char byte : fragmented) {
        client->send(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(eventually([&] { return endpoint.events().size() >= 4; }));
    // The first fragment causes no event of its own. The ping is reported as soon as it is
    // complete, so it stands before the message it interrupted.
    EXPECT_EQ(endpoint.events(),
              (std::vector<std::string>{"connected /chat", "message Hello", "ping", "message Hello"}));
    // The ping was answered with an empty pong.
    EXPECT_EQ(client->take(2), bytes({0x8a, 0x00}));
}

TEST_F(WebSocketTest, FramesSentWithTheRequestAreRead)
{
    // The frame sits in the same write as the request, so the server has probably read it along
    // with the head and must pass it on to the websocket.
    open(frame(0x81, "early"));
    EXPECT_TRUE(eventually([&] { return endpoint.heard("message early"); }));
}

TEST_F(WebSocketTest, PingIsAnsweredWithItsPayload)
{
    open();
    client->send(frame(0x89, "Hello"));
    // Section 5.7: an unmasked pong holding "Hello".
    EXPECT_EQ(client->take(7), bytes({0x8a, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    EXPECT_TRUE(eventually([&] { return endpoint.heard("ping"); }));
    // A pong nobody asked for is allowed. It is reported to the endpoint and needs no answer.
    client->send(frame(0x8a, ""));
    EXPECT_TRUE(eventually([&] { return endpoint.heard("pong"); }));
}

TEST_F(WebSocketTest, FramesSentUseTheLengthFormOfTheirSize)
{
    struct Case {
        uint64_t size;
        std::string header;
    };
    // Up to 125 the length stands in the second byte itself. 126 there announces a 16-bit length
    // and 127 a 64-bit one, so 65535 is the last size of the short form. The value 2^32 shows that
    // the upper half of the long form is filled too.
    std::vector<Case> cases = {
        {0, bytes({0x82, 0x00})},
        {125, bytes({0x82, 0x7d})},
        {126, bytes({0x82, 0x7e, 0x00, 0x7e})},
        {65535, bytes({0x82, 0x7e, 0xff, 0xff})},
        {65536, bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
        {0x100000000ull, bytes({0x82, 0x7f, 0, 0, 0, 0x01, 0, 0, 0, 0})},
    };
    for (auto const& c : cases) {
        // Only the header is built, so a size of 4 GiB can be tested without such a payload.
        WS::Command command(WS::Binary, true, c.size);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(command.data()), command.size()), c.header) << c.size;
    }
    // And on the wire, with the payload behind the header.
    endpoint.echo = true;
    open();
    for (size_t size : {size_t(126), size_t(65536)}) {
        std::string payload(size, 'x');
        client->send(frame(0x82, payload));
        // A header of 4 bytes means the 16-bit form, used for 126; for 65536 it has 2 + 8 = 10
        // bytes.
        std::string header = WS::Command(WS::Binary, true, size).size() == 4
                                 ? bytes({0x82, 0x7e, 0x00, 0x7e})
                                 : bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00});
        EXPECT_EQ(client->take(header.size()), header);
        EXPECT_EQ(client->take(size), payload);
    }
}

TEST_F(WebSocketTest, CloseStartedByTheServer)
{
    open();
    bool started = false;
    // The socket belongs to the loop thread, so the close is started there and its result carried
    // out by reference.
    served->call([&] { started = endpoint.socket->close(1000); });
    EXPECT_TRUE(started);
    // 1000 is 0x03 0xe8.
    EXPECT_EQ(client->take(4), bytes({0x88, 0x02, 0x03, 0xe8}));
    // Nothing is sent once closing, and a second close is no new frame.
    served->call([&] {
        // The 0 tells the caller that the frame was not taken. A repeated close still returns
        // true, because the closing it asks for is under way.
        EXPECT_EQ(endpoint.socket->frame(WS::Text, "x", 1, true), 0u);
        EXPECT_TRUE(endpoint.socket->close(1000));
    });
    // The websocket is not over when the server's close frame is sent; it ends with the peer's own
    // close, which follows.
    EXPECT_FALSE(endpoint.heard("closed"));
    client->send(frame(0x88, bytes({0x03, 0xe8})));
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

TEST_F(WebSocketTest, CloseStartedByThePeerIsEchoed)
{
    open();
    client->send(frame(0x88, bytes({0x03, 0xe8}) + "bye"));
    // Code and reason both come back, without a mask: 2 bytes of code and 3 of text make the
    // length 0x05.
    EXPECT_EQ(client->take(7), bytes({0x88, 0x05, 0x03, 0xe8}) + "bye");
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

TEST(WebSocketFailure, InvalidFramesEndTheWebsocket)
{
    struct Case {
        char const* name;
        std::string frames;
    };
    // The first lacks the mask bit that clients must set. The second is a ping that would need the
    // 16-bit length, which control frames may not use. The third is a ping without the final bit.
    std::vector<Case> cases = {
        {"unmasked", bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
        {"control frame over 125 bytes", frame(0x89, std::string(126, 'p'))},
        {"fragmented control frame", frame(0x09, "p")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Echo endpoint;
        Upgrading handler(&endpoint);
        Served served(&handler);
        Client client(served.port);
        client.send(request);
        ASSERT_EQ(client.take(answer.size()), answer);
        ASSERT_TRUE(eventually([&] { return endpoint.heard("connected /chat"); }));
        client.send(c.frames);
        EXPECT_TRUE(client.closed());
        ASSERT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
        // The whole list is compared, so neither a message nor a ping from the bad frame may have
        // reached the endpoint.
        EXPECT_EQ(endpoint.events(), (std::vector<std::string>{"connected /chat",
                                                               "error Websocket received invalid data", "closed"}));
        // The endpoint is shown what was buffered.
        EXPECT_EQ(endpoint.errorBytes, c.frames);
    }
}

TEST(WebSocketFailure, PayloadsOverTheLimitAreClosedWith1009)
{
    size_t const limit = WebSocket::maxPayload;
    struct Case {
        char const* name;
        std::string frames; // the last one declares what is too much
    };
    // The first two send a header and no payload, so the refusal has to come from the declared
    // length. ~0ull >> 1 is 2^63 - 1, the largest length with the top bit clear, as the protocol
    // demands. In the third each frame is within the limit and only the sum passes it: for an even
    // limit, limit / 2 + 1 plus limit / 2 is limit + 1.
    std::vector<Case> cases = {
        {"one frame", frame(0x82, "", true, limit + 1)},
        {"64-bit length", frame(0x82, "", true, ~0ull >> 1)},
        {"fragments", frame(0x02, std::string(limit / 2 + 1, 'a')) + frame(0x80, "", true, limit / 2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Echo endpoint;
        Upgrading handler(&endpoint);
        Served served(&handler);
        Client client(served.port);
        client.send(request);
        ASSERT_EQ(client.take(answer.size()), answer);
        client.send(c.frames);
        // 1009 is 0x03 0xf1.
        EXPECT_EQ(client.take(4), bytes({0x88, 0x02, 0x03, 0xf1}));
        EXPECT_TRUE(client.closed());
        ASSERT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
        EXPECT_EQ(endpoint.events(), (std::vector<std::string>{"connected /chat",
                                                               "error Websocket message too large", "closed"}));
    }
}

TEST_F(WebSocketTest, AnEndpointThatThrowsEndsItsWebsocket)
{
    std::vector<std::string> reported;
    std::mutex mutex;
    // The hook is called on the loop thread, hence the mutex. It holds references to local
    // variables, so the previous hook must be back in place before this test returns.
    auto previous = Quillmere::Event::setFailureHook([&](char const* text) {
        std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(text);
    });
    endpoint.throwing = true;
    open();
    client->send(frame(0x81, "boom"));
    EXPECT_TRUE(client->closed());
    ASSERT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    Quillmere::Event::setFailureHook(previous);
    // To the endpoint its own exception looks like invalid data from the peer; the real text goes
    // to the failure hook.
    EXPECT_EQ(endpoint.events(), (std::vector<std::string>{"connected /chat", "message boom",
                                                           "error Websocket received invalid data", "closed"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("endpoint failed"), std::string::npos);
}

TEST_F(WebSocketTest, APeerThatLeavesIsReported)
{
    open();
    // The connection ends without a close frame, which the endpoint hears as an error before
    // "closed".
    client->close();
    ASSERT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    EXPECT_EQ(endpoint.events(), (std::vector<std::string>{"connected /chat",
                                                           "error Websocket is prematurely closed", "closed"}));
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

TEST_F(WebSocketTest, APeerThatNeverAnswersTheCloseIsLeftAfterTheClosingTime)
{
    open();
    // The client reads this close frame but never replies, so the server has to end the connection
    // by its own timer.
    served->call([&] { endpoint.socket->close(1000); });
    EXPECT_EQ(client->take(4), bytes({0x88, 0x02, 0x03, 0xe8}));
    // The close ends in closingTime (5 s); the client reads up to 10 s.
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

TEST_F(WebSocketTest, AServerThatGoesClosesItsWebsockets)
{
    open();
    // Destroys the server while the websocket is open. The client can still read the close frame
    // afterwards, since the bytes wait in its socket.
    served.reset();
    // 1001, going away: 0x03 0xe9.
    EXPECT_EQ(client->take(4), bytes({0x88, 0x02, 0x03, 0xe9}));
    EXPECT_TRUE(client->closed());
    // No polling is needed: "closed" was reported before the reset returned. A server going away
    // is no error to the endpoint.
    EXPECT_EQ(endpoint.events(), (std::vector<std::string>{"connected /chat", "closed"}));
}

TEST(WebSocketAccept, OnlyAWebsocketRequestIsHandedOver)
{
    // A handler that tries to hand a plain GET to an endpoint: the
    // connection ends without a websocket.
    Echo endpoint;
    Recorder recorder;
    // Starts as true, so the false expected below can come only from accept itself.
    bool accepted = true;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Quillmere::Httpd::Collector* {
        // The GET carries no upgrade lines, so accept has to refuse it and leave the endpoint
        // untouched.
        accepted = connection->accept(header, &endpoint);
        return nullptr;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /chat HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.closed());
    // The handler's call has returned once the loop runs the next task.
    served.call([] {});
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(endpoint.events().empty());
    int64_t count = -1;
    EXPECT_TRUE(eventually([&] {
        served.call([&] { count = served.server->connections(); });
        return count == 0;
    }));
}

TEST(WebSocketInterop, PythonClientExchangesFrames)
{
    Echo endpoint;
    endpoint.echo = true;
    Upgrading handler(&endpoint);
    Served served(&handler);
    // Covers each length form the library picks by itself: "hello" fits the short one, and 256 *
    // 300 = 76800 bytes need the 64-bit one in both directions. Sending a list makes the library
    // send one message in fragments. The wait after the ping ends when a pong with the same
    // payload "abc" arrives.
    std::string const script = R"(
import asyncio, sys, websockets
async def main(port):
    out = []
    async with websockets.connect("ws://127.0.0.1:%d/chat" % port, subprotocols=["chat"],
                                  max_size=None, open_timeout=10, close_timeout=10) as ws:
        out.append(ws.subprotocol)
        await ws.send("hello")
        out.append(repr(await ws.recv()))
        big = bytes(range(256)) * 300
        await ws.send(big)
        out.append(str(await ws.recv() == big))
        await ws.send(["frag", "mented"])
        out.append(repr(await ws.recv()))
        waiter = await ws.ping(b"abc")
        await asyncio.wait_for(waiter, 10)
        out.append("pong")
        await ws.close(1000)
        out.append(str(ws.close_code))
    print("\n".join(out))
asyncio.run(main(int(sys.argv[1])))
)";
    int status = -1;
    // With -c the first argument after the script is sys.argv[1], which is where the script looks
    // for the port.
    std::string output = run({"/usr/bin/python3", "-c", script, std::to_string(served.port)}, "", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "chat\nb'hello'\nTrue\nb'fragmented'\npong\n1000\n");
    EXPECT_TRUE(eventually([&] { return endpoint.heard("closed"); }));
    std::vector<std::string> messages;
    for (auto const& event : endpoint.events()) {
        // rfind from position 0 tests for the prefix. The text is cut to 20 characters because
        // just the number counts and one message is 76800 bytes long.
        if (event.rfind("message ", 0) == 0) messages.push_back(event.substr(0, 20));
    }
    // Three, not four: the two fragments reach the endpoint as a single message.
    EXPECT_EQ(messages.size(), 3u);
}

} // namespace
