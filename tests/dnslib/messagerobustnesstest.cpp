// Hostile answers from name servers: responses built by hand (with and
// without name compression) and from the library's own query builder are
// truncated, bit-flipped, given inflated counts and lengths, compression
// pointers that loop or point outside, and random bytes, and every reader
// the resolver applies to a response is run over them: the message parser,
// records of every section, the typed readers, name decompression at every
// offset, the extended response code, query matching and the owning copy.
// The only acceptable outcome is a value or std::runtime_error; each message
// lies in a heap block of exactly its size so that a read past it is caught.

#include "dnslib/canonicalizer.h"
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/decompressed.h"
#include "dnslib/extractor.h"
#include "dnslib/handler.h"
#include "dnslib/ip.h"
#include "support/isolation.h"
#include "support/resolverconfig.h"
#include "dnslib/libev.h"
#include "dnslib/message.h"
#include "dnslib/query.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/resolvconf.h"
#include "support/scriptedserver.h"
#include "event/loop.h"
#include "support/privileges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Testing;

namespace {

// Deterministic byte-level mutations with a fixed seed.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    uint32_t below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }

    Bytes mutate(Bytes data)
    {
        for (uint32_t count = 1 + below(3); count > 0; --count) once(data);
        return data;
    }

private:
    void once(Bytes& data)
    {
        size_t size = data.size();
        switch (below(9)) {
        case 0: data.resize(below(size + 1)); break;
        case 1:
            for (uint32_t n = 1 + below(4); n > 0 && size > 0; --n) data[below(size)] ^= uint8_t(1u << below(8));
            break;
        case 2:
            if (size > 0) data[below(size)] = uint8_t(below(256));
            break;
        case 3: { // a count or length made larger, smaller or extreme
            if (size < 2) break;
            size_t at = below(size - 1);
            unsigned value = (data[at] << 8) | data[at + 1];
            static const unsigned extreme[] = {0, 1, 0x7fff, 0x8000, 0xffff};
            switch (below(3)) {
            case 0: value = extreme[below(5)]; break;
            case 1: value += 1 + below(8); break;
            default: value -= 1 + below(8); break;
            }
            data[at] = uint8_t(value >> 8);
            data[at + 1] = uint8_t(value);
            break;
        }
        case 4: { // a compression pointer: to itself, backwards, forwards or past the end
            if (size < 2) break;
            size_t at = below(size - 1);
            size_t target;
            switch (below(4)) {
            case 0: target = at; break;
            case 1: target = below(at + 1); break;
            case 2: target = at + below(size - at); break;
            default: target = size + below(64); break;
            }
            data[at] = uint8_t(0xc0 | ((target >> 8) & 0x3f));
            data[at + 1] = uint8_t(target);
            break;
        }
        case 5: { // a label length that runs on
            if (size == 0) break;
            data[below(size)] = uint8_t(below(2) ? 63 + below(3) : 0x40 + below(0x80));
            break;
        }
        case 6: {
            Bytes extra;
            for (uint32_t n = 1 + below(16); n > 0; --n) extra.push_back(uint8_t(below(256)));
            data.insert(data.begin() + long(below(size + 1)), extra.begin(), extra.end());
            break;
        }
        case 7:
            if (size > 0) {
                size_t at = below(size);
                data.erase(data.begin() + long(at), data.begin() + long(std::min(size, at + 1 + below(16))));
            }
            break;
        default: { // a piece copied elsewhere (records repeated, names doubled)
            if (size == 0) break;
            size_t at = below(size);
            Bytes piece(data.begin() + long(at), data.begin() + long(std::min(size, at + 1 + below(40))));
            data.insert(data.begin() + long(below(size + 1)), piece.begin(), piece.end());
            break;
        }
        }
    }

    std::mt19937 _random;
};

// A heap block of exactly the message's size.
struct Exact {
    explicit Exact(Bytes const& bytes) : size(bytes.size()), data(new unsigned char[bytes.empty() ? 1 : bytes.size()])
    {
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    size_t size;
    std::unique_ptr<unsigned char[]> data;
};

void put16(Bytes& out, uint16_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// A response whose names are compressed: the question name at offset 12,
// answers that point back at it and at each other.
Bytes compressedResponse()
{
    Bytes out = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 4, 0, 0, 0, 1};
    Bytes name = wireName("mail.example.org");
    out.insert(out.end(), name.begin(), name.end()); // offset 12
    put16(out, 15);
    put16(out, 1);
    auto answer = [&](uint16_t type, Bytes const& data) {
        out.insert(out.end(), {0xc0, 12}); // the question name
        put16(out, type);
        put16(out, 1);
        out.insert(out.end(), {0, 0, 1, 0});
        put16(out, uint16_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    };
    // MX 10 mx1.<example.org>: "example.org" starts at offset 12 + 5.
    answer(15, {0, 10, 3, 'm', 'x', '1', 0xc0, 17});
    answer(15, {0, 20, 3, 'm', 'x', '2', 0xc0, 17});
    answer(5, {5, 'o', 't', 'h', 'e', 'r', 0xc0, 17});
    answer(12, {0xc0, 12});
    // OPT with the extended code 1 in the top byte of the TTL.
    out.insert(out.end(), {0, 0, 41, 0x04, 0xb0, 1, 0, 0, 0, 0, 0});
    return out;
}

std::vector<Bytes> seeds()
{
    std::vector<Bytes> result;
    Message a;
    a.id = 1;
    a.questions.emplace_back("www.example.org", 1);
    a.answers.push_back(record("www.example.org", 5, 60, wireName("web.example.org")));
    a.answers.push_back(record("web.example.org", 1, 60, aData("192.0.2.1")));
    a.answers.push_back(record("web.example.org", 28, 60, aaaaData("2001:db8::1")));
    a.answers.push_back(record("web.example.org", 28, 60, aaaaData("::ffff:192.0.2.9")));
    a.authority.push_back(record("example.org", 2, 60, wireName("ns.example.org")));
    a.additional.push_back(record("ns.example.org", 1, 60, aData("192.0.2.53")));
    result.push_back(a.encode());

    Message txt;
    txt.id = 2;
    txt.questions.emplace_back("sel._domainkey.example.org", 16);
    txt.answers.push_back(
        record("sel._domainkey.example.org", 16, 300, txtData({"v=DKIM1; k=rsa; p=MIGfMA0GCSqG", "SIb3DQEBAQUAA4GN"})));
    txt.answers.push_back(record("sel._domainkey.example.org", 16, 300, txtData({"", "x"})));
    txt.flags3 = 0x83;
    result.push_back(txt.encode());

    Message soa;
    soa.id = 3;
    soa.questions.emplace_back("example.org", 6);
    Bytes data = wireName("ns.example.org");
    Bytes mailbox = wireName("hostmaster.example.org");
    data.insert(data.end(), mailbox.begin(), mailbox.end());
    for (int i = 0; i < 20; ++i) data.push_back(uint8_t(i));
    soa.authority.push_back(record("example.org", 6, 60, data));
    soa.answers.push_back(record("4.3.2.1.in-addr.arpa", 12, 60, wireName("host.example.org")));
    soa.answers.push_back(record("example.org", 257, 60, {0, 5, 'i', 's', 's', 'u', 'e', 'c', 'a', '.', 'o', 'r', 'g'}));
    soa.answers.push_back(record("_25._tcp.mx.example.org", 52, 60, {3, 1, 1, 0xab, 0xcd, 0xef}));
    result.push_back(soa.encode());

    result.push_back(compressedResponse());

    // The library's own query, answered: QR set, one A record appended.
    DNS::Query query(0, "www.example.org", ns_t_a, DNS::BIT_RD | DNS::BIT_DO);
    Bytes reply(query.data(), query.data() + query.size());
    reply[2] |= 0x80;
    reply[7] = 1;
    Bytes extra = record("www.example.org", 1, 60, aData("192.0.2.2"));
    // The answer goes after the question, in front of the OPT record.
    size_t question = 12 + wireName("www.example.org").size() + 4;
    reply.insert(reply.begin() + long(question), extra.begin(), extra.end());
    result.push_back(reply);
    return result;
}

// Runs every reader over one message; returns whether it parsed.
bool readEverything(Bytes const& bytes, DNS::Query const& query)
{
    Exact exact(bytes);
    std::unique_ptr<DNS::Response> parsed;
    try {
        parsed = std::make_unique<DNS::Response>(exact.data.get(), exact.size);
    } catch (std::runtime_error const&) {
        return false;
    }
    DNS::Response const& response = *parsed;
    size_t checksum = response.id() + size_t(response.rcode()) + size_t(response.opcode()) + response.truncated();
    for (ns_sect section : {ns_s_qd, ns_s_an, ns_s_ns, ns_s_ar}) {
        int count = response.records(section);
        checksum += response.records(section, ns_t_a, ns_c_in) + response.records(section, ns_t_txt, ns_c_in);
        for (int i = 0; i < count; ++i) {
            try {
                DNS::Record record(response, section, i);
                checksum += std::strlen(record.name()) + record.type() + record.ttl();
                // The data lies inside the message (questions have none).
                if (record.size() > 0) {
                    EXPECT_GE(record.data(), response.data());
                    EXPECT_LE(record.data() + record.size(), response.data() + response.size());
                }
                for (uint16_t k = 0; k < record.size(); ++k) checksum += record.data()[k];
                DNS::Canonicalizer canonical;
                try {
                    switch (record.type()) {
                    case ns_t_a: {
                        DNS::A a(record);
                        a.rdata(canonical);
                        std::ostringstream text;
                        text << DNS::Ip(record);
                        checksum += text.str().size();
                        break;
                    }
                    case ns_t_aaaa: {
                        DNS::AAAA aaaa(record);
                        std::ostringstream text;
                        text << aaaa.ip();
                        checksum += text.str().size();
                        break;
                    }
                    case ns_t_mx: checksum += std::strlen(DNS::MX(response, record).exchange()); break;
                    case ns_t_ptr: checksum += std::strlen(DNS::PTR(response, record).target()); break;
                    case ns_t_opt: checksum += size_t(DNS::OPT(response, record).rcode()); break;
                    default: break;
                    }
                } catch (std::runtime_error const&) {
                }
            } catch (std::runtime_error const&) {
            }
        }
    }
    // A name may be asked for at any offset.
    for (size_t offset = 0; offset < response.size(); ++offset) {
        try {
            DNS::Decompressed name(response.data(), response.data() + response.size(), response.data() + offset);
            checksum += std::strlen(name) + size_t(name.consumed());
        } catch (std::runtime_error const&) {
        }
    }
    checksum += query.matches(response);
    DNS::Response copy(response);
    EXPECT_EQ(copy.size(), response.size());
    EXPECT_EQ(copy.records(ns_s_an), response.records(ns_s_an));
    (void)checksum;
    return true;
}

class MutatedResponses : public testing::TestWithParam<uint32_t> {};

TEST_P(MutatedResponses, ParseOrRefuse)
{
    auto corpus = seeds();
    DNS::Query query(0, "www.example.org", ns_t_a, DNS::BIT_RD);
    Mutator mutator(GetParam());
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes bytes = mutator.mutate(corpus[mutator.below(corpus.size())]);
        // Now and then, random bytes behind a valid header.
        if (mutator.chance(16)) {
            bytes.resize(12 + mutator.below(4));
            for (uint32_t n = mutator.below(200); n > 0; --n) bytes.push_back(uint8_t(mutator.below(256)));
        }
        // Mostly the query's own identifier, so that matching compares the questions.
        if (bytes.size() >= 2 && !mutator.chance(4)) {
            bytes[0] = uint8_t(query.id() >> 8);
            bytes[1] = uint8_t(query.id());
        }
        SCOPED_TRACE("case " + std::to_string(i));
        if (readEverything(bytes, query)) ++parsed;
        if (HasFailure()) return;
    }
    // The mutations leave enough messages whole to reach the record readers.
    EXPECT_GT(parsed, 300);
}

INSTANTIATE_TEST_SUITE_P(MessageRobustness, MutatedResponses, testing::Values(1u, 2u, 3u));

TEST(MessageRobustness, Regressions)
{
    DNS::Query query(0, "www.example.org", ns_t_a, DNS::BIT_RD);
    struct Case {
        char const* name;
        Bytes bytes;
        bool parses;
    };
    Bytes header = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0};
    auto with = [&](Bytes rest) {
        Bytes out = header;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"header only, counts promise records",
         {0, 1, 0x81, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         false},
        // An answer whose owner name points at itself.
        {"pointer loop", with({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}), true},
        // MX data of exactly the preference: the exchange would be read from
        // whatever follows the record.
        {"mx without exchange", with({0, 0, 15, 0, 1, 0, 0, 0, 0, 0, 2, 0, 10}), true},
        // A data length that runs past the end of the message.
        {"rdlength past end", with({0, 0, 1, 0, 1, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}), false},
        {"longer than a message can be", Bytes(65536, 0), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readEverything(c.bytes, query), c.parses);
    }
}

TEST(MessageRobustness, LargestMessagesStayFast)
{
    // 65535 bytes of the smallest records there are: every per-record reader
    // that walks the section again from its start costs the square of this.
    Bytes bytes = {0, 1, 0x81, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t count = 0;
    while (bytes.size() + 11 <= 65535) {
        bytes.insert(bytes.end(), {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0});
        ++count;
    }
    bytes[6] = uint8_t(count >> 8);
    bytes[7] = uint8_t(count);
    Exact exact(bytes);
    DNS::Response response(exact.data.get(), exact.size);
    EXPECT_EQ(response.records(ns_s_an), count);
    EXPECT_EQ(response.records(ns_s_an, ns_t_a, ns_c_in), count);
    EXPECT_EQ(response.rcode(), 0);
}

// The whole way of an answer through the resolver: a name server on a
// loopback address answers every query first with a damaged copy of its
// answer, then with the answer itself, over UDP and (after a truncated
// answer) over TCP. Every lookup ends with one outcome, whatever the damaged
// copy held, and the handler may read everything in the response it gets.
class Reader : public DNS::Handler {
public:
    void onReceived(DNS::Operation const*, DNS::Response const& response) override
    {
        ++outcomes;
        DNS::Query unrelated(0, "unrelated.example", ns_t_a, DNS::BIT_RD);
        Bytes bytes(response.data(), response.data() + response.size());
        readEverything(bytes, unrelated);
    }
    void onTimeout(DNS::Operation const*) override { ++outcomes; }
    void onCancelled(DNS::Operation const*) override { ++outcomes; }
    int outcomes = 0;
};

TEST(MessageRobustness, DamagedAnswersThroughTheResolver)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    std::mutex mutex;
    Mutator mutator(4711);
    ScriptedServer server("127.13.1.1", [&](Received const& q) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Bytes> records = {record(q.name, 1, 60, aData("192.0.2.1")),
                                      record(q.name, 15, 60, Bytes{0, 10, 0xc0, 12}),
                                      record(q.name, 16, 60, txtData({"v=spf1 -all", ""}))};
        // Names that start with "tc" are answered in full over TCP only; names
        // listed in the hosts file draw "no such name".
        bool truncate = !q.tcp && q.name.rfind("tc", 0) == 0;
        int rcode = q.name.rfind("host", 0) == 0 ? 3 : 0;
        Bytes valid = answer(q, truncate ? std::vector<Bytes>{} : records, rcode, truncate);
        Bytes damaged = mutator.mutate(mutator.chance(3) ? answer(q, records, rcode, true) : valid);
        return std::vector<Reply>{{damaged}, {valid}};
    });
    auto config = configuration("nameserver 127.13.1.1\noptions timeout:2 attempts:2\ndomain .\n",
                                "192.0.2.9 host1.example.test\n2001:db8::9 host2.example.test\n");

    const char* const names[] = {"www.example.test", "tc.example.test", "host1.example.test", "tcp2.example.test",
                                 "host2.example.test"};
    const ns_type types[] = {ns_t_a, ns_t_mx, ns_t_txt};
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Quillmere::Event::ThreadLoop loop;
        DNS::LibEv adapter(loop.loop(), true);
        DNS::Context context(&adapter, config);
        Reader reader;
        ASSERT_NE(context.query(names[i % 5], types[(i / 5) % 3], DNS::BIT_RD, &reader), nullptr);
        loop.run();
        ASSERT_EQ(reader.outcomes, 1);
        if (HasFailure()) return;
    }
}

} // namespace
