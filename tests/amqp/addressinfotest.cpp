// The order in which resolved broker addresses are tried.

#include "amqp/addressinfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {

struct Entry {
    explicit Entry(const char* text)
    {
        if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            info.ai_family = AF_INET;
            info.ai_addr = reinterpret_cast<sockaddr*>(&v4);
        } else {
            inet_pton(AF_INET6, text, &v6.sin6_addr);
            v6.sin6_family = AF_INET6;
            info.ai_family = AF_INET6;
            info.ai_addr = reinterpret_cast<sockaddr*>(&v6);
        }
    }
    addrinfo info{};
    sockaddr_in v4{};
    sockaddr_in6 v6{};
};

TEST(AddressInfoTest, AscendingIsNetworkByteOrder)
{
    Entry a("10.0.0.2"), b("10.0.1.1"), c("::1"), d("9.255.255.255");
    // 10.0.0.2 before 10.0.1.1: the first octets weigh most.
    EXPECT_TRUE(AMQP::AddressInfo::less(&a.info, &b.info));
    EXPECT_FALSE(AMQP::AddressInfo::less(&b.info, &a.info));
    EXPECT_TRUE(AMQP::AddressInfo::less(&d.info, &a.info));
    // IPv4 before IPv6.
    EXPECT_TRUE(AMQP::AddressInfo::less(&b.info, &c.info));
    EXPECT_FALSE(AMQP::AddressInfo::less(&c.info, &a.info));
}

TEST(AddressInfoTest, OrderNames)
{
    EXPECT_EQ(AMQP::ConnectionOrder().order(), AMQP::ConnectionOrder::standard);
    EXPECT_EQ(AMQP::ConnectionOrder("random").order(), AMQP::ConnectionOrder::random);
    EXPECT_EQ(AMQP::ConnectionOrder("asc").order(), AMQP::ConnectionOrder::ascending);
    EXPECT_EQ(AMQP::ConnectionOrder("descending").order(), AMQP::ConnectionOrder::descending);
    EXPECT_EQ(AMQP::ConnectionOrder("Random").order(), AMQP::ConnectionOrder::standard);
}

TEST(AddressInfoTest, NumericAddressesResolveWithoutLookups)
{
    AMQP::AddressInfo info("127.0.0.1", 5672, AMQP::ConnectionOrder("desc"));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]->ai_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(info[0]->ai_addr)->sin_port), 5672);
}

} // namespace
