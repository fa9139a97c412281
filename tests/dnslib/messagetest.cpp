/*
 * Builds DNS messages as raw bytes and checks what DNS::Response and the readers on top of it make
 * of them. Most tests fill a Message, encode it into a buffer, hand pointer and size to a Response
 * and open single records by index. A Response made that way reads the buffer in place, so the
 * buffer has to outlive it. Refusals arrive as runtime_errors, whose text error() returns for
 * comparison.
 */
#include "dnslib/canonicalizer.h"
#include "dnslib/extractor.h"
#include "dnslib/message.h"
#include "dnslib/record.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace Testing;

namespace {

// Only runtime_error is turned into text; another exception type escapes and fails the test. A
// body that throws nothing yields "no error", which matches none of the expected texts.
std::string error(std::function<void()> const& body)
{
    try {
        body();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "no error";
}

// An OPT record whose TTL carries the upper response code bits.
Bytes opt(uint8_t extended)
{
    // Root name (0), type 41, class 0x04b0 for a 1200 byte payload, four TTL bytes led by the
    // extended code, and a zero data length: 11 bytes.
    Bytes out{0, 0, 41, 0x04, 0xb0, extended, 0, 0, 0, 0, 0};
    return out;
}

TEST(Message, ExtendedResponseCode)
{
    Message message;
    message.id = 0x1234;
    message.flags3 = 0x83; // code 3
    message.questions.emplace_back("example.org", 1);
    Bytes plain = message.encode();
    DNS::Response without(plain.data(), plain.size());
    EXPECT_EQ(without.rcode(), 3);
    EXPECT_EQ(without.id(), 0x1234);

    message.additional.push_back(opt(1));
    Bytes extended = message.encode();
    DNS::Response with(extended.data(), extended.size());
    EXPECT_EQ(with.rcode(), 19); // (1 << 4) | 3
}

TEST(Message, FlagsAndCounts)
{
    Message message;
    message.id = 1;
    message.flags2 = 0x83; // QR, TC, RD
    message.questions.emplace_back("a.example", 1);
    message.answers.push_back(record("a.example", 5, 30, wireName("b.example")));
    message.answers.push_back(record("b.example", 1, 30, aData("192.0.2.1")));
    message.answers.push_back(record("b.example", 1, 30, aData("192.0.2.2")));
    Bytes bytes = message.encode();
    DNS::Response response(bytes.data(), bytes.size());
    EXPECT_TRUE(response.truncated());
    EXPECT_TRUE(response.recursiondesired());
    EXPECT_EQ(response.opcode(), 0);
    EXPECT_EQ(response.questions(), 1);
    EXPECT_EQ(response.records(ns_s_an), 3);
    // The extra arguments filter by type and class: two A records and one CNAME in class 1, none
    // in class 3.
    EXPECT_EQ(response.records(ns_s_an, 1, 1), 2u);
    EXPECT_EQ(response.records(ns_s_an, 5, 1), 1u);
    EXPECT_EQ(response.records(ns_s_an, 1, 3), 0u);
    EXPECT_EQ(response.size(), bytes.size());
}

TEST(Message, RecordsAndReaders)
{
    Message message;
    message.id = 2;
    message.questions.emplace_back("", 2); // the root
    message.answers.push_back(record("", 2, 100, wireName("a.root-servers.example")));
    message.answers.push_back(record("mail.example", 15, 300, [] {
        Bytes data{0, 10};
        Bytes name = wireName("mx.example");
        data.insert(data.end(), name.begin(), name.end());
        return data;
    }()));
    // One byte short of an IPv4 address. It still parses as a generic Answer; only the A reader
    // insists on the size.
    message.answers.push_back(record("short.example", 1, 1, {192, 0, 2}));
    Bytes bytes = message.encode();
    DNS::Response response(bytes.data(), bytes.size());

    DNS::Question question(response, 0);
    EXPECT_STREQ(question.name(), ".");
    EXPECT_EQ(question.type(), 2);
    DNS::Answer root(response, 0);
    EXPECT_STREQ(root.name(), ".");
    EXPECT_EQ(root.ttl(), 100u);

    DNS::Answer mx(response, 1);
    DNS::MX reader(response, mx);
    EXPECT_STREQ(reader.exchange(), "mx.example");
    EXPECT_EQ(reader.ttl(), 300u);
    EXPECT_EQ(error([&] { DNS::A a(mx); }), "type mismatch / wrong record type");

    DNS::Answer tiny(response, 2);
    EXPECT_EQ(tiny.size(), 3);
    EXPECT_EQ(error([&] { DNS::A a(tiny); }), "record too small");

    EXPECT_EQ(error([&] { DNS::Answer none(response, 3); }), "failed to parse record");

    DNS::Canonicalizer buffer;
    ASSERT_TRUE(reader.rdata(buffer));
    // The leading 14 is the data length: 2 bytes of preference plus the 12 byte uncompressed name.
    Bytes expected{0, 0, 0, 14, 0, 10, 2, 'm', 'x', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), expected);
}

TEST(Message, MalformedMessagesAreRefused)
{
    Message message;
    message.id = 3;
    message.questions.emplace_back("example.org", 1);
    Bytes good = message.encode();
    // The first three cuts end inside the 12 byte header; the last one loses the final byte of the
    // question's class.
    for (size_t cut : {size_t(0), size_t(5), size_t(11), good.size() - 1}) {
        EXPECT_EQ(error([&] { DNS::Response r(good.data(), cut); }), "failed to parse dns message") << cut;
    }
    Bytes longer = good;
    longer.push_back(0); // trailing garbage
    EXPECT_EQ(error([&] { DNS::Response r(longer.data(), longer.size()); }), "failed to parse dns message");
}

// A name whose compression pointer points at itself: the record is skipped,
// nothing hangs.
TEST(Message, CompressionLoopIsSkipped)
{
    Bytes bytes{0, 9, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0};
    Bytes question = wireName("loop.example");
    bytes.insert(bytes.end(), question.begin(), question.end());
    bytes.insert(bytes.end(), {0, 1, 0, 1});
    size_t loop = bytes.size();
    // Here loop is 12 + 14 + 4 = 30, giving the bytes 0xc0 0x1e: two marker bits, then a 14 bit
    // offset.
    bytes.insert(bytes.end(), {uint8_t(0xc0 | (loop >> 8)), uint8_t(loop)}); // points at itself
    bytes.insert(bytes.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1});
    Bytes good = record("loop.example", 1, 60, aData("192.0.2.2"));
    bytes.insert(bytes.end(), good.begin(), good.end());

    DNS::Response response(bytes.data(), bytes.size());
    // Without a filter the count includes the unreadable record, as the header announces two.
    EXPECT_EQ(response.records(ns_s_an), 2);
    EXPECT_EQ(error([&] { DNS::Answer a(response, 0); }), "failed to parse record");
    EXPECT_EQ(response.records(ns_s_an, 1, 1), 1u); // only the readable one
    EXPECT_EQ(response.rcode(), 0);
}

TEST(Message, CopiesOwnTheirBytes)
{
    Message message;
    message.id = 0xbeef;
    message.questions.emplace_back("copy.example", 16);
    auto bytes = std::make_unique<Bytes>(message.encode());
    auto view = std::make_unique<DNS::Response>(bytes->data(), bytes->size());
    EXPECT_EQ(view->data(), bytes->data());
    DNS::Response copy(*view);
    EXPECT_NE(copy.data(), bytes->data());
    // With the view and its buffer both gone, the reads below can only succeed from the copy's own
    // bytes.
    view.reset();
    bytes.reset();
    EXPECT_EQ(copy.id(), 0xbeef);
    EXPECT_STREQ(DNS::Question(copy, 0).name(), "copy.example");
}

} // namespace
