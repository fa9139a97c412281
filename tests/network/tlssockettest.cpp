// TLS on a TCP socket: our client against our server on one loop (round
// trips with writes queued during the handshake and large transfers, the
// orderly closes in every order, wait(), handlers that destroy the socket),
// against openssl s_server (certificate verification: a valid certificate,
// a wrong name, an expired one, an unknown CA, an address) and openssl
// s_client (server mode, SNI); hand-shakes that never complete; the
// refusals of startTls; DANE; moving a handshake to another loop.

#include "support/tlsfixture.h"

#include "dns/tlsarecord.h"
#include "dnslib/ip.h"
#include "dnslib/message.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/certificate.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"
#include "openssl/openssl.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Quillmere::Event::Loop;
using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::SocketAddress;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpSocket;
using Quillmere::OpenSSL::SslContext;
using Testing::TlsFiles;

namespace {

DNS::Ip const localhost("127.0.0.1");

// A macro and not a function, because a failed ASSERT only returns from the function it stands in.
// Expanded in the test body, it ends the test itself, before any socket or child process is set
// up.
#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

// Unlike LoopGuard, this handler does not stop the loop. It only leaves a flag, which runUntil
// looks at after each pass.
class Stopper : public Quillmere::Event::TimerHandler {
public:
    bool fired = false;
    using TimerHandler::onExpired;
    void onExpired() override { fired = true; }
};

// Runs the loop until `done` holds; false after `limit` seconds.
bool runUntil(Loop& loop, std::function<bool()> const& done, double limit = 20.0)
{
    // Declared before the watcher that points to it, so it is destroyed after the watcher.
    Stopper stopper;
    Quillmere::Event::TimerWatcher guard(&stopper, limit);
    // The timer also keeps the loop alive: EVRUN_ONCE blocks until some event arrives, and with
    // this timer active that wait cannot outlast the limit.
    guard.start(loop.loop());
    while (!done() && !stopper.fired) ev_run(loop.loop(), EVRUN_ONCE);
    // The timer decides alone: if it expires in the same pass in which the condition comes true,
    // the result is still false. A condition that holds on entry returns true without running the
    // loop.
    return !stopper.fired;
}

// Makes test data in which a lost, repeated or swapped piece shows up in a comparison, which a
// constant fill would hide.
std::string pattern(size_t size)
{
    std::string text(size, '\0');
    // Steps of 7 visit all 26 letters, as 7 and 26 share no factor, and i / 26 shifts each further
    // row by one letter. So index 0 gives 'a', 1 gives 'h', and 26 gives (182 + 1) % 26 = 1, 'b'.
    // The text repeats only after 26 * 26 = 676 bytes.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// Logs the reports of one end; hooks run after the entry is logged.
class Peer : public TcpHandler {
public:
    // Data is not logged, because the number of onData calls depends on how the stream happens to
    // be cut. That lets the tests compare the whole log exactly.
    std::vector<std::string> log;
    std::string received;
    std::string error;           // tlsError() at the end
    // Set by each of the four final reports, whichever comes, so a test waits for this flag and
    // then reads from the log which one it was.
    bool ended = false;
    // Empty hooks are skipped. The hook onConnect belongs to onConnected, the report of an
    // outgoing connection; the handler method of the same name, which Server overrides, reports an
    // incoming one.
    std::function<void(TcpSocket*)> onConnect, onSecure, onWrite;
    std::function<void(TcpSocket*, std::string const&)> onBytes;

    void onConnected(TcpSocket* socket) override
    {
        log.push_back("connected");
        if (onConnect) onConnect(socket);
    }
    void onSecured(TcpSocket* socket) override
    {
        log.push_back("secured");
        if (onSecure) onSecure(socket);
    }
    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        // The bytes are copied before the buffer is shrunk by the same count, so the hook and the
        // total below work on the copy and not on the buffer.
        std::string bytes(buffer->size(), '\0');
        buffer->copyto(bytes.data(), 0, 0);
        buffer->shrink(bytes.size());
        // Added before the hook runs, so a hook can judge the whole stream so far and not just the
        // latest piece.
        received += bytes;
        // The hook comes last here and in the other reports, so nothing touches the socket after a
        // hook that destroyed it.
        if (onBytes) onBytes(socket, bytes);
    }
    void onWritable(TcpSocket* socket) override
    {
        log.push_back("writable");
        if (onWrite) onWrite(socket);
    }
    void onFailure(TcpSocket* socket) override { end("failure", socket); }
    void onTimeout(TcpSocket* socket) override { end("timeout", socket); }
    void onClosed(TcpSocket* socket) override { end("closed", socket); }
    void onLost(TcpSocket* socket) override { end("lost", socket); }

private:
    void end(char const* what, TcpSocket* socket)
    {
        log.push_back(what);
        // Copied while the report is running, so a test can compare the text after the loop
        // without asking the socket again.
        error = socket->tlsError();
        ended = true;
    }
};

// A listening socket whose accepted connections start TLS at once with the
// server context (or stay plain and silent without one).
class Server : public TcpHandler {
public:
    // Neither the loop, the context nor the peer is owned, so all three have to outlive the
    // server. A null context selects the plain, silent mode.
    Server(Loop* loop, SslContext const* context, Peer* peer)
        : _loop(loop), _context(context), _peer(peer), _listener(loop, this)
    {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The chosen one is read back from the listener on the next line.
        EXPECT_TRUE(_listener.listen(localhost, 0, false));
        _port = SocketAddress(&_listener).port();
    }

    uint16_t port() const { return _port; }
    // Null until the loop has handled the first incoming connection.
    TcpSocket* accepted() const { return _accepted.get(); }
    void drop() { _accepted.reset(); }

    void onConnect(TcpSocket* listening) override
    {
        // Only one connection is held: accepting another destroys the socket accepted before it.
        // Reports of the accepted socket go to the peer, not to this class.
        _accepted = std::make_unique<TcpSocket>(_loop, listening, _peer);
        if (_context != nullptr) {
            // The server side passes no host name, as it has no name to ask the client for.
            EXPECT_TRUE(_accepted->startTls(*_context, 10.0, nullptr));
        }
    }

private:
    Loop* _loop;
    SslContext const* _context;
    Peer* _peer;
    TcpSocket _listener;
    uint16_t _port = 0;
    std::unique_ptr<TcpSocket> _accepted;
};

// A client context that trusts the test CA and verifies in the handshake.
std::unique_ptr<SslContext> verifyingClient()
{
    auto context = std::make_unique<SslContext>(true);
    // A non-fatal check, since ASSERT cannot be used in a function that returns a value. A failure
    // here is recorded and the test goes on.
    EXPECT_EQ(context->set_CAfile(TlsFiles::instance().ca.c_str()), 1);
    context->verifyPeer(true);
    return context;
}

std::unique_ptr<SslContext> serverContext()
{
    auto const& files = TlsFiles::instance();
    return std::make_unique<SslContext>(files.server.certificate.c_str(), files.server.key.c_str());
}

// Our client and our server on one loop; the client starts TLS for
// "localhost" once connected.
struct Pair {
    // The order of the members matters. Destruction runs backwards, so the socket and the listener
    // go first, while the peers they report to, the contexts and the loop still exist.
    ThreadLoop loop;
    std::unique_ptr<SslContext> clientContext = verifyingClient();
    std::unique_ptr<SslContext> serverContext_ = serverContext();
    Peer client, server;
    Server listener{&loop, serverContext_.get(), &server};
    std::unique_ptr<TcpSocket> socket = std::make_unique<TcpSocket>(&loop, &client);

    Pair()
    {
        // A default that a test may replace before connecting. It captures this, so a Pair has to
        // stay where it was built.
        client.onConnect = [this](TcpSocket* s) { EXPECT_TRUE(s->startTls(*clientContext, 10.0, "localhost")); };
    }
    // This only begins the connection; the reports arrive once the loop runs. Hooks are therefore
    // set before or right after this call, but before runUntil.
    void connect() { EXPECT_TRUE(socket->connect(localhost, listener.port(), 5.0)); }
};

TEST(TlsSocket, RoundTripWithWritesQueuedDuringTheHandshake)
{
    REQUIRE_TLS_FILES();
    Pair pair;
    // 3145745 bytes: 192 full TLS records of 16384 bytes and 17 bytes more, so the transfer spans
    // many records and does not end on a record boundary.
    std::string const big = pattern(3 * 1024 * 1024 + 17);
    // The refused "never" is missing here on purpose. If any part of it had been queued, the
    // echoed stream would differ.
    std::string expected = "firstsecond" + big;
    pair.client.onConnect = [&](TcpSocket* s) {
        ASSERT_TRUE(s->startTls(*pair.clientContext, 10.0, "localhost"));
        // The session exists as soon as startTls succeeds, well before onSecured.
        EXPECT_NE(s->ssl(), nullptr);
        // Queued behind the handshake with the flag; refused without it.
        EXPECT_EQ(s->write("first", 5, true), 5u);
        EXPECT_EQ(s->write("never", 5, false), 0u);
        EXPECT_EQ(s->write("second", 6, true), 6u);
    };
    // The two short writes were queued earlier, so the large one has to come out behind them; the
    // comparison with the expected text checks that order.
    pair.client.onSecure = [&](TcpSocket* s) { EXPECT_EQ(s->write(big.data(), big.size(), true), big.size()); };
    // The server echoes; the client closes once everything came back.
    pair.server.onBytes = [](TcpSocket* s, std::string const& bytes) { s->write(bytes.data(), bytes.size(), true); };
    pair.client.onBytes = [&](TcpSocket* s, std::string const&) {
        // The sizes must meet exactly: 11 + 3145745 = 3145756 bytes. With a byte lost or added the
        // close may never come, and runUntil then reports the failure.
        if (pair.client.received.size() == expected.size()) {
            EXPECT_TRUE(s->close());
        }
    };
    pair.connect();
    ASSERT_TRUE(runUntil(pair.loop, [&] { return pair.client.ended && pair.server.ended; }));
    // No "writable" entry: output queued with the flag drains without a report, which comes only
    // after wait().
    EXPECT_EQ(pair.client.log, (std::vector<std::string>{"connected", "secured", "closed"}));
    // The end that calls close() hears "closed", the other one "lost", with the reason in
    // tlsError().
    EXPECT_EQ(pair.server.log, (std::vector<std::string>{"secured", "lost"}));
    EXPECT_EQ(pair.server.error, "connection closed by peer");
    // Compared with == inside EXPECT_TRUE, so that a failure prints a size and not megabytes of
    // text.
    EXPECT_TRUE(pair.client.received == expected) << pair.client.received.size() << " bytes came back";
    EXPECT_EQ(pair.server.received.size(), expected.size());
    EXPECT_EQ(pair.socket->state(), TcpSocket::Idle);
}

// How one side ends the session, and what both sides hear.
struct Ending {
    char const* name;
    // Called before the connection begins, to put this case's hooks in place of the defaults.
    std::function<void(Pair&)> arrange;
    std::vector<std::string> client;
    std::vector<std::string> server;
    std::string serverReceived;
};

TEST(TlsSocket, OrderlyEnds)
{
    REQUIRE_TLS_FILES();
    std::string const bulk = pattern(2 * 1024 * 1024);
    std::vector<Ending> const endings = {
        {"close() during the handshake: close_notify right after onSecured",
         [](Pair& pair) {
             pair.client.onConnect = [&pair](TcpSocket* s) {
                 ASSERT_TRUE(s->startTls(*pair.clientContext, 10.0, "localhost"));
                 // Accepted although the handshake is still running. It is put off, not carried
                 // out at once, which is why "secured" still appears in the expected log.
                 EXPECT_TRUE(s->close());
                 // After close() even a write that asks for queueing takes nothing, and the server
                 // is expected to receive an empty stream.
                 EXPECT_EQ(s->write("late", 4, true), 0u);
             };
         },
         {"connected", "secured", "closed"},
         {"secured", "lost"},
         ""},
        {"close() with queued output: the output, then close_notify",
         [&bulk](Pair& pair) {
             pair.client.onSecure = [&pair, &bulk](TcpSocket* s) {
                 EXPECT_EQ(s->write(bulk.data(), bulk.size(), true), bulk.size());
                 // Called right behind a 2 MiB write, most of which is likely still queued. The
                 // server must receive all of it before the end.
                 EXPECT_TRUE(s->close());
             };
         },
         {"connected", "secured", "closed"},
         {"secured", "lost"},
         bulk},
        {"the peer's close_notify while idle is answered, then lost",
         [](Pair& pair) { pair.server.onSecure = [](TcpSocket* s) { EXPECT_TRUE(s->close()); }; },
         {"connected", "secured", "lost"},
         {"secured", "closed"},
         ""},
        {"wait() on an idle session gives one onWritable",
         [](Pair& pair) {
             pair.client.onSecure = [](TcpSocket* s) { EXPECT_TRUE(s->wait()); };
             pair.client.onWrite = [](TcpSocket* s) { s->close(); };
         },
         {"connected", "secured", "writable", "closed"},
         {"secured", "lost"},
         ""},
    };
    for (auto const& ending : endings) {
        SCOPED_TRACE(ending.name);
        // A fresh pair for each case, so no hooks, log entries or sessions carry over.
        Pair pair;
        ending.arrange(pair);
        pair.connect();
        ASSERT_TRUE(runUntil(pair.loop, [&] { return pair.client.ended && pair.server.ended; }));
        EXPECT_EQ(pair.client.log, ending.client);
        EXPECT_EQ(pair.server.log, ending.server);
        EXPECT_TRUE(pair.server.received == ending.serverReceived) << pair.server.received.size();
    }
}

TEST(TlsSocket, HandlerMayDestroyTheSocketInsideItsReports)
{
    REQUIRE_TLS_FILES();
    for (bool inData : {false, true}) {
        SCOPED_TRACE(inData ? "in onData" : "in onSecured");
        Pair pair;
        bool destroyed = false;
        auto destroy = [&] {
            // Deletes the socket while one of its own methods is still on the call stack.
            // TcpSocket must therefore not touch its members after a handler returns without first
            // finding out whether it still exists.
            pair.socket.reset();
            destroyed = true;
        };
        if (inData) {
            // The client only gets an onData if the server speaks first, as the client itself
            // sends nothing here.
            pair.server.onSecure = [](TcpSocket* s) { s->write("bye", 3, true); };
            pair.client.onBytes = [&](TcpSocket*, std::string const&) { destroy(); };
        } else {
            pair.client.onSecure = [&](TcpSocket*) { destroy(); };
        }
        pair.connect();
        // The client's own end is not waited for: its socket is gone in the middle of a report.
        // The server noticing the lost connection shows that the descriptor was really closed.
        ASSERT_TRUE(runUntil(pair.loop, [&] { return destroyed && pair.server.ended; }));
        EXPECT_EQ(pair.server.log.back(), "lost");
    }
}

// A listener that accepts and never says a word.
TEST(TlsSocket, HandshakeThatNeverCompletesIsLostAfterTheTimeout)
{
    REQUIRE_TLS_FILES();
    ThreadLoop loop;
    Peer silent, client;
    // With a null context the accepted socket never answers the client's first handshake message.
    Server listener(&loop, nullptr, &silent);
    auto context = verifyingClient();
    TcpSocket socket(&loop, &client);
    // The 0.3 seconds are far below the 20 of runUntil, so the end must come from the handshake's
    // own timer. It is reported as "lost", not as "timeout".
    client.onConnect = [&](TcpSocket* s) { EXPECT_TRUE(s->startTls(*context, 0.3, "localhost")); };
    ASSERT_TRUE(socket.connect(localhost, listener.port(), 5.0));
    ASSERT_TRUE(runUntil(loop, [&] { return client.ended; }));
    EXPECT_EQ(client.log, (std::vector<std::string>{"connected", "lost"}));
    EXPECT_EQ(client.error, "TLS handshake timed out");
    EXPECT_EQ(socket.state(), TcpSocket::Idle);
    // The session is released with the loss, so ssl() cannot be used after the final report.
    EXPECT_EQ(socket.ssl(), nullptr);
}

TEST(TlsSocket, HandshakeMovedToAnotherLoopKeepsItsTimeout)
{
    REQUIRE_TLS_FILES();
    ThreadLoop first, second;
    Peer silent, client;
    Server listener(&first, nullptr, &silent);
    auto context = verifyingClient();
    TcpSocket socket(&first, &client);
    bool started = false;
    client.onConnect = [&](TcpSocket* s) { started = s->startTls(*context, 0.5, "localhost"); };
    ASSERT_TRUE(socket.connect(localhost, listener.port(), 5.0));
    // Both conditions are needed: the client has begun its handshake, and the server side has
    // accepted, so the connection is established at both ends before the move.
    ASSERT_TRUE(runUntil(first, [&] { return started && listener.accepted() != nullptr; }));
    // The handshake waits for the server's answer now.
    ASSERT_FALSE(runUntil(first, [] { return false; }, 0.1));
    // From here on only the second loop runs. The timeout can fire only if detach() and attach()
    // carried the handshake's timer over along with the socket.
    ASSERT_TRUE(socket.detach());
    ASSERT_TRUE(socket.attach(&second));
    ASSERT_TRUE(runUntil(second, [&] { return client.ended; }));
    EXPECT_EQ(client.log, (std::vector<std::string>{"connected", "lost"}));
    EXPECT_EQ(client.error, "TLS handshake timed out");
}

TEST(TlsSocket, StartRefusals)
{
    REQUIRE_TLS_FILES();
    ThreadLoop loop;
    auto context = verifyingClient();
    Peer client, server;
    Server listener(&loop, nullptr, &server);

    TcpSocket idle(&loop, &client);
    // A socket without a connection is refused by the check and by the start alike.
    EXPECT_FALSE(idle.startTlsChecks(*context));
    EXPECT_FALSE(idle.startTls(*context, 1.0, "localhost"));

    TcpSocket socket(&loop, &client);
    ASSERT_TRUE(socket.connect(localhost, listener.port(), 5.0));
    // The loop has not run since connect(), so the socket cannot have reported its connection yet.
    EXPECT_FALSE(socket.startTls(*context, 1.0, "localhost")) << "still connecting";
    ASSERT_TRUE(runUntil(loop, [&] { return !client.log.empty(); }));
    ASSERT_EQ(client.log, std::vector<std::string>{"connected"});

    // A name the library cannot take leaves the plain connection as it was.
    EXPECT_FALSE(socket.startTls(*context, 1.0, "b\xc3\xbc" "cher.example"));
    EXPECT_EQ(socket.ssl(), nullptr);
    // The refusal left nothing behind: the same socket would still accept a start with a usable
    // name.
    EXPECT_TRUE(socket.startTlsChecks(*context));

    // Output the kernel did not take yet: TLS would overtake it.
    std::string const flood = pattern(64 * 1024 * 1024);
    // The flag makes write() take all 64 MiB, far more than the kernel's socket buffers normally
    // hold. The loop does not run before the two checks below, so the rest is still queued then.
    ASSERT_EQ(socket.write(flood.data(), flood.size(), true), flood.size());
    EXPECT_FALSE(socket.startTlsChecks(*context));
    EXPECT_FALSE(socket.startTls(*context, 1.0, "localhost"));

    // Needs its own connection, because the flooded one would be refused for its pending output
    // and not for closing.
    TcpSocket closing(&loop, &client);
    ASSERT_TRUE(closing.connect(localhost, listener.port(), 5.0));
    // Waits on the state and not on the log: both sockets share one handler, whose log already
    // holds a "connected" entry.
    ASSERT_TRUE(runUntil(loop, [&] { return closing.state() == TcpSocket::Connected; }));
    ASSERT_TRUE(closing.close());
    EXPECT_FALSE(closing.startTls(*context, 1.0, "localhost"));
}

// Server certificates against what a verifying client asks for; openssl
// s_server on the other end.
TEST(TlsSocket, VerificationAgainstOpensslServer)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    struct Case {
        char const* name;
        // A reference into the shared TlsFiles instance, which outlives the table.
        Testing::Issued const& identity;
        char const* host;
        bool verify;
        std::string outcome; // "secured <verify result>" or "lost <reason>"
    };
    std::vector<Case> const cases = {
        {"a valid certificate for the name", files.server, "localhost", true, "secured 0"},
        {"a valid certificate for the address", files.server, "127.0.0.1", true, "secured 0"},
        {"a certificate for another name", files.other, "localhost", true,
         "lost certificate verify failed (hostname mismatch)"},
        {"a certificate for another address", files.other, "127.0.0.1", true,
         "lost certificate verify failed (IP address mismatch)"},
        {"an expired certificate", files.expired, "localhost", true,
         "lost certificate verify failed (certificate has expired)"},
        {"a certificate of an unknown CA", files.stranger, "localhost", true,
         "lost certificate verify failed (unable to get local issuer certificate)"},
        // Without verification the handshake completes and the result is
        // only recorded (X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 20).
        {"an unknown CA, not verifying", files.stranger, "localhost", false, "secured 20"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // With -rev, s_server sends back received lines reversed. Nothing is sent here; the option
        // just gives a server that needs no input of its own.
        Testing::OpensslServer server(c.identity, {"-rev"});
        ASSERT_TRUE(server.ready());
        ThreadLoop loop;
        auto context = std::make_unique<SslContext>(true);
        ASSERT_EQ(context->set_CAfile(files.ca.c_str()), 1);
        if (c.verify) context->verifyPeer(true);
        Peer client;
        std::string outcome;
        client.onConnect = [&](TcpSocket* s) { EXPECT_TRUE(s->startTls(*context, 5.0, c.host)); };
        client.onSecure = [&](TcpSocket* s) {
            Quillmere::Network::Certificate certificate(*s);
            outcome = "secured " + std::to_string(certificate.verifyResult());
            // Ties the two answers together: secure(0) must hold exactly when the verify result is
            // 0, so it is false in the case that completes with result 20.
            EXPECT_EQ(certificate.secure(0), certificate.verifyResult() == 0);
            s->close();
        };
        TcpSocket socket(&loop, &client);
        ASSERT_TRUE(socket.connect(localhost, server.port(), 5.0));
        ASSERT_TRUE(runUntil(loop, [&] { return client.ended; }));
        // Overrides a "secured" text noted earlier if the session was lost after all. Any other
        // end without onSecured leaves the outcome empty, which matches no case.
        if (client.log.back() == "lost") outcome = "lost " + client.error;
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Our server against openssl s_client: it verifies us and reads our answer.
TEST(TlsSocket, ServerModeAgainstOpensslClient)
{
    REQUIRE_TLS_FILES();
    ThreadLoop loop;
    auto context = serverContext();
    Peer server;
    Server listener(&loop, context.get(), &server);
    std::string servername;
    server.onSecure = [&](TcpSocket* s) {
        // Type 0 is the host name. It is read inside the report, while the session surely exists,
        // and is null if the client sent no name, which must not reach a std::string.
        char const* name = Quillmere::OpenSSL::SSL_get_servername(s->ssl(), 0);
        servername = name != nullptr ? name : "(none)";
    };
    server.onBytes = [&](TcpSocket* s, std::string const&) {
        // The line may arrive in several pieces, so the total is searched, and nothing is answered
        // before the newline.
        if (server.received.find('\n') == std::string::npos) return;
        std::string answer = "pong:" + server.received;
        s->write(answer.data(), answer.size(), true);
        // Directly after the write: close() sends the queued answer first, so s_client can print
        // all of it.
        s->close();
    };
    // With -verify_return_error a bad certificate ends the client's handshake instead of only
    // being noted, so "secured" on our side also says that it accepted us. The option -ign_eof
    // keeps it reading until the server closes.
    Testing::Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port()),
                           "-CAfile", TlsFiles::instance().ca, "-verify_return_error", "-servername", "localhost",
                           "-verify_hostname", "localhost", "-quiet", "-ign_eof"});
    client.write("ping\n");
    ASSERT_TRUE(runUntil(loop, [&] { return server.ended; }));
    EXPECT_EQ(server.log, (std::vector<std::string>{"secured", "closed"}));
    EXPECT_EQ(servername, "localhost");
    // Our side gets "ping\n" and answers "pong:" plus the same line; -quiet keeps session details
    // out of the output, so the text can be compared as a whole.
    EXPECT_EQ(client.finish(10.0), "pong:ping\n");
}

// TLSA records of an answer: DANE-EE (3) on the SHA-256 (1) of the server's
// public key (1), computed by the openssl command, and a PKIX-EE (1) record
// that is never handed to the library.
Quillmere::Dns::TlsaRecords tlsa(std::vector<std::vector<unsigned char>> const& datas)
{
    // The count fills only the low byte of its field, so the helper serves up to 255 records.
    auto count = static_cast<unsigned char>(datas.size());
    // The 12-byte DNS header: id 0, flags 0x8180 for a successful recursive response, no question,
    // the number of answers, and two empty sections.
    std::vector<unsigned char> message = {0, 0, 0x81, 0x80, 0, 0, 0, count, 0, 0, 0, 0};
    for (auto const& data : datas) {
        // One resource record: the root name as a single 0, type 52 (TLSA), class 1 (IN), a TTL of
        // 60 and the length. The data below is 3 + 32 = 35 bytes; the length's high byte is fixed
        // at 0, so data must stay below 256 bytes.
        std::vector<unsigned char> record = {0, 0, 52, 0, 1, 0, 0, 0, 60, 0, static_cast<unsigned char>(data.size())};
        record.insert(record.end(), data.begin(), data.end());
        message.insert(message.end(), record.begin(), record.end());
    }
    DNS::Response response(message.data(), message.size());
    Quillmere::Dns::TlsaRecords records;
    // The answer is handed in directly, as if a lookup had delivered it, so no name server is
    // needed.
    records.onReceived(nullptr, response);
    return records;
}

TEST(TlsSocket, DaneAgainstTlsaRecords)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    ASSERT_TRUE(Quillmere::OpenSSL::supportsDane());
    Testing::Folder folder;
    // Writes the public key in DER form, the structure that selector 1 of a TLSA record refers to.
    // Hashing the whole certificate would give a different value.
    auto der = Testing::runProgram({"openssl", "pkey", "-in", files.server.key, "-pubout", "-outform", "DER", "-out",
                                    folder.path("spki.der")});
    ASSERT_EQ(der.status, 0) << der.errors;
    auto digest = Testing::runProgram({"openssl", "dgst", "-sha256", "-binary", folder.path("spki.der")});
    ASSERT_EQ(digest.status, 0) << digest.errors;
    // A SHA-256 digest is 32 raw bytes. Hexadecimal text, without -binary, would be longer and
    // useless as record data.
    ASSERT_EQ(digest.output.size(), 32u);
    std::vector<unsigned char> hash(digest.output.begin(), digest.output.end());

    struct Case {
        char const* name;
        std::vector<std::vector<unsigned char>> records;
        char const* outcome;
    };
    auto record = [&](unsigned char usage, bool right) {
        std::vector<unsigned char> data = {usage, 1, 1};
        data.insert(data.end(), hash.begin(), hash.end());
        // Flips the lowest bit of the last hash byte: the record keeps a valid form and length,
        // and only the comparison with the key can fail.
        if (!right) data.back() ^= 1;
        return data;
    };
    std::vector<Case> const cases = {
        {"a matching DANE-EE record", {record(3, true)}, "secured"},
        {"a DANE-EE record of another key", {record(3, false)}, "lost"},
        // PKIX records are left out: nothing is checked in the handshake.
        {"a PKIX-EE record only", {record(1, false)}, "secured"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::OpensslServer server(files.server, {"-rev"});
        ASSERT_TRUE(server.ready());
        ThreadLoop loop;
        // No CA file is loaded here, so in the matching case the trust comes from the TLSA record
        // alone.
        SslContext context(SslContext::daneClient);
        auto records = tlsa(c.records);
        // Makes sure that all records were parsed, the PKIX-EE one included. Otherwise its case
        // could pass merely because the list was empty.
        ASSERT_EQ(records.size(), c.records.size());
        Peer client;
        client.onConnect = [&](TcpSocket* s) {
            // Neither name is the "localhost" used for this certificate elsewhere. With DANE-EE
            // the key match decides, and the names in the certificate do not.
            EXPECT_TRUE(s->startTls(context, 5.0, records, "other.name.test", "glimmerant.test"));
        };
        client.onSecure = [](TcpSocket* s) { s->close(); };
        TcpSocket socket(&loop, &client);
        ASSERT_TRUE(socket.connect(localhost, server.port(), 5.0));
        ASSERT_TRUE(runUntil(loop, [&] { return client.ended; }));
        // Entry 0 is "connected", so entry 1 tells how the handshake went. After "secured" the
        // close adds one more entry, which is not compared.
        EXPECT_EQ(client.log[1], c.outcome) << client.error;
    }
}

TEST(TlsSocket, ProcessWideClientContextVerifiesByDefault)
{
    REQUIRE_TLS_FILES();
    // The test CA is not in the system's trust store: the default context
    // refuses the server that our own verifying context accepts above.
    Testing::OpensslServer server(TlsFiles::instance().server, {"-rev"});
    ASSERT_TRUE(server.ready());
    ThreadLoop loop;
    Peer client;
    TcpSocket socket(&loop, &client);
    client.onConnect = [](TcpSocket* s) {
        EXPECT_TRUE(s->tlsStartable());
        // This overload takes no context and so uses the process-wide one, whose defaults are
        // under test.
        EXPECT_TRUE(s->startTls(5.0, "localhost"));
    };
    ASSERT_TRUE(socket.connect(localhost, server.port(), 5.0));
    ASSERT_TRUE(runUntil(loop, [&] { return client.ended; }));
    // No "secured" in between: the refusal happens within the handshake, so a handler never gets
    // to send data to such a server.
    EXPECT_EQ(client.log, (std::vector<std::string>{"connected", "lost"}));
    EXPECT_EQ(client.error, "certificate verify failed (unable to get local issuer certificate)");
}

} // namespace
