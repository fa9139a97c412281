// Broker addresses and the PLAIN login response.

#include "amqp/address.h"

#include <gtest/gtest.h>

#include <stdexcept>

using AMQP::Address;
using AMQP::Login;

namespace {

struct AddressCase {
    const char* text;
    bool secure;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* vhost;
};

TEST(AddressTest, ParsesParts)
{
    const Login fallback;
    const AddressCase cases[] = {
        {"amqp://broker", false, nullptr, nullptr, "broker", 5672, "/"},
        {"amqps://broker", true, nullptr, nullptr, "broker", 5671, "/"},
        {"amqp://alice@broker", false, "alice", "", "broker", 5672, "/"},
        {"amqp://alice:s3cret@broker:5673/ab", false, "alice", "s3cret", "broker", 5673, "ab"},
        {"amqps://u:p@broker:1/", true, "u", "p", "broker", 1, "/"},
        {"amqp://broker//", false, nullptr, nullptr, "broker", 5672, "/"},
        {"amqp://broker/?connectTimeout=3", false, nullptr, nullptr, "broker", 5672, "/"},
        {"amqp://broker:5674?a=b", false, nullptr, nullptr, "broker", 5674, "/"},
        {"amqp://broker:65535/%2f", false, nullptr, nullptr, "broker", 65535, "/"},
        {"amqp://broker/%2Fprod%20mail", false, nullptr, nullptr, "broker", 5672, "/prod mail"},
        // a '%' without two hex digits stays as it is
        {"amqp://broker/50%", false, nullptr, nullptr, "broker", 5672, "50%"},
        {"amqp://", false, nullptr, nullptr, "", 5672, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Address address(c.text);
        EXPECT_EQ(address.secure(), c.secure);
        if (c.user) {
            EXPECT_EQ(address.login(), Login(c.user, c.password));
        } else {
            EXPECT_EQ(address.login(), fallback);
        }
        EXPECT_EQ(address.hostname(), c.host);
        EXPECT_EQ(address.port(), c.port);
        EXPECT_EQ(address.vhost(), c.vhost);
    }
    // The default account is the broker's own default.
    EXPECT_EQ(fallback, Login("guest", "guest"));
}

TEST(AddressTest, Options)
{
    Address address("amqp://broker/vh?connectTimeout=3&connectionOrder=random");
    EXPECT_STREQ(address.option("CONNECTTIMEOUT"), "3");
    EXPECT_STREQ(address.option("connectionorder"), "random");
    EXPECT_EQ(address.option("connectTimeout", 5), 3);
    EXPECT_EQ(address.option("missing", 5), 5);
    EXPECT_EQ(address.option("missing"), nullptr);

    Address skipped("amqp://broker?a&b=1&B=2&c=");
    EXPECT_EQ(skipped.option("a"), nullptr);
    EXPECT_STREQ(skipped.option("b"), "2");   // a key given again replaces the value
    EXPECT_STREQ(skipped.option("c"), "");
    EXPECT_EQ(skipped.option("c", 7), 0);

    Address numbers("amqp://h?x=12abc&y=99999999999&z=-99999999999");
    EXPECT_EQ(numbers.option("x", 0), 12);
    EXPECT_EQ(numbers.option("y", 0), 2147483647);
    EXPECT_EQ(numbers.option("z", 0), -2147483647 - 1);
}

TEST(AddressTest, RefusesWrongSchemeAndPorts)
{
    const char* scheme = "AMQP address should start with \"amqp://\" or \"amqps://\"";
    for (const char* text : {"", "AMQP://broker", "http://broker", "amqp:/broker"}) {
        SCOPED_TRACE(text);
        try {
            Address address(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), scheme);
        }
    }
    // Ports are never taken modulo 65536; the error never shows the password.
    for (const char* text : {"amqp://u:topsecret@h:0", "amqp://u:topsecret@h:65536", "amqp://u:topsecret@h:70000/v",
                             "amqp://u:topsecret@h:/v", "amqp://u:topsecret@h:-1", "amqp://u:topsecret@h:abc"}) {
        SCOPED_TRACE(text);
        try {
            Address address(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
            EXPECT_STREQ(e.what(), "AMQP address has an invalid port");
        }
    }
}

TEST(AddressTest, SaslPlain)
{
    EXPECT_EQ(Login("user", "pass").saslPlain(), std::string("\0user\0pass", 10));
    EXPECT_EQ(Login("", "").saslPlain(), std::string("\0\0", 2));
}

} // namespace
