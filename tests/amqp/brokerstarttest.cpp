// Decodes the server properties of a real broker's Connection.Start with the
// library's own decoders, over a plain socket.

#include "helpers.h"

#include "amqp/booleanset.h"
#include "amqp/inbuffer.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace {

// Reads exactly `size` bytes or fails after 10 seconds.
bool readAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        ssize_t n = read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

TEST(BrokerStartTest, DecodesServerProperties)
{
    int fd = AmqpTest::connectBroker();
    ASSERT_GE(fd, 0) << "no broker on 127.0.0.1:5672 (run scripts/broker)";
    const char header[] = {'A', 'M', 'Q', 'P', 0, 0, 9, 1};
    ASSERT_EQ(write(fd, header, sizeof header), 8);

    char frameHeader[7];
    ASSERT_TRUE(readAll(fd, frameHeader, 7));
    EXPECT_EQ(frameHeader[0], 1);   // method frame
    AMQP::ByteBuffer headerBytes(frameHeader, 7);
    AMQP::InBuffer headerIn(headerBytes);
    headerIn.nextUint8();
    EXPECT_EQ(headerIn.nextUint16(), 0);   // channel 0
    uint32_t size = headerIn.nextUint32();
    ASSERT_LT(size, 1u << 20);
    std::string payload(size + 1, '\0');
    ASSERT_TRUE(readAll(fd, payload.data(), payload.size()));
    close(fd);
    EXPECT_EQ(static_cast<unsigned char>(payload.back()), 0xCE);

    AmqpTest::ExactBytes exact(payload.substr(0, size));
    AMQP::ByteBuffer bytes(exact.data(), exact.size());
    AMQP::InBuffer in(bytes);
    EXPECT_EQ(in.nextUint16(), 10);   // connection
    EXPECT_EQ(in.nextUint16(), 10);   // start
    EXPECT_EQ(in.nextUint8(), 0);
    EXPECT_EQ(in.nextUint8(), 9);
    AMQP::Table properties(in);
    AMQP::LongString mechanisms(in);
    AMQP::LongString locales(in);
    EXPECT_EQ(in.available(), 0u);

    EXPECT_EQ(static_cast<const std::string&>(properties.get("product")), "RabbitMQ");
    EXPECT_TRUE(properties.get("version").isString());
    const AMQP::Table& capabilities = properties.get("capabilities");
    ASSERT_TRUE(properties.get("capabilities").isTable());
    ASSERT_TRUE(capabilities.get("publisher_confirms").isBoolean());
    EXPECT_TRUE(dynamic_cast<const AMQP::BooleanSet&>(capabilities.get("publisher_confirms")).get(0));
    EXPECT_NE(mechanisms.value().find("PLAIN"), std::string::npos);
    EXPECT_NE(locales.value().find("en_US"), std::string::npos);
}

} // namespace
