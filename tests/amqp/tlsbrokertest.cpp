// AMQP over TLS against the local broker's TLS listener (127.0.0.1:5671,
// certificate for "localhost" from the CA that scripts/broker makes), and
// the certificate checks against TLS peers of the test's own.

#include "broker.h"
#include "helpers.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/tcpchannel.h"
#include "support/tlsfixture.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace AmqpTest;

namespace {

class TlsBrokerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enableTls();
        ASSERT_EQ(access(brokerCaFile().c_str(), R_OK), 0) << brokerCaFile() << " is missing (run scripts/broker)";
    }
};

// A body of `size` bytes in which every position differs from its neighbours.
std::string body(size_t size)
{
    std::string result(size, '\0');
    for (size_t i = 0; i < size; ++i) result[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return result;
}

TEST_F(TlsBrokerTest, PublishesAndConsumesThenClosesCleanly)
{
    // Bodies below, at and far above the negotiated frame size (131072):
    // large ones arrive as several frames, each read whole through TLS.
    const std::vector<size_t> sizes = {0, 1, 4096, 131072, 1 << 20};
    Loop loop;
    Recorder handler(loop.get());
    bool secured = false;
    handler.secured = [&](AMQP::TcpConnection*, const AMQP::SSL* ssl) {
        secured = ssl != nullptr;
        return true;
    };
    AMQP::TcpConnection connection(&handler, AMQP::Address(tlsBrokerAddress()));
    AMQP::TcpChannel channel(&connection);
    std::vector<std::string> errors;
    std::map<std::string, std::string> received;
    channel.onError([&](const char* message) { errors.push_back(message); });
    auto& declared = channel.declareQueue("", AMQP::exclusive, AMQP::Table());
    declared.onSuccess([&](const std::string& queue, uint32_t, uint32_t) {
        channel.consume(queue, "", AMQP::noack, AMQP::Table())
            .onSuccess([&, queue](const std::string&) {
                for (size_t size : sizes) {
                    std::string text = body(size);
                    AMQP::Envelope envelope(text.data(), text.size());
                    envelope.setCorrelationID(std::to_string(size));
                    channel.publish("", queue, envelope);
                }
            })
            .onReceived([&](const AMQP::Message& message, uint64_t, bool) {
                received[message.correlationID()] = std::string(message.body(), message.bodySize());
                if (received.size() == sizes.size()) connection.close();
            });
    });

    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(secured);
    // The TLS close after the AMQP close is no error.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "ready", "closed", "lost", "detached"}));
    ASSERT_EQ(received.size(), sizes.size());
    for (size_t size : sizes) EXPECT_TRUE(received[std::to_string(size)] == body(size)) << "body of " << size;
    EXPECT_TRUE(connection.closed());
}

// Connections that must not come about: the broker's certificate is checked
// against the trusted CAs and the host asked for. The peer is an openssl
// s_server of the test's own, which waits as long as the client takes (a
// broker ends a handshake that a loaded machine makes slow, and its reset
// would hide the client's reason).
TEST_F(TlsBrokerTest, RefusesUntrustedOrMisnamedBroker)
{
    const auto& files = Testing::TlsFiles::instance();
    ASSERT_TRUE(files.error.empty()) << files.error;
    // The test CA's localhost with the CA in its chain; localhost from a CA
    // nobody trusts; other.test only.
    Testing::OpensslServer chained(files.server, {"-cert_chain", files.ca});
    Testing::OpensslServer stranger(files.stranger, {});
    Testing::OpensslServer other(files.other, {});
    for (auto const* server : {&chained, &stranger, &other}) ASSERT_TRUE(server->ready());
    auto const address = [](std::string const& host, uint16_t port, std::string const& caFile) {
        std::string text = "amqps://guest:guest@" + host + ":" + std::to_string(port) + "/";
        if (!caFile.empty()) text += "?cacertfile=" + caFile;
        return text;
    };
    struct Case {
        const char* what;
        std::string address;
        std::string error;
    };
    // Reasons as `openssl s_client -verify_return_error` gives them for the
    // same peer and settings.
    const std::vector<Case> cases = {
        {"default trust store only", address("localhost", chained.port(), ""),
         "TLS certificate verification failed: self-signed certificate in certificate chain"},
        {"another CA", address("localhost", stranger.port(), files.ca),
         "TLS certificate verification failed: unable to get local issuer certificate"},
        {"address not in the certificate", address("127.0.0.1", other.port(), files.ca),
         "TLS certificate verification failed: IP address mismatch"},
        {"CA file that does not exist", address("localhost", chained.port(), "/nonexistent/glimmerant/ca.pem"),
         "failed to load CA file /nonexistent/glimmerant/ca.pem"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Loop loop;
        Recorder handler(loop.get());
        // Should one get through, it ends at once instead of holding the loop.
        handler.ready = [](AMQP::TcpConnection* connection) { connection->close(); };
        AMQP::TcpConnection connection(&handler, AMQP::Address(test.address));
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(handler.events, (std::vector<std::string>{"connected", "error:" + test.error, "lost", "detached"}));
        EXPECT_TRUE(connection.closed());
    }
}

} // namespace
