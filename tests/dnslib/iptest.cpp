/*
 * Checks how DNS::Ip takes addresses from text, socket addresses and DNS records, and how it
 * prints, compares and masks them. The helper text() streams an address into a string and
 * failure() turns the constructor's exception into its message, so both outcomes can be compared
 * as plain strings. The record cases encode a hand-made message and parse it again as a response
 * before reading addresses from it. One rule recurs for text, socket addresses and records: an
 * IPv4-mapped IPv6 address becomes a version 4 address.
 */
#include "dnslib/extractor.h"
#include "dnslib/ip.h"
#include "dnslib/message.h"
#include "dnslib/printable.h"
#include "dnslib/record.h"
#include "support/scriptedserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

std::string text(DNS::Ip const& ip)
{
    std::ostringstream out;
    out << ip;
    return out.str();
}

// Catches std::runtime_error only, so an exception of another type escapes and fails the calling
// test. "no error" marks an input the constructor accepted.
std::string failure(char const* input)
{
    try {
        DNS::Ip ip(input);
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "no error";
}

TEST(Ip, ParsesAndPrintsAddresses)
{
    struct Case {
        char const* input;
        int version;
        char const* printed;
    } cases[] = {
        {"192.0.2.1", 4, "192.0.2.1"},
        {"0.0.0.0", 4, "0.0.0.0"},
        {"::1", 6, "::1"},
        {"2001:DB8::A", 6, "2001:db8::a"},
        {"::ffff:10.1.2.3", 4, "10.1.2.3"},     // IPv4-mapped: one spelling per host
        {"::ffff:0a01:0203", 4, "10.1.2.3"},
        {"::fffe:10.1.2.3", 6, "::fffe:a01:203"}, // not mapped
        {"::", 6, "::"},
    };
    for (auto& c : cases) {
        DNS::Ip ip(c.input);
        EXPECT_EQ(ip.version(), c.version) << c.input;
        EXPECT_EQ(text(ip), c.printed) << c.input;
        EXPECT_EQ(ip.size(), c.version == 4 ? 4u : 16u);
    }
}

TEST(Ip, RefusesWhatIsNotANumericAddress)
{
    // Near misses: a prefix length, a fifth octet, a second "::", a trailing space. Host names,
    // even localhost, are refused rather than looked up.
    for (char const* input : {"www", "192.0.2.1/24", "1.2.3.4.5", "::1::2", "", "localhost", "192.0.2.1 "}) {
        EXPECT_EQ(failure(input), "invalid IP address supplied") << "'" << input << "'";
    }
    EXPECT_EQ(failure(nullptr), "invalid IP address supplied");
}

// The checking form takes what the text constructor takes, as the same
// address, and answers nothing where it throws, without throwing.
TEST(Ip, CheckingFormAgreesWithTheConstructor)
{
    for (char const* input : {"192.0.2.1", "::1", "2001:DB8::A", "::ffff:10.1.2.3", "0.0.0.0", "::", "www",
                              "192.0.2.1/24", "1.2.3.4.5", "::1::2", "", "localhost", "192.0.2.1 "}) {
        std::optional<DNS::Ip> checked;
        EXPECT_NO_THROW(checked = DNS::Ip::parse(input));
        // The throwing constructor decides what is expected of parse(), so the two cannot drift
        // apart unnoticed for these inputs.
        if (failure(input) == "no error") {
            ASSERT_TRUE(checked) << input;
            EXPECT_EQ(*checked, DNS::Ip(input)) << input;
            EXPECT_EQ(checked->version(), DNS::Ip(input).version()) << input;
        } else {
            EXPECT_FALSE(checked) << "'" << input << "'";
        }
    }
    EXPECT_FALSE(DNS::Ip::parse(nullptr));
    // Independently: the mapped form is stored as IPv4, as the constructor does.
    ASSERT_TRUE(DNS::Ip::parse("::ffff:10.1.2.3"));
    EXPECT_EQ(text(*DNS::Ip::parse("::ffff:10.1.2.3")), "10.1.2.3");
}

TEST(Ip, ComparesVersionFirstThenBytes)
{
    DNS::Ip v4("192.0.2.1"), v6("2001:db8::1"), v6copy(v6);
    EXPECT_EQ(v4.compare(v6), -2);
    EXPECT_EQ(v6.compare(v4), 2);
    EXPECT_EQ(v6.compare(v6copy), 0);
    EXPECT_TRUE(DNS::Ip("10.0.0.1") < DNS::Ip("10.0.0.2"));
    EXPECT_TRUE(DNS::Ip("10.0.0.1") != DNS::Ip("10.0.0.2"));
    // A default-constructed address has version 0 and no bytes, and two of them are equal.
    EXPECT_EQ(DNS::Ip().compare(DNS::Ip()), 0);
    EXPECT_EQ(DNS::Ip().version(), 0);
    EXPECT_EQ(DNS::Ip().size(), 0u);
}

TEST(Ip, ComplementAndMasking)
{
    // The complement of an address without a version is the full IPv4 mask.
    EXPECT_EQ(text(~DNS::Ip()), "255.255.255.255");
    EXPECT_EQ(text(~DNS::Ip("255.255.255.0")), "0.0.0.255");
    // The first 32 bits are set and become zero, the other 96 become one: "::" followed by six
    // ffff groups.
    EXPECT_EQ(text(~DNS::Ip("ffff:ffff::")), "::ffff:ffff:ffff:ffff:ffff:ffff");

    DNS::Ip address("192.0.2.77");
    // In the last octet 77 & 0 gives 0, and the later 0 | 9 gives 9.
    address &= DNS::Ip("255.255.255.0");
    EXPECT_EQ(text(address), "192.0.2.0");
    address |= DNS::Ip("0.0.0.9");
    EXPECT_EQ(text(address), "192.0.2.9");
    address &= DNS::Ip("ffff::"); // other version: unchanged
    EXPECT_EQ(text(address), "192.0.2.9");

    DNS::Ip v6("2001:db8:1:2::5");
    // A 48-bit mask keeps 2001:db8:1 and clears the groups 2 and 5.
    v6 &= DNS::Ip("ffff:ffff:ffff::");
    EXPECT_EQ(text(v6), "2001:db8:1::");
}

TEST(Ip, FromSocketAddresses)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "198.51.100.4", &v4.sin_addr);
    EXPECT_EQ(text(DNS::Ip(reinterpret_cast<sockaddr const*>(&v4))), "198.51.100.4");

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:198.51.100.5", &v6.sin6_addr);
    DNS::Ip mapped(reinterpret_cast<sockaddr const*>(&v6));
    EXPECT_EQ(mapped.version(), 4);
    EXPECT_EQ(text(mapped), "198.51.100.5");

    sockaddr other{};
    other.sa_family = AF_UNIX;
    // Braces are needed: with parentheses the statement would declare a reference called other
    // instead of constructing an address.
    EXPECT_THROW(DNS::Ip{&other}, std::runtime_error);

    in6_addr any = in6addr_loopback;
    DNS::Ip assigned;
    // An in6_addr carries no family field; its type alone says that the bytes are IPv6.
    assigned = &any;
    EXPECT_EQ(text(assigned), "::1");
}

TEST(Ip, FromAddressRecords)
{
    using namespace Testing;
    Message message;
    message.id = 7;
    message.questions.emplace_back("host.example", 28);
    message.answers.push_back(record("host.example", 28, 60, aaaaData("::ffff:192.0.2.1")));
    message.answers.push_back(record("host.example", 1, 60, aData("192.0.2.2")));
    // Preference 10 and the root name make well-formed MX data, so the refusal below comes from
    // the record type.
    message.answers.push_back(record("host.example", 15, 60, {0, 10, 0}));
    Bytes bytes = message.encode();
    DNS::Response response(bytes.data(), bytes.size());

    DNS::Ip mapped{DNS::Record(response, ns_s_an, 0)};
    EXPECT_EQ(mapped.version(), 4);
    EXPECT_EQ(text(mapped), "192.0.2.1");
    EXPECT_EQ(text(DNS::Ip{DNS::Record(response, ns_s_an, 1)}), "192.0.2.2");
    try {
        DNS::Ip ip{DNS::Record(response, ns_s_an, 2)};
        // Reached only if the constructor did not throw; without it the test would pass in
        // silence.
        FAIL() << "an MX record gave an address";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Ips can only be extracted from A and AAAA records");
    }
}

} // namespace
