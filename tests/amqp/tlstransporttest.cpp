// The TLS states against a scripted TLS server on a loopback port: what
// reaches the server, how the peer's ways of ending are reported, handlers
// that refuse the connection or destroy it, and certificate checks.

#include "broker.h"
#include "tlspeer.h"

#include "openssl/openssl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sys/socket.h>
#include <unistd.h>

using namespace AmqpTest;
namespace OpenSSL = Quillmere::OpenSSL;

namespace {

// The protocol header that opens every AMQP 0-9-1 connection.
const std::string protocolHeader("AMQP\0\0\x09\x01", 8);

class TlsTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enableTls();
        ASSERT_TRUE(files().error.empty()) << files().error;
    }
    static const Testing::TlsFiles& files() { return Testing::TlsFiles::instance(); }
    static std::string trusted() { return "?cacertfile=" + files().ca; }
};

// The same text in lower case with '_' as blanks.
std::string normalized(std::string text)
{
    for (char& c : text) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(TlsTransportTest, PeerEndings)
{
    // The server reads the protocol header (queued before the handshake and
    // written first after it), then ends as the case says.
    struct Case {
        const char* what;
        std::function<void(ssl_st*, int, std::string&)> end;
        std::string error; // what the handler hears (a part of it, normalized)
        std::string notes; // what the server saw
    };
    const std::vector<Case> cases = {
        // A clean close is an end of the connection, not a TLS failure; our
        // own close alert answers it.
        {"close alert",
         [](ssl_st* ssl, int, std::string& notes) {
             notes += OpenSSL::SSL_shutdown(ssl) == 0 ? "sent|" : "not sent|";
             notes += OpenSSL::SSL_shutdown(ssl) == 1 ? "answered" : "not answered";
         },
         "connection closed by peer", "sent|answered"},
        // Without a close alert the stream may have been cut short.
        {"end without alert", [](ssl_st*, int fd, std::string&) { shutdown(fd, SHUT_RDWR); },
         "unexpected eof while reading", ""},
        // Closed with a zero linger time by the server afterwards: a reset.
        {"reset",
         [](ssl_st*, int fd, std::string&) {
             linger option{1, 0};
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
         },
         "connection reset by peer", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TlsPeer peer(files().server, [&](ssl_st* ssl, int fd, std::string& notes) {
            if (TlsPeer::read(ssl, 8) != protocolHeader) notes += "no header|";
            test.end(ssl, fd, notes);
        });
        Loop loop;
        Recorder handler(loop.get());
        AMQP::TcpConnection connection(&handler, AMQP::Address(peer.address("localhost", trusted())));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(peer.finish(), test.notes);
        ASSERT_EQ(handler.events.size(), 4u) << ::testing::PrintToString(handler.events);
        EXPECT_EQ(handler.events[0], "connected");
        EXPECT_EQ(handler.events[1].rfind("error:", 0), 0u);
        EXPECT_NE(normalized(handler.events[1]).find(test.error), std::string::npos) << handler.events[1];
        EXPECT_EQ(handler.events[2], "lost");
        EXPECT_EQ(handler.events[3], "detached");
        EXPECT_TRUE(connection.closed());
    }
}

TEST_F(TlsTransportTest, AcceptsPeerNamedAsAskedFor)
{
    // The certificate names localhost, 127.0.0.1 and ::1.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TlsPeer peer(files().server, [](ssl_st* ssl, int, std::string& notes) {
            notes = TlsPeer::read(ssl, 8) == protocolHeader ? "header" : "no header";
            OpenSSL::SSL_shutdown(ssl);
        });
        Loop loop;
        Recorder handler(loop.get());
        AMQP::TcpConnection connection(&handler, AMQP::Address(peer.address(host, trusted())));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(peer.finish(), "header");
        EXPECT_EQ(handler.events,
                  (std::vector<std::string>{"connected", "error:connection closed by peer", "lost", "detached"}));
    }
}

TEST_F(TlsTransportTest, RefusesCertificatesThatDoNotFit)
{
    struct Case {
        const char* what;
        Testing::Issued identity;
        std::string options;
        std::string reason; // as `openssl verify` words it
    };
    const std::vector<Case> cases = {
        {"another name", files().other, trusted(), "hostname mismatch"},
        {"expired", files().expired, trusted(), "certificate has expired"},
        {"unknown issuer", files().stranger, trusted(), "unable to get local issuer certificate"},
        {"test CA not trusted", files().server, "", "unable to get local issuer certificate"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TlsPeer peer(test.identity, [](ssl_st*, int, std::string& notes) { notes = "handshake completed"; });
        Loop loop;
        Recorder handler(loop.get());
        AMQP::TcpConnection connection(&handler, AMQP::Address(peer.address("localhost", test.options)));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(peer.finish(), "handshake failed");
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected",
                                                            "error:TLS certificate verification failed: " + test.reason,
                                                            "lost", "detached"}));
    }
}

TEST_F(TlsTransportTest, HandlerRefusals)
{
    // onSecuring refuses before any TLS byte is sent; onSecured refuses an
    // established session, which still ends with our close alert and never
    // carries a byte of AMQP.
    struct Case {
        const char* what;
        bool securing;
        bool secured;
        std::string error;
        std::string notes;
    };
    const std::vector<Case> cases = {
        {"onSecuring", false, true, "failed to initialize SSL structure in user space", "handshake failed"},
        {"onSecured", true, false, "TLS connection has been rejected", "close alert"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TlsPeer peer(files().server,
                     [](ssl_st* ssl, int, std::string& notes) { notes = TlsPeer::nextEvent(ssl); });
        Loop loop;
        Recorder handler(loop.get());
        handler.securing = [&](AMQP::TcpConnection*, AMQP::SSL* ssl) { return ssl != nullptr && test.securing; };
        handler.secured = [&](AMQP::TcpConnection*, const AMQP::SSL* ssl) { return ssl != nullptr && test.secured; };
        AMQP::TcpConnection connection(&handler, AMQP::Address(peer.address("localhost", trusted())));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(peer.finish(), test.notes);
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "error:" + test.error, "lost", "detached"}));
    }
}

TEST_F(TlsTransportTest, DestroyedInsideTlsCallbacks)
{
    for (bool inSecuring : {true, false}) {
        SCOPED_TRACE(inSecuring ? "onSecuring" : "onSecured");
        TlsPeer peer(files().server, [](ssl_st* ssl, int, std::string& notes) { notes = TlsPeer::nextEvent(ssl); });
        Loop loop;
        Recorder handler(loop.get());
        auto connection =
            std::make_unique<AMQP::TcpConnection>(&handler, AMQP::Address(peer.address("localhost", trusted())));
        auto destroy = [&] {
            connection.reset();
            return true;
        };
        if (inSecuring) handler.securing = [&](AMQP::TcpConnection*, AMQP::SSL*) { return destroy(); };
        else handler.secured = [&](AMQP::TcpConnection*, const AMQP::SSL*) { return destroy(); };
        // Nothing of the connection stays watched, and nothing is reported after it is gone.
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected"}));
        EXPECT_EQ(peer.finish(), inSecuring ? "handshake failed" : "end of stream");
    }
}

} // namespace
