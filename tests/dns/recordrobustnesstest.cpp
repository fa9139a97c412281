// Hostile answers to the typed lookups: answers holding records of every
// type the resolver reads (A, AAAA, MX, NS, PTR, CNAME, SOA, TXT with DKIM,
// DMARC and SPF texts, CAA, TLSA) are truncated, bit-flipped, given
// inflated lengths and looping or outside compression pointers, and read
// through every record list; DKIM and DMARC tag lists are mangled at the
// text level; address ranges and domain names are fed random text. The only
// acceptable outcomes are values (within their documented ranges) or the
// library's own errors; the sanitizers catch everything else.

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimrecord.h"
#include "dns/dmarcrecord.h"
#include "dns/exception.h"
#include "dns/ipaddresses.h"
#include "dns/iprange.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/ptrrecord.h"
#include "dns/publicsuffixes.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/splitteddomain.h"
#include "dns/tlsarecord.h"
#include "dns/txtrecord.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Quillmere::Dns;
using Testing::Bytes;
using Testing::record;

namespace {

// Source of reproducible damage: the same seed replays the same sequence of cases. Each draw
// advances the one generator, so adding or removing a draw changes the cases that follow.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids a division by zero;
    // callers still have to check that there is an element to index.
    uint32_t below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    // True once in n draws on average.
    bool chance(uint32_t n) { return below(n) == 0; }

    // Byte-level damage to a message.
    Bytes mutate(Bytes data)
    {
        // One to three injuries, each applied to the result of the one before. The size is read
        // anew each time because an earlier step may have cut the data down to nothing.
        for (uint32_t count = 1 + below(3); count > 0; --count) {
            size_t size = data.size();
            switch (below(7)) {
            // Only shortens: the new size lies between 0 and the old one, so the message may also
            // stay whole.
            case 0: data.resize(below(size + 1)); break;
            case 1:
                if (size > 0) data[below(size)] ^= uint8_t(1u << below(8));
                break;
            case 2:
                if (size > 0) data[below(size)] = uint8_t(below(256));
                break;
            case 3: { // a 16-bit count or length made extreme or a little larger
                if (size < 2) break;
                // The last position drawn is size - 2, which keeps the second byte of the pair
                // inside the data.
                size_t at = below(size - 1);
                // Half of the draws give 0xffff shifted right by 0 to 15 bits, that is 65535 down
                // to 1. The others add 1 to 8 to the value found, so a length of 4 becomes 5 to
                // 12; a sum above 65535 wraps when the two bytes are stored.
                unsigned value = below(2) ? 0xffffu >> below(16) : ((data[at] << 8) | data[at + 1]) + 1 + below(8);
                data[at] = uint8_t(value >> 8);
                data[at + 1] = uint8_t(value);
                break;
            }
            case 4: { // a compression pointer anywhere, itself included
                if (size < 2) break;
                size_t at = below(size - 1);
                // One pointer in three aims at itself, the shortest possible loop. The others aim
                // anywhere up to 15 bytes past the end.
                size_t target = below(3) ? below(size + 16) : at;
                // The two top bits mark a compression pointer and the other 14 hold the offset: a
                // target of 0x0136 is stored as c1 36.
                data[at] = uint8_t(0xc0 | ((target >> 8) & 0x3f));
                data[at + 1] = uint8_t(target);
                break;
            }
            case 5: // a character-string or label length that runs on
                if (size > 0) data[below(size)] = uint8_t(below(256));
                break;
            default: {
                Bytes extra;
                for (uint32_t n = 1 + below(12); n > 0; --n) extra.push_back(uint8_t(below(256)));
                // Inserting up to 12 bytes moves everything behind them, so counts, lengths and
                // pointers that were right no longer fit. The end of the data is a possible place
                // too.
                data.insert(data.begin() + long(below(size + 1)), extra.begin(), extra.end());
                break;
            }
            }
        }
        return data;
    }

    // Text-level damage to a tag list ("v=DKIM1; k=rsa; p=...").
    std::string mangle(std::string text)
    {
        // Separators, repeated tags and awkward numbers. 4294967396 is 2^32 + 100, which would
        // pass for a valid 100 if it were cut to 32 bits, and the twenty nines exceed 64 bits.
        static const char* const pieces[] = {";", "=", " ", "\t", ";;", "==", "v=DKIM1", "v=DMARC1", "p=", "pct=",
                                             "pct=-5", "pct=4294967396", "ri=99999999999999999999", "sp=reject",
                                             "fo=d", "adkim=s", "\xff\xfe", "k=rsa",
                                             "rua=mailto:a@b", "t=y:s"};
        for (uint32_t count = 1 + below(4); count > 0; --count) {
            size_t size = text.size();
            switch (below(6)) {
            case 0: text.resize(below(size + 1)); break;
            // A NUL byte inside the text makes its length differ from what strlen() finds.
            case 5: text.insert(below(size + 1), 1, '\0'); break;
            case 1: text.insert(below(size + 1), pieces[below(std::size(pieces))]); break;
            case 2:
                // The start lies inside the text; a count that reaches past the end is clipped by
                // erase().
                if (size > 0) text.erase(below(size), 1 + below(10));
                break;
            case 3:
                if (size > 0) text[below(size)] = char(below(256));
                break;
            // Up to 599 equal letters, enough to push a tag list across the 255-byte limit of a
            // character-string.
            default: text.insert(below(size + 1), std::string(below(600), char('a' + below(26)))); break;
            }
        }
        return text;
    }

private:
    std::mt19937 _random;
};

// TXT data: the text cut into character-strings of at most 255 bytes.
Bytes txt(std::string const& text)
{
    Bytes out;
    // The test for at == 0 lets an empty text through once, giving a single zero length byte. A
    // text of 300 bytes becomes pieces of 255 and 45, 302 bytes with their length bytes; one of
    // exactly 255 stays a single piece.
    for (size_t at = 0; at < text.size() || at == 0; at += 255) {
        std::string piece = text.substr(at, 255);
        out.push_back(uint8_t(piece.size()));
        out.insert(out.end(), piece.begin(), piece.end());
        if (text.empty()) break;
    }
    return out;
}

// The question name is encoded first after the 12-byte header, which is what lets the seeds and
// the regression cases work with fixed offsets.
Bytes message(char const* name, uint16_t type, std::vector<Bytes> const& answers)
{
    Testing::Message m;
    m.id = 7;
    m.questions.emplace_back(name, type);
    m.answers = answers;
    return m.encode();
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<Bytes> seeds()
{
    using Testing::wireName;
    // Compressed names point back at the question name at offset 12.
    Bytes pointer = {0xc0, 12};
    // Well-formed messages that together cover the types read below. They mix types within a
    // message because the reader tries each list on each answer, whatever the question was. "mx2"
    // followed by the pointer spells mx2.example.org, and the 300 letters make the DKIM text span
    // two character-strings.
    return {
        message("example.org", ns_t_mx,
                {record("example.org", ns_t_mx, 300, concat({{0, 10}, wireName("mx1.example.org")})),
                 record("example.org", ns_t_mx, 300, concat({{0, 20}, {3, 'm', 'x', '2'}, pointer}))}),
        message("example.org", ns_t_a,
                {record("example.org", ns_t_cname, 60, wireName("web.example.org")),
                 record("web.example.org", ns_t_a, 60, Testing::aData("192.0.2.1")),
                 record("web.example.org", ns_t_aaaa, 60, Testing::aaaaData("2001:db8::1")),
                 record("example.org", ns_t_ns, 60, pointer),
                 record("1.2.0.192.in-addr.arpa", ns_t_ptr, 60, wireName("web.example.org"))}),
        message("example.org", ns_t_soa,
                {record("example.org", ns_t_soa, 60,
                        concat({wireName("ns.example.org"), {4, 'h', 'o', 's', 't', 0xc0, 12},
                                Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}}))}),
        message("sel._domainkey.example.org", ns_t_txt,
                {record("sel._domainkey.example.org", ns_t_txt, 300,
                        txt("v=DKIM1; k=rsa; h=sha256; s=email; t=s; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ" +
                            std::string(300, 'A'))),
                 record("_dmarc.example.org", ns_t_txt, 300,
                        txt("v=DMARC1; p=quarantine; sp=reject; pct=50; rua=mailto:d@example.org; fo=1; adkim=s")),
                 record("example.org", ns_t_txt, 300, txt("v=spf1 ip4:192.0.2.0/24 -all")),
                 record("example.org", ns_t_txt, 300, Testing::txtData({"", "two", "strings"}))}),
        message("example.org", ns_t_caa,
                {record("example.org", ns_t_caa, 60, {0, 5, 'i', 's', 's', 'u', 'e', 'c', 'a', '.', 'o', 'r', 'g'}),
                 record("_25._tcp.example.org", ns_t_tlsa, 60, {3, 1, 1, 0xde, 0xad, 0xbe, 0xef})}),
    };
}

// Reads the answer through every record list; returns the number of
// records read.
size_t readAll(DNS::Response const& response)
{
    size_t count = 0;
    // Counts the records of one list and touches each of them, so that their texts are really read
    // and not just stored.
    auto each = [&](auto const& list, auto&& touch) {
        count += list.size();
        for (auto const& item : list) touch(item);
    };
    // Gives the values read a use; the number itself is not checked.
    size_t checksum = 0;
    auto text = [&](std::string const& value) { checksum += value.size(); };
    // Each list has its own try block, because a list that finds no record of its type throws, and
    // that must not keep the others from reading. Only the library's own exception is caught;
    // anything else escapes and fails the test.
    try {
        each(ARecords(response), [&](ARecord const& r) { checksum += r.ip().version(); });
    } catch (Exception const&) {
    }
    try {
        each(AaaaRecords(response), [&](AaaaRecord const& r) { checksum += r.ip().version(); });
    } catch (Exception const&) {
    }
    try {
        each(MxRecords(response), [&](MxRecord const& r) { checksum += std::strlen(r.exchange()) + r.preference(); });
    } catch (Exception const&) {
    }
    try {
        each(NsRecords(response), [&](NsRecord const& r) { checksum += std::strlen(r.nameserver()); });
    } catch (Exception const&) {
    }
    try {
        each(PtrRecords(response), [&](PtrRecord const& r) { checksum += std::strlen(r.target()); });
    } catch (Exception const&) {
    }
    try {
        each(CnameRecords(response), [&](CnameRecord const& r) { checksum += std::strlen(r.cname()); });
    } catch (Exception const&) {
    }
    try {
        each(SoaRecords(response), [&](SoaRecord const& r) { text(r.nameserver()), text(r.mailbox()); });
    } catch (Exception const&) {
    }
    try {
        each(TxtRecords(response), [&](TxtRecord const& r) {
            // The text may contain NUL bytes, so strlen() can stop short of the length but must
            // not run beyond it.
            EXPECT_EQ(std::strlen(r.text()) <= r.length(), true);
            checksum += r.length();
        });
    } catch (Exception const&) {
    }
    try {
        each(SpfRecords(response), [&](SpfRecord const& r) { checksum += std::strlen(r.rules()); });
    } catch (Exception const&) {
    }
    try {
        each(DkimRecords(response), [&](DkimRecord const& r) {
            // A version tag may be missing, but a record with a different one must not be
            // accepted.
            EXPECT_TRUE(r.v().empty() || r.v() == "DKIM1");
            text(r.k()), text(r.p()), text(r.h()), text(r.s()), text(r.t());
        });
    } catch (Exception const&) {
    }
    try {
        each(DmarcRecords(response), [&](DmarcRecord const& r) {
            // The ranges hold however the text was damaged: tags such as "pct=-5" or
            // "pct=4294967396" must not leave a percentage outside 0 to 100.
            EXPECT_TRUE(r.p() >= 1 && r.p() <= 3) << r.p();
            EXPECT_TRUE(r.sp() >= 0 && r.sp() <= 3) << r.sp();
            EXPECT_TRUE(r.pct() >= 0 && r.pct() <= 100) << r.pct();
            EXPECT_TRUE(r.adkim() == 0 || r.adkim() == 1);
            EXPECT_TRUE(r.aspf() == 0 || r.aspf() == 1);
            EXPECT_TRUE(r.fo() >= 0 && r.fo() <= 3);
            text(r.rua()), text(r.ruf());
        });
    } catch (Exception const&) {
    }
    try {
        each(CaaRecords(response), [&](CaaRecord const& r) {
            // At most 15 bytes (a tag may hold a NUL byte, which ends it here).
            EXPECT_LE(std::strlen(r.tag()), 15u);
            checksum += std::strlen(r.value());
        });
    } catch (Exception const&) {
    }
    try {
        each(TlsaRecords(response), [&](TlsaRecord const& r) { text(r.data()); });
    } catch (Exception const&) {
    }
    // Stands outside the try blocks: appending has to cope with a damaged answer without throwing.
    IpAddresses addresses;
    addresses.append(response);
    // These addresses are added to what the A and AAAA lists counted, so the total measures how
    // much was read, not how many distinct records there were.
    count += addresses.size();
    (void)checksum;
    return count;
}

// The parameter is the seed of the mutator.
class MutatedAnswers : public testing::TestWithParam<uint32_t> {};

TEST_P(MutatedAnswers, RecordsOrNothing)
{
    auto corpus = seeds();
    Mutator mutator(GetParam());
    size_t records = 0;
    for (int i = 0; i < 2500; ++i) {
        // The mutator takes its data by value, so the corpus stays whole and damage does not pile
        // up from case to case.
        Bytes bytes = mutator.mutate(corpus[mutator.below(corpus.size())]);
        SCOPED_TRACE("case " + std::to_string(i));
        // A heap block of exactly the message's size lets the address sanitizer notice a read one
        // byte past the end, which the spare capacity of a vector could hide. An empty message
        // gets one byte of storage but is still passed with size 0.
        auto exact = std::make_unique<unsigned char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        std::unique_ptr<DNS::Response> response;
        try {
            response = std::make_unique<DNS::Response>(exact.get(), bytes.size());
        } catch (std::runtime_error const&) {
            // Refusing a damaged message outright is a proper outcome, so the case just ends.
            continue;
        }
        records += readAll(*response);
        // Stops at the first failing case, whose number is in the trace, instead of reporting the
        // same fault many times over.
        if (HasFailure()) return;
    }
    // Guards the test itself: if nearly all the messages were refused, the record readers would
    // hardly be exercised.
    EXPECT_GT(records, 1000u);
}

// Three seeds of 2500 cases each, 7500 damaged messages in all.
INSTANTIATE_TEST_SUITE_P(RecordRobustness, MutatedAnswers, testing::Values(11u, 12u, 13u));

TEST(RecordRobustness, MangledTagLists)
{
    const std::string dkim = "v=DKIM1; k=rsa; h=sha256; s=email; t=s; n=note; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ";
    const std::string dmarc = "v=DMARC1; p=reject; sp=none; pct=20; rf=afrf; ri=3600; rua=mailto:a@example.org; "
                              "ruf=mailto:f@example.org; fo=s; adkim=r; aspf=s";
    Mutator mutator(77);
    size_t read = 0;
    for (int i = 0; i < 2000; ++i) {
        // Only the tag list is damaged. The message around it is encoded afterwards and stays
        // well-formed, so the text reaches the DKIM and DMARC parsers instead of being stopped
        // earlier.
        std::string text = mutator.mangle(mutator.below(2) ? dkim : dmarc);
        SCOPED_TRACE("case " + std::to_string(i));
        Bytes bytes = message("x.example.org", ns_t_txt, {record("x.example.org", ns_t_txt, 60, txt(text))});
        if (bytes.size() > 65535) continue;
        DNS::Response response(bytes.data(), bytes.size());
        read += readAll(response);
        if (HasFailure()) return;
    }
    // Each of the 2000 messages holds one TXT record, so a larger total needs some texts to be
    // read by a second list as well.
    EXPECT_GT(read, 2000u);
}

TEST(RecordRobustness, Regressions)
{
    struct Case {
        char const* name;
        Bytes data;
        uint16_t type;
        size_t records; // read by the list of that type
    };
    // The cases with 0 records must be dropped by the reader. A pointer to the owner name is an
    // ordinary compressed name and is kept, and an SOA needs only its two names to count.
    const Case cases[] = {
        // An MX whose exchange name would continue past its own data.
        {"mx name past data", {0, 10, 3, 'm', 'x', '1'}, ns_t_mx, 0},
        {"mx preference only", {0, 10}, ns_t_mx, 0},
        // The owner name sits at offset 12 + 17 (question) = 29, the exchange
        // name at 29 + 13 + 10 + 2 = 54.
        {"mx pointing at itself", {0, 10, 0xc0, 54}, ns_t_mx, 0},
        {"mx pointing at its owner name", {0, 10, 0xc0, 29}, ns_t_mx, 1},
        {"caa tag length 0", {0, 0, 'x'}, ns_t_caa, 0},
        {"caa tag past data", {0, 9, 'i', 's', 's'}, ns_t_caa, 0},
        {"tlsa of two bytes", {3, 1}, ns_t_tlsa, 0},
        {"txt string past data", {10, 'a', 'b'}, ns_t_txt, 0},
        {"soa cut after names", concat({Testing::wireName("a"), Testing::wireName("b"), {0, 0, 0, 1}}), ns_t_soa, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = message("example.org", c.type, {record("example.org", c.type, 60, c.data)});
        DNS::Response response(bytes.data(), bytes.size());
        // Stays 0 when the list throws, so an exception and an empty list are judged alike.
        size_t count = 0;
        try {
            // Builds only the list of the case's own type, since any other would throw for want of
            // records.
            switch (c.type) {
            case ns_t_mx: count = MxRecords(response).size(); break;
            case ns_t_caa: count = CaaRecords(response).size(); break;
            case ns_t_tlsa: count = TlsaRecords(response).size(); break;
            case ns_t_txt: count = TxtRecords(response).size(); break;
            default: count = SoaRecords(response).size(); break;
            }
        } catch (Exception const& e) {
            // A malformed record is passed over and not reported as such, so the one error
            // expected here is that of an answer without usable records.
            EXPECT_STREQ(e.what(), "No records of this type");
        }
        EXPECT_EQ(count, c.records);
    }
}

TEST(RecordRobustness, RandomRangesAndDomains)
{
    Mutator mutator(5);
    static const char* const pieces[] = {"192.0.2.1", "/", "24", "/129", "::", "2001:db8::", "%", "0x10", ".", "..",
                                         "example", "co.uk", "*", "!", "ck", "www", "-", "\xc3\xa9", " ", "999999999"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Up to five pieces, possibly none, so the empty text is covered too.
        for (uint32_t n = mutator.below(6); n > 0; --n) text += pieces[mutator.below(std::size(pieces))];
        // One text in four gets a run of up to 299 letters, beyond the DNS limits for a label and
        // for a whole name.
        if (mutator.chance(4)) text += std::string(mutator.below(300), char('a' + mutator.below(26)));
        SCOPED_TRACE(text);
        try {
            // Most of these texts are no ranges, and a std::runtime_error is the accepted answer.
            // Those that parse are tried against an address of either family.
            IpRange range(text.data(), text.size());
            (void)range.contains(DNS::Ip("192.0.2.200"));
            (void)range.contains(DNS::Ip("2001:db8::1"));
        } catch (std::runtime_error const&) {
        }
        SplittedDomain tails(text.c_str());
        // The text contains no NUL byte, so its size is the length of the whole name and bounds
        // each of its tails.
        for (size_t k = 0; k < tails.size(); ++k) EXPECT_LE(std::strlen(tails[k]), text.size());
        char const* suffix = PublicSuffixes::instance().suffix(text.c_str());
        char const* organization = PublicSuffixes::instance().organization(text.c_str());
        // Both are tails of the name, or texts of the list.
        if (organization != nullptr) {
            // Compares addresses: the organization points into the name passed in, so the text has
            // to outlive it and stay unchanged. It may begin at the very start, when the name is
            // itself the organization.
            EXPECT_GE(organization, text.c_str());
            EXPECT_LE(organization, text.c_str() + text.size());
        }
        if (suffix != nullptr) {
            // The suffix may point into the rule list, so only its length can be checked against
            // the name.
            EXPECT_LE(std::strlen(suffix), text.size());
        }
        if (HasFailure()) return;
    }
}

} // namespace
