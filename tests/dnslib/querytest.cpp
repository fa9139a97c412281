/*
 * Checks the sending side of the DNS code: the exact bytes of a Query, which responses it accepts
 * as its answer, reverse names, and answers made locally without a server. Queries are built and
 * inspected byte by byte, while replies are encoded by Message or produced by Hosts and
 * FakeResponse, then parsed again as a Response. The hosts test runs the whole path: a Query
 * becomes a Request, the table delivers a Response to a Handler, and the Query must match it.
 */
#include "dnslib/fakeresponse.h"
#include "dnslib/handler.h"
#include "dnslib/hosts.h"
#include "dnslib/idgenerator.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "dnslib/query.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/reverse.h"
#include "support/scriptedserver.h"
#include "support/privileges.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace Testing;

namespace {

// Copies the bytes out, so passing a temporary Query is fine.
Bytes bytes(DNS::Query const& query) { return Bytes(query.data(), query.data() + query.size()); }

// Hands back the text of a runtime_error so a test can tell one refusal from another; other
// exception types pass through and fail the test.
std::string error(std::function<void()> const& body)
{
    try {
        body();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "no error";
}

TEST(Query, ExactBytesWithEdns)
{
    DNS::Query query(0, "www.example.com", DNS::TYPE_A, DNS::BIT_RD);
    // RFC 1035 section 4.1 layout; OPT record of RFC 6891 section 6.1.2
    // announcing 1200 bytes (0x04b0).
    Bytes expected{0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 1, 3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                   0, 1, 0, 1, 0, 0, 41, 0x04, 0xb0, 0, 0, 0, 0, 0, 0};
    Bytes actual = bytes(query);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(query.size(), 12u + 17u + 4u + 11u);
    EXPECT_EQ(uint16_t((actual[0] << 8) | actual[1]), query.id());
    EXPECT_NE(query.id(), 0);
    // The identifier differs from run to run, so it is compared with query.id() first and then
    // zeroed to make the remaining bytes predictable.
    actual[0] = actual[1] = 0;
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(query.questions(), 1);
    EXPECT_EQ(query.opcode(), 0);
}

TEST(Query, HeaderBits)
{
    struct Case {
        int bits;
        uint8_t byte2;
        uint8_t byte3;
        // The lower half of the OPT record's TTL, where the DO bit is 0x8000; the other bits sit
        // in the message header.
        uint16_t optflags;
    } cases[] = {
        {0, 0x00, 0x00, 0x0000},
        {DNS::BIT_RD, 0x01, 0x00, 0x0000},
        {DNS::BIT_DO, 0x00, 0x00, 0x8000},
        {DNS::BIT_CD, 0x00, 0x10, 0x0000},
        {DNS::BIT_AD | DNS::BIT_RD, 0x01, 0x20, 0x0000},
    };
    for (auto& c : cases) {
        Bytes b = bytes(DNS::Query(0, "a.example", DNS::TYPE_TXT, c.bits));
        EXPECT_EQ(b[2], c.byte2) << c.bits;
        EXPECT_EQ(b[3], c.byte3) << c.bits;
        // OPT ends the message with two flag bytes and a two byte data length, so the flags start
        // four bytes from the end.
        EXPECT_EQ(uint16_t((b[b.size() - 4] << 8) | b[b.size() - 3]), c.optflags) << c.bits;
    }
}

// A name of `length` wire bytes made of 63-byte labels and one shorter one.
std::string nameOfWireLength(size_t length)
{
    std::string name;
    size_t left = length - 1; // the root byte
    while (left > 0) {
        // One of the remaining bytes goes to the label's length byte. For 245 wire bytes, left
        // starts at 244 and the labels are 63, 63, 63 and 51 long.
        size_t label = std::min<size_t>(63, left - 1);
        // A single remaining byte would only have room for an empty label. With 65 left, the label
        // shrinks to 62, which leaves 2 bytes for a final one-character label.
        if (left - (label + 1) == 1) --label; // never leave a single byte
        if (!name.empty()) name += '.';
        name += std::string(label, 'x');
        left -= label + 1;
    }
    return name;
}

TEST(Query, LongNamesGoWithoutEdns)
{
    // 272 bytes: 12 header, the name, 4 type and class, 11 OPT.
    DNS::Query fits(0, nameOfWireLength(245).c_str(), DNS::TYPE_A, DNS::BIT_RD);
    EXPECT_EQ(fits.size(), 272u);
    // Byte 11 is the low byte of the additional record count, so it shows whether OPT was added.
    EXPECT_EQ(bytes(fits)[11], 1);

    // One more name byte would bring the total to 273, so the OPT record is dropped and the query
    // goes out with 262 bytes instead of being refused.
    DNS::Query without(0, nameOfWireLength(246).c_str(), DNS::TYPE_A, DNS::BIT_RD);
    EXPECT_EQ(without.size(), 12u + 246u + 4u);
    EXPECT_EQ(bytes(without)[11], 0);
}

TEST(Query, RefusedInputs)
{
    // The type field has 16 bits: 65536 is the first value too large for it.
    EXPECT_EQ(error([] { DNS::Query q(0, "a.example", 65536, DNS::BIT_RD); }), "invalid type passed to dns query");
    EXPECT_EQ(error([] { DNS::Query q(0, "a.example", -1, DNS::BIT_RD); }), "invalid type passed to dns query");
    EXPECT_EQ(error([] { DNS::Query q(1, "a.example", 1, DNS::BIT_RD); }), "invalid dns operation");
    // A label may hold 63 characters, and a whole name 255 wire bytes; this case and the next each
    // go one over.
    EXPECT_EQ(error([] { DNS::Query q(0, (std::string(64, 'x') + ".example").c_str(), 1, DNS::BIT_RD); }),
              "failed domain name compression");
    EXPECT_EQ(error([] { DNS::Query q(0, nameOfWireLength(256).c_str(), 1, DNS::BIT_RD); }), "failed domain name compression");
    EXPECT_EQ(error([] { DNS::Query q(0, nullptr, 1, DNS::BIT_RD); }), "failed domain name compression");
    // Both names are valid by themselves, but end in different labels (34 and 6 characters), so
    // compression saves nothing. Uncompressed, header, question and data name would take 12 + 100
    // + 4 + 200 = 316 bytes.
    std::string data = nameOfWireLength(200);
    EXPECT_EQ(error([&] { DNS::Query q(4, nameOfWireLength(100).c_str(), 6, DNS::BIT_RD, reinterpret_cast<unsigned char const*>(data.c_str())); }),
              "failed data name compression");
}

TEST(Query, NotifyCarriesItsDataRecord)
{
    DNS::Query query(4, "zone.example", DNS::TYPE_SOA, 0, reinterpret_cast<unsigned char const*>("host.zone.example"));
    Bytes b = bytes(query);
    EXPECT_EQ(query.opcode(), 4);
    EXPECT_EQ(b[11], 2); // data record and OPT
    // question: 4zone7example0, type 6, class 1 at 12..31; then "host" and a
    // pointer to offset 12 (the question name), type NULL, class 1, TTL 0,
    // length 0.
    Bytes data(b.begin() + 12 + 14 + 4, b.begin() + 12 + 14 + 4 + 17);
    // Because the data name ends in the question name, those 14 bytes shrink to a two byte
    // pointer. The 17 bytes compared start at offset 30; the OPT record after them is left out.
    Bytes expected{4, 'h', 'o', 's', 't', 0xc0, 12, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(data, expected);
}

TEST(Query, IdentifiersAreRandomAndNeverZero)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    std::set<uint16_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint16_t id = DNS::randomids.generate();
        EXPECT_NE(id, 0);
        seen.insert(id);
    }
    // 2000 draws out of 65535 values repeat about 30 times on average.
    EXPECT_GT(seen.size(), 1900u);
    EXPECT_EQ(DNS::IdGenerator::capacity(), 32768u);

    // No generator state is copied into a forked process: what one process
    // draws says nothing about what another one will.
    auto draw = [] {
        // Eight identifiers in one string make a chance match between two processes negligible.
        std::string ids;
        for (int i = 0; i < 8; ++i) ids += std::to_string(DNS::randomids.generate()) + " ";
        return ids;
    };
    // The child draws before the parent does. If generator state were copied by the fork, the
    // parent's draw() below would continue from the same point and produce the same string.
    auto child = isolated({}, draw);
    ASSERT_TRUE(child.ok) << child.output;
    EXPECT_NE(child.output, draw());
}

// Builds a reply with the query's identifier and the given questions, so a mismatch in the cases
// below comes from the questions alone.
Bytes reply(DNS::Query const& query, std::vector<std::pair<std::string, uint16_t>> questions, uint16_t dnsclass = 1)
{
    Message message;
    message.id = query.id();
    message.questions = std::move(questions);
    Bytes out = message.encode();
    // The message ends with the last question, so its final byte is the low byte of that
    // question's class. This needs at least one question and a class below 256.
    if (dnsclass != 1) out[out.size() - 1] = uint8_t(dnsclass);
    return out;
}

TEST(Query, MatchesOnlyItsOwnAnswer)
{
    DNS::Query query(0, "www.Example.org", DNS::TYPE_AAAA, DNS::BIT_RD);
    struct Case {
        Bytes message;
        bool matches;
    } cases[] = {
        {reply(query, {{"www.example.org", 28}}), true},
        {reply(query, {{"WWW.EXAMPLE.ORG", 28}}), true},
        {reply(query, {{"www.example.net", 28}}), false},
        {reply(query, {{"www.example.org", 1}}), false},
        {reply(query, {{"www.example.org", 28}}, 3), false},
        {reply(query, {{"www.example.org", 28}, {"www.example.org", 28}}), false},
        {reply(query, {}), false},
    };
    for (auto& c : cases) {
        DNS::Response response(c.message.data(), c.message.size());
        EXPECT_EQ(query.matches(response), c.matches);
    }
    Bytes other = reply(query, {{"www.example.org", 28}});
    // Flips one bit of the identifier; the question is still the right one, so only the identifier
    // can cause the refusal.
    other[1] ^= 1;
    EXPECT_FALSE(query.matches(DNS::Response(other.data(), other.size())));
}

TEST(Reverse, BothWays)
{
    // IPv4 names list the four octets backwards, IPv6 names all 32 hex digits. An IPv4-mapped IPv6
    // address gets the IPv4 form, and the address read back from it still compares equal to the
    // mapped one.
    struct Case {
        char const* address;
        char const* name;
    } cases[] = {
        {"192.0.2.1", "1.2.0.192.in-addr.arpa"},
        {"10.0.0.255", "255.0.0.10.in-addr.arpa"},
        {"2001:db8::1", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
        {"::ffff:192.0.2.9", "9.2.0.192.in-addr.arpa"},
    };
    for (auto& c : cases) {
        DNS::Reverse reverse{DNS::Ip(c.address)};
        EXPECT_STREQ(reverse, c.name);
        EXPECT_EQ(DNS::Reverse(c.name).ip(), DNS::Ip(c.address)) << c.name;
    }
    DNS::Reverse upper("1.0.0.127.IN-ADDR.ARPA");
    EXPECT_EQ(upper.version(), 4);
    EXPECT_EQ(upper.ip(), DNS::Ip("127.0.0.1"));
    EXPECT_EQ(DNS::Reverse("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2.IP6.ARPA").ip(), DNS::Ip("2001:db8::1"));

    EXPECT_EQ(error([] { DNS::Reverse r("www.example"); }), "address is not in reverse notation");
    EXPECT_EQ(error([] { DNS::Reverse r(std::string(128, 'a').c_str()); }), "address is too long to contain an IPv4 address");
    // In turn: an octet above 255, too few octets, an octet that is no number, and too few hex
    // digits.
    for (char const* bad : {"300.1.1.1.in-addr.arpa", "2.1.in-addr.arpa", "x.2.0.192.in-addr.arpa", "1.0.ip6.arpa"}) {
        EXPECT_EQ(error([&] { DNS::Reverse(bad).ip(); }), "address is not in reverse notation") << bad;
    }
}

// Records what a hosts-table answer delivers.
class Recorder : public DNS::Handler {
public:
    // Stores a copy, which owns its bytes, so the test can read the response after the callback
    // has returned.
    void onReceived(DNS::Operation const*, DNS::Response const& response) override { received.emplace(response); }
    std::optional<DNS::Response> received;
};

TEST(Hosts, AnswersFromTheTable)
{
    DNS::Hosts hosts;
    // One name on three lines collects all three addresses; the A answers are expected in the
    // order of the lines.
    for (std::string line : {"192.0.2.7 web", "2001:db8::7 web", "192.0.2.8 web"}) hosts.parse(line.data(), line.size());
    struct Case {
        char const* name;
        int type;
        std::vector<std::string> answers;
    } cases[] = {
        {"WEB", DNS::TYPE_A, {"192.0.2.7", "192.0.2.8"}},
        {"web", DNS::TYPE_AAAA, {"2001:db8::7"}},
        {"web", DNS::TYPE_MX, {}},
        {"7.2.0.192.in-addr.arpa", DNS::TYPE_PTR, {"web"}},
        {"9.2.0.192.in-addr.arpa", DNS::TYPE_PTR, {}},
    };
    for (auto& c : cases) {
        DNS::Query query(0, c.name, c.type, DNS::BIT_RD);
        Recorder recorder;
        // A name or type without entries is still delivered, as a response with no answers and
        // code 0. The handler has been called by the time notify() returns, so the recorder can be
        // read at once.
        EXPECT_TRUE(hosts.notify(DNS::Request(query), &recorder, nullptr));
        ASSERT_TRUE(recorder.received);
        DNS::Response const& response = *recorder.received;
        EXPECT_TRUE(query.matches(response)) << c.name;
        Bytes header(response.data(), response.data() + 4);
        EXPECT_EQ(header[2], 0x81); // QR, RD copied
        EXPECT_EQ(header[3], 0xa0); // RA, AD, code 0
        ASSERT_EQ(response.records(ns_s_an), int(c.answers.size())) << c.name;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            DNS::Answer answer(response, i);
            EXPECT_EQ(answer.ttl(), 0u);
            EXPECT_EQ(answer.type(), c.type);
            std::ostringstream value;
            if (c.type == DNS::TYPE_PTR) {
                char name[NS_MAXDNAME];
                // The name in the record data may be compressed, with pointers counted from the
                // start of the message, so the whole response is passed along with the position.
                ASSERT_GT(ns_name_uncompress(response.data(), response.data() + response.size(), answer.data(), name, sizeof name), 0);
                value << name;
            } else {
                value << DNS::Ip(answer);
            }
            EXPECT_EQ(value.str(), c.answers[i]);
        }
    }
}

TEST(FakeResponse, AnswersThatDoNotFitAreLeftOut)
{
    DNS::Query query(0, "many.example", DNS::TYPE_AAAA, DNS::BIT_RD);
    DNS::Request request(query);
    DNS::Question question(request, 0);
    DNS::FakeResponse response(request, question);
    DNS::Ip address("2001:db8::1");
    size_t added = 0;
    while (response.append("many.example", address)) ++added;
    // 12 + 16 + 4 of question, then 2 (pointer) + 10 + 16 per answer.
    EXPECT_EQ(added, (4096u - 12u - 18u) / 28u);
    // That is 145 answers: 30 bytes up to the end of the question plus 145 * 28 make 4090, and one
    // more would need 4118.
    EXPECT_EQ(response.answers(), added);
    EXPECT_LE(response.size(), 4096u);
    // Parsing the result shows that the append that was turned away left neither a partial record
    // nor a wrong count behind.
    DNS::Response parsed(response.data(), response.size());
    EXPECT_EQ(parsed.records(ns_s_an, DNS::TYPE_AAAA, 1), added);
    EXPECT_FALSE(response.append("bad..name", address));
    EXPECT_FALSE(response.append("many.example", DNS::Ip()));
}

} // namespace
