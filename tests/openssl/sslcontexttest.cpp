// TLS contexts and connections: the set-up of each kind of context, the
// identity files of a server context and their failures, protocol ranges,
// the server name a client sends (and does not send), DANE connections.
// Certificates come from a test CA made with the openssl command.

#include "support/tlsfixture.h"

#include "dns/tlsarecord.h"
#include "dnslib/message.h"
#include "openssl/connection.h"
#include "openssl/openssl.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Quillmere::OpenSSL;
using Testing::TlsFiles;

namespace {

// ASSERT_TRUE returns from the enclosing function, so this works only directly in a test body or
// another void function. Use it before touching the files, since their paths mean nothing when
// making them failed.
#define REQUIRE_TLS_FILES()                                                                                            \
    ASSERT_TRUE(TlsFiles::instance().error.empty()) << TlsFiles::instance().error

// Turns the outcome of a call into text that can be compared: the what() of a std::exception, or
// "no exception" when the call returns. Whatever the callable constructs is destroyed before this
// returns.
template <typename Make>
std::string failureOf(Make&& make)
{
    try {
        make();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "no exception";
}

// SSL_CTX_set_options adds bits and returns the resulting set, so adding 0 reads the options
// without changing them.
long optionsOf(SslContext const& context)
{
    return SSL_CTX_set_options(context.context(), 0);
}

// Like the options, the mode control adds bits and returns the whole mask; 0 makes it a plain
// read.
long modeOf(SslContext const& context)
{
    return SSL_CTX_ctrl(context.context(), SSL_CTRL_MODE, 0, nullptr);
}

// Both ends of a socket pair, each with a Connection, handshaking on two
// threads; the server records the name the client sent.
struct Handshake {
    int fds[2] = {-1, -1};
    std::unique_ptr<Connection> client, server;
    // Keeps this value when the server saw no name, so the tests can tell "not sent" from any name
    // that was sent.
    std::string servername = "(none)";
    // Each flag is written by one thread only, and both are read after the join in run().
    bool clientDone = false, serverDone = false;

    // A null name is allowed and means that the client is given no name. The checks are EXPECT
    // because the ASSERT macros return a value-less result and cannot be used in a constructor.
    Handshake(SslContext const& clientContext, SslContext const& serverContext, char const* name)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = std::make_unique<Connection>(clientContext, fds[0], name);
        server = std::make_unique<Connection>(serverContext, fds[1], nullptr);
    }

    void run()
    {
        // The sockets block and each end waits for the other's messages, so the server needs a
        // thread of its own; on one thread the first handshake call would never return.
        std::thread other([this] {
            serverDone = SSL_do_handshake(server->ssl()) == 1;
            // Asked for even after a failed handshake, because the client's first message may
            // already have brought the name.
            if (char const* name = SSL_get_servername(server->ssl(), 0)) servername = name;
            // Shutting the socket down wakes a peer that is still blocked reading from it;
            // otherwise the other handshake, and with it the join, could hang.
            if (!serverDone) shutdown(fds[1], SHUT_RDWR);
        });
        clientDone = SSL_do_handshake(client->ssl()) == 1;
        if (!clientDone) shutdown(fds[0], SHUT_RDWR);
        // The join also orders the memory accesses: serverDone and servername may be read only
        // after it.
        other.join();
        // OpenSSL's error queue belongs to a thread, so this drops what the client end left on the
        // calling thread.
        ERR_clear_error();
    }

    // The connections go first, while their descriptors are still open. They do not close the
    // sockets, so that is done here.
    ~Handshake()
    {
        client.reset();
        server.reset();
        close(fds[0]);
        close(fds[1]);
    }
};

// Callers check REQUIRE_TLS_FILES first, as the paths come from the shared fixture.
std::unique_ptr<SslContext> serverContext()
{
    auto const& files = TlsFiles::instance();
    return std::make_unique<SslContext>(files.server.certificate.c_str(), files.server.key.c_str());
}

TEST(SslContext, KindsOfContext)
{
    SslContext client(true);
    SslContext server(false);
    SslContext dane(SslContext::daneClient);
    SslContext range(0x0303, 0x0304);
    EXPECT_TRUE(client.isClient());
    EXPECT_FALSE(server.isClient());
    EXPECT_TRUE(dane.isClient());
    EXPECT_FALSE(range.isClient());
    // The range context is left out of this loop; only its write-buffer mode is checked, below.
    for (SslContext const* context : {&client, &server, &dane}) {
        EXPECT_NE(optionsOf(*context) & SSL_OP_NO_SSLv3, 0);
        EXPECT_NE(modeOf(*context) & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, 0);
        EXPECT_FALSE(context->verifying());
    }
    EXPECT_NE(modeOf(range) & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, 0);

    // DANE is enabled on the DANE context only: a connection of a plain
    // client context refuses it.
    int fds[2];
    // No handshake runs here. The pair only supplies a real descriptor, which both connections
    // below use in turn.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Quillmere::Dns::TlsaRecords none;
    EXPECT_NO_THROW(Connection(dane, fds[0], none, "localhost", "localhost"));
    EXPECT_NE(failureOf([&] { Connection(client, fds[0], none, "localhost", "localhost"); }), "no exception");
    // The socket is not the connection's: it stays open.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
    ERR_clear_error();
}

TEST(SslContext, ProtocolRanges)
{
    EXPECT_EQ(failureOf([] { SslContext(0x0303, 0x0304); }), "no exception");
    // Each call has one bad bound and one good one, so the text shows which bound was refused.
    EXPECT_EQ(failureOf([] { SslContext(0x7777, 0x0304); }), "invalid min version for context");
    EXPECT_EQ(failureOf([] { SslContext(0x0303, 0x7777); }), "invalid max version for context");
}

TEST(SslContext, ServerIdentityFiles)
{
    REQUIRE_TLS_FILES();
    auto const& files = TlsFiles::instance();
    SslContext good(files.server.certificate.c_str(), files.server.key.c_str());
    EXPECT_TRUE(good.check_private_key());
    EXPECT_FALSE(good.isClient());
    EXPECT_FALSE(SslContext(false).check_private_key()) << "no key loaded";

    struct Case {
        char const* name;
        std::string chain, key;
        // Only the start is fixed, since OpenSSL's own reason follows it and its wording can
        // differ between library versions.
        std::string failure; // the start of the text
    };
    // The third case has a valid key that does not belong to the chain. It is expected to fail
    // with the same text as an unreadable key, so the mismatch has to surface while the key is
    // loaded.
    std::vector<Case> const cases = {
        {"missing chain", "/nonexistent/chain.pem", files.server.key,
         "failed to load certificate chain /nonexistent/chain.pem: "},
        {"a key file that is no key", files.server.certificate, files.server.certificate,
         "failed to load private key " + files.server.certificate + ": "},
        {"the key of another certificate", files.server.certificate, files.other.key,
         "failed to load private key " + files.other.key + ": "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure = failureOf([&] { SslContext(c.chain.c_str(), c.key.c_str()); });
        // substr stops at the end of a shorter text, so a message that is too short fails the
        // comparison instead of throwing.
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        EXPECT_GT(failure.size(), c.failure.size()) << "a reason follows";
    }
}

TEST(SslContext, SettersReportTheLibrarysAnswer)
{
    // The setters pass on 1 or 0 and do not throw, so a caller has to look at the result.
    SslContext context(true);
    EXPECT_EQ(context.set_cipher_list("ECDHE-ECDSA-AES128-GCM-SHA256"), 1);
    EXPECT_EQ(context.set_cipher_list("NO-SUCH-CIPHER"), 0);
    EXPECT_EQ(context.set_ciphersuites("TLS_AES_128_GCM_SHA256"), 1);
    EXPECT_EQ(context.set_ciphersuites("NO_SUCH_SUITE"), 0);
    EXPECT_EQ(context.set_CAfile("/nonexistent/ca.pem"), 0);
    // OpenSSL looks up certificates in a directory on demand, so success here says nothing about
    // what the directory holds.
    EXPECT_EQ(context.set_CAdir("/etc/ssl/certs"), 1);
    EXPECT_EQ(context.set_security_level(2), 1);
    ERR_clear_error();
}

TEST(SslConnection, ServerNameAndHostCheck)
{
    REQUIRE_TLS_FILES();
    // One server context serves all cases; each Handshake makes a fresh connection from it.
    auto server = serverContext();
    SslContext plain(true);
    SslContext verifying(true);
    ASSERT_EQ(verifying.set_CAfile(TlsFiles::instance().ca.c_str()), 1);
    verifying.verifyPeer(true);
    struct Case {
        char const* name;
        // A reference, so the contexts must outlive the table, and line-up by address can tell
        // later which one a case uses.
        SslContext const& context;
        char const* host;
        bool completes;
        // Null where the handshake is to fail: what the server saw is then not checked.
        char const* servername;
    };
    std::vector<Case> const cases = {
        {"a name is sent", plain, "localhost", true, "localhost"},
        {"no name, nothing sent", plain, nullptr, true, "(none)"},
        {"an address is never sent as a name", plain, "127.0.0.1", true, "(none)"},
        {"verified name", verifying, "localhost", true, "localhost"},
        {"verified address", verifying, "::1", true, "(none)"},
        {"wrong name fails the handshake", verifying, "other.test", false, nullptr},
        {"wrong address fails the handshake", verifying, "192.0.2.1", false, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake handshake(c.context, *server, c.host);
        // Compares addresses: verification is expected exactly for the cases that use the
        // verifying context.
        EXPECT_EQ(handshake.client->verifying(), &c.context == &verifying);
        handshake.run();
        EXPECT_EQ(handshake.clientDone, c.completes);
        if (c.servername != nullptr) {
            EXPECT_EQ(handshake.servername, c.servername);
        }
    }
}

TEST(SslConnection, RefusedNamesAndServerSide)
{
    REQUIRE_TLS_FILES();
    auto server = serverContext();
    SslContext client(true);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A UTF-8 name is refused, so callers convert to punycode first. The literal is split so that
    // the hex escape does not swallow the "c".
    EXPECT_EQ(failureOf([&] { Connection(client, fds[0], "b\xc3\xbc" "cher.example"); }),
              "host name not in ASCII form");
    // A server end takes no name and the accept state.
    Connection end(*server, fds[1], "ignored.example");
    // No handshake has run, so a name here could only have come from the constructor argument.
    EXPECT_EQ(SSL_get_servername(end.ssl(), 0), nullptr);
    EXPECT_FALSE(end.verifying());
    close(fds[0]);
    close(fds[1]);
}

// TLSA records read from an answer built here: usage, selector, matching
// type and data per record.
Quillmere::Dns::TlsaRecords tlsa(std::vector<std::vector<unsigned char>> const& datas)
{
    // The count and each data length are written as a single low byte, so both must stay below
    // 256.
    auto count = static_cast<unsigned char>(datas.size());
    // A 12-byte DNS header: id 0, flags 0x8180 (a response without error), no questions, then the
    // answer count and two empty sections.
    std::vector<unsigned char> message = {0, 0, 0x81, 0x80, 0, 0, 0, count, 0, 0, 0, 0};
    for (auto const& data : datas) {
        // One answer record: root name (0), type 52 (TLSA), class 1 (IN), a TTL of 60 and the data
        // length. A record with a 32-byte digest has 3 + 32 = 35 bytes of data.
        message.insert(message.end(), {0, 0, 52, 0, 1, 0, 0, 0, 60, 0, static_cast<unsigned char>(data.size())});
        message.insert(message.end(), data.begin(), data.end());
    }
    DNS::Response response(message.data(), message.size());
    Quillmere::Dns::TlsaRecords records;
    // Feeds the answer in by hand, as no query was made.
    records.onReceived(nullptr, response);
    return records;
}

TEST(SslConnection, DaneRecordsDecideTheVerifyMode)
{
    SslContext dane(SslContext::daneClient);
    // 32 bytes is the length of a SHA-256 digest. The content does not matter, because no
    // handshake compares it with a certificate.
    std::vector<unsigned char> digest(32, 0xab);
    auto with = [&](unsigned char usage) {
        std::vector<unsigned char> data = {usage, 1, 1};
        data.insert(data.end(), digest.begin(), digest.end());
        return data;
    };
    struct Case {
        char const* name;
        std::vector<std::vector<unsigned char>> records;
        // True when at least one usable record has usage 2 or 3. Usages 0 and 1 do not count, but
        // do not spoil the others either: {1, 3} is accepted.
        bool accepted;
    };
    std::vector<Case> const cases = {
        {"no records", {}, false},
        {"PKIX-TA and PKIX-EE only", {with(0), with(1)}, false},
        {"one DANE-EE record", {with(1), with(3)}, true},
        {"one DANE-TA record", {with(2)}, true},
        // A digest of the wrong length is unusable to the library: skipped.
        {"an unusable DANE-EE record", {{3, 1, 1, 0xab}}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto records = tlsa(c.records);
        // Every record must survive parsing, even the one with the short digest, so that a refusal
        // below is the connection's decision and not the parser's.
        ASSERT_EQ(records.size(), c.records.size());
        Connection connection(dane, fds[0], records, "mx.example", "example");
        EXPECT_EQ(connection.tlsaAccepted(), c.accepted);
        // Peer verification is on only if a record was taken; with none, the connection does not
        // verify.
        EXPECT_EQ(connection.verifying(), c.accepted);
        close(fds[0]);
        close(fds[1]);
    }
    ERR_clear_error();
}

} // namespace
