// HTTPS downloads against openssl s_server (-WWW) on 127.0.0.1 with
// certificates of a test CA made at test time: a valid certificate for the
// name and for the address, a wrong name, an expired certificate, an
// unknown CA; a server that closes during the handshake or never answers
// it; an HTTPS request through an HTTP CONNECT proxy (tinyproxy).

#include "peers.h"

#include "browse/connector.h"
#include "browse/httpsconnection.h"
#include "browse/proxy.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "event/watchable.h"
#include "support/tlsfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using Quillmere::Browse::Connection;
using Quillmere::Browse::Connector;
using Quillmere::Browse::Operation;
using Quillmere::Browse::Proxy;
using Quillmere::Dns::Hostname;
using Quillmere::Event::ThreadLoop;
using Testing::Recorder;
using Testing::Request;
using Testing::TlsFiles;

namespace {

#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

std::string const content = "hello over tls\n";

// A folder with the one file the servers serve.
struct Site {
    Testing::Folder folder;
    Site() { std::ofstream(folder.path("hello.txt")) << content; }
};

// The log of one download of /hello.txt, with the connection's answers to
// secure(true) and secure(false) when the header came ("secure 1 1").
struct Outcome {
    std::vector<std::string> log;
    std::string body;
    std::string cause; // of a failure
};

Outcome download(ThreadLoop& loop, Connector& connector, char const* host, DNS::Ip const& address, uint16_t port)
{
    Hostname name(host, false);
    Recorder recorder({Request{"GET", "/hello.txt"}});
    recorder.hook = [&](Connection* connection, std::string const& word) {
        if (word == "header") {
            recorder.log.push_back(std::string("secure ") + (connection->secure(true) ? "1 " : "0 ") +
                                   (connection->secure(false) ? "1" : "0"));
        }
        return false;
    };
    Operation* operation = connector.connect(name, address, port, true, &recorder);
    EXPECT_NE(operation, nullptr);
    auto ended = [&] {
        if (recorder.log.empty()) return false;
        std::string const& last = recorder.log.back();
        return last == "completed" || last == "expired" || last == "closed" || last == "lost" ||
               last.rfind("failed", 0) == 0 || last.rfind("error", 0) == 0;
    };
    EXPECT_TRUE(Testing::runUntil(loop, ended, 20.0)) << "the download did not end";
    // Let the connection finish going away.
    Testing::runUntil(loop, [&] { return connector.connections() == 0; }, 5.0);
    return {recorder.log, recorder.body, recorder.cause};
}

TEST(Https, CertificatesAgainstOpensslServer)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    Site site;
    using Log = std::vector<std::string>;
    struct Case {
        char const* name;
        Testing::Issued const& identity;
        char const* host;
        Log log;
        std::string cause;
    };
    Log const completes = {"connected", "available", "header 200", "secure 1 1", "completed"};
    // The text callers know; the library's reason goes with the cause.
    Log const fails = {"connected", "failed Failed during ssl handshake"};
    std::string const unverified = "Failed during ssl handshake: certificate verify failed ";
    std::vector<Case> const cases = {
        {"valid for the name", files.server, "localhost", completes, ""},
        // Verified, but a certificate never names an address: level 2.
        {"valid for the address", files.server, "127.0.0.1",
         {"connected", "available", "header 200", "secure 0 1", "completed"}, ""},
        {"another name", files.other, "localhost", fails, unverified + "(hostname mismatch)"},
        {"expired", files.expired, "localhost", fails, unverified + "(certificate has expired)"},
        {"unknown CA", files.stranger, "localhost", fails, unverified + "(unable to get local issuer certificate)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::OpensslServer server(c.identity, {"-WWW"}, site.folder.path());
        ASSERT_TRUE(server.ready());
        ThreadLoop loop;
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        ASSERT_EQ(connector.context().set_CAfile(files.ca.c_str()), 1);
        Outcome outcome = download(loop, connector, c.host, DNS::Ip("127.0.0.1"), server.port());
        EXPECT_EQ(outcome.log, c.log);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.body, c.log.back() == "completed" ? content : "");
    }
}

// The system's trust store alone does not know the test CA.
TEST(Https, UntrustedWithoutTheTestCa)
{
    REQUIRE_TLS_FILES();
    Site site;
    Testing::OpensslServer server(TlsFiles::instance().server, {"-WWW"}, site.folder.path());
    ASSERT_TRUE(server.ready());
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), server.port());
    ASSERT_EQ(outcome.log.size(), 2u);
    EXPECT_EQ(outcome.log[1], "failed Failed during ssl handshake");
    EXPECT_EQ(outcome.cause,
              "Failed during ssl handshake: certificate verify failed (unable to get local issuer certificate)");
}

TEST(Https, HandshakesThatFail)
{
    REQUIRE_TLS_FILES();
    {
        SCOPED_TRACE("the server closes during the handshake");
        ThreadLoop loop;
        Testing::ScriptedPeer peer(&loop, {}, true);
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), peer.port());
        ASSERT_EQ(outcome.log.size(), 2u);
        EXPECT_EQ(outcome.log[0], "connected");
        EXPECT_EQ(outcome.log[1], "failed Failed during ssl handshake");
        EXPECT_EQ(outcome.cause.rfind("Failed during ssl handshake", 0), 0u) << outcome.cause;
    }
    {
        SCOPED_TRACE("the server never answers the handshake");
        ThreadLoop loop;
        Testing::ScriptedPeer peer(&loop, {{1u << 30, ""}}, false);
        Connector connector(&loop, DNS::Ip("0.0.0.0"));
        connector.timeout(1.0);
        Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), peer.port());
        // The connection's own time-out and the TLS wait end together;
        // either one reports it. On a busy machine the time may even run out
        // before the connect is reported; what matters is that it ends.
        ASSERT_FALSE(outcome.log.empty());
        ASSERT_LE(outcome.log.size(), 2u);
        if (outcome.log.size() == 2) {
            EXPECT_EQ(outcome.log[0], "connected");
        }
        EXPECT_TRUE(outcome.log.back() == "expired" || outcome.log.back() == "failed Failed during ssl handshake")
            << outcome.log.back();
        if (outcome.log.back() != "expired") {
            EXPECT_EQ(outcome.cause, "Failed during ssl handshake: TLS handshake timed out");
        }
    }
}

TEST(Https, ThroughAnHttpConnectProxy)
{
    REQUIRE_TLS_FILES();
    Site site;
    Testing::OpensslServer server(TlsFiles::instance().server, {"-WWW"}, site.folder.path());
    ASSERT_TRUE(server.ready());
    Testing::Tinyproxy proxy(server.port());
    ASSERT_TRUE(proxy.ready());
    ThreadLoop loop;
    Connector connector(&loop, DNS::Ip("0.0.0.0"));
    ASSERT_EQ(connector.context().set_CAfile(TlsFiles::instance().ca.c_str()), 1);
    ASSERT_TRUE(connector.proxy(Proxy(("http://127.0.0.1:" + std::to_string(proxy.port())).c_str())));
    // The CONNECT exchange goes in clear to the proxy, then TLS with the
    // target's name.
    Outcome outcome = download(loop, connector, "localhost", DNS::Ip("127.0.0.1"), server.port());
    EXPECT_EQ(outcome.log,
              (std::vector<std::string>{"connected", "available", "header 200", "secure 1 1", "completed"}));
    EXPECT_EQ(outcome.body, content);
}

} // namespace
