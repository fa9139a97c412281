/*
 * Checks how typed record lists read DNS answers that are built in memory. Each test puts
 * hand-made records into a message, encodes it, decodes it again as a DNS::Response and fills a
 * list from that, either with the list's constructor or through onReceived. Unusable records are
 * expected to be left out without spoiling the rest, so many checks are about how many entries
 * remain and which ones. No name server or event loop takes part.
 */
#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimrecord.h"
#include "dns/dmarcrecord.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/ptrrecord.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/tlsarecord.h"
#include "dns/txtrecord.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>
#include <cstring>
#include <sstream>

using namespace Quillmere::Dns;
using Testing::Bytes;
using Testing::record;

namespace {

// An answer to `name` of `type` holding these records.
struct Answer {
    Answer(char const* name, uint16_t type, std::vector<Bytes> records)
    {
        // The records come in already encoded, so a test can pass data that is cut short or
        // otherwise malformed.
        Testing::Message message;
        message.id = 99;
        // The question name follows the fixed 12-byte header, so it starts at offset 12. A
        // compressed name in record data can point there.
        message.questions.emplace_back(name, type);
        message.answers = std::move(records);
        bytes = message.encode();
        response = std::make_unique<DNS::Response>(bytes.data(), bytes.size());
    }
    // Kept beside the response so that the buffer it was decoded from lives just as long.
    Bytes bytes;
    std::unique_ptr<DNS::Response> response;
};

// Fills a list the way a finished lookup would, through onReceived, with a null operation because
// no query was made. Tests that expect an empty list go through here, since the constructor is
// expected to throw when it finds no record of its type.
template <typename List>
List parse(Answer const& answer)
{
    List list;
    list.onReceived(nullptr, *answer.response);
    return list;
}

// Each element becomes a separate string within one TXT record, so a case can choose where its
// text is split.
Bytes txt(std::vector<std::string> const& strings) { return Testing::txtData(strings); }

// One answer is read as several types; each list has to pick out its own records.
TEST(Records, AddressesSkipWhatIsNotTheirType)
{
    // An A question answered through an alias: the CNAME, two good addresses under the alias
    // target, and an address record with three bytes instead of four.
    Answer answer("www.example", 1,
                  {record("www.example", 5, 300, Testing::wireName("host.example")), record("host.example", 1, 60, Testing::aData("192.0.2.1")),
                   record("host.example", 1, 30, Testing::aData("192.0.2.2")), record("host.example", 1, 30, {192, 0, 2})});
    ARecords a(*answer.response);
    ASSERT_EQ(a.size(), 2u); // the CNAME and the 3-byte record are left out
    std::ostringstream text;
    text << a[0].ip() << ' ' << a[1].ip();
    EXPECT_EQ(text.str(), "192.0.2.1 192.0.2.2");
    // The two good records have TTLs of 60 and 30, so this also shows that the order of the answer
    // is kept.
    EXPECT_EQ(a[0].ttl(), 60u);
    EXPECT_EQ(a[0].name(), "host.example");

    Answer six("six.example", 28, {record("six.example", 28, 60, Testing::aaaaData("::ffff:192.0.2.9")),
                                    record("six.example", 28, 60, Testing::aaaaData("2001:db8::9"))});
    AaaaRecords aaaa(*six.response);
    ASSERT_EQ(aaaa.size(), 2u);
    // An IPv4-mapped IPv6 address is expected to come out as an IPv4 one, so code that handles
    // AAAA records can meet version 4.
    EXPECT_EQ(aaaa[0].ip().version(), 4);
    EXPECT_EQ(aaaa[1].ip(), DNS::Ip("2001:db8::9"));

    // The same response that gave two addresses gives its single CNAME here.
    CnameRecords cname(*answer.response);
    ASSERT_EQ(cname.size(), 1u);
    EXPECT_STREQ(cname[0].cname(), "host.example");

    // The answer holds AAAA records only. The constructor has to throw a nodata error, not leave
    // an empty list, and FAIL() is reached only if it does not.
    try {
        ARecords none(*six.response);
        FAIL();
    } catch (Exception const& error) {
        EXPECT_STREQ(error.what(), "No records of this type");
        EXPECT_EQ(error.type(), Error::nodata);
    }
}

// Covers types whose data contains a name, which may be compressed and so can be read only with
// the whole message at hand.
TEST(Records, NamesInRecordData)
{
    // MX exchanges, the second one compressed to point at the question name.
    Bytes mx1{0, 20};
    Bytes name1 = Testing::wireName("mx1.example");
    mx1.insert(mx1.end(), name1.begin(), name1.end());
    // Preference 10, the label mx2, then a pointer to offset 12, where the question name example
    // starts. Together they read mx2.example.
    Bytes mx2{0, 10, 3, 'm', 'x', '2', 0xc0, 12};
    Bytes mx3{0, 30, 0}; // the root: a null MX
    // The pointer leads to offset 255, beyond the end of this short message, so the record has to
    // be dropped.
    Bytes broken{0, 5, 0xc0, 0xff};
    // Five records go in. The broken pointer and the single byte, too short for the two-byte
    // preference, are lost, which leaves three.
    Answer answer("example", 15, {record("example", 15, 60, mx1), record("example", 15, 60, mx2), record("example", 15, 60, mx3),
                                   record("example", 15, 60, broken), record("example", 15, 60, {0})});
    MxRecords mx = parse<MxRecords>(answer);
    ASSERT_EQ(mx.size(), 3u);
    // Before sorting the list is in answer order, so the exchanger with preference 10 is still
    // second.
    EXPECT_STREQ(mx[1].exchange(), "mx2.example");
    // Sorting puts the lowest preference first: 20, 10, 30 becomes 10, 20, 30, and mx1.example
    // moves to the second place.
    mx.sort();
    EXPECT_EQ(mx[0].preference(), 10u);
    EXPECT_EQ(mx[1].preference(), 20u);
    EXPECT_EQ(mx[2].preference(), 30u);
    EXPECT_STREQ(mx[1].exchange(), "mx1.example");
    // The root name reads as a single dot rather than an empty string.
    EXPECT_STREQ(mx[2].exchange(), ".");

    Answer ns("example", 2, {record("example", 2, 60, Testing::wireName("ns1.example")), record("example", 2, 60, Testing::wireName("ns2.example"))});
    NsRecords servers(*ns.response);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_STREQ(servers[1].nameserver(), "ns2.example");

    Answer ptr("1.2.0.192.in-addr.arpa", 12, {record("1.2.0.192.in-addr.arpa", 12, 60, Testing::wireName("host.example"))});
    PtrRecords targets(*ptr.response);
    EXPECT_STREQ(targets[0].target(), "host.example");
}

// An SOA record is two names followed by five numbers. One that is cut short within the numbers is
// still kept for its names.
TEST(Records, StartOfAuthority)
{
    Bytes full = Testing::wireName("ns.example");
    Bytes mailbox = Testing::wireName("hostmaster.example");
    full.insert(full.end(), mailbox.begin(), mailbox.end());
    // Five 32-bit numbers, high byte first: serial 1, refresh 0x0e10 = 3600, retry 0x0384 = 900,
    // expire 0x093a80 = 604800 and minimum 0x012c = 300.
    Bytes numbers{0, 0, 0, 1, 0, 0, 0x0e, 0x10, 0, 0, 0x03, 0x84, 0, 0x09, 0x3a, 0x80, 0, 0, 0x01, 0x2c};
    // Copied before the numbers are added, so it holds just the two names at this point.
    Bytes shortened = full;
    full.insert(full.end(), numbers.begin(), numbers.end());
    // Ten bytes are two and a half numbers. The serial's four bytes are all there, yet it is
    // expected to read 0 and not 1: the numbers count only as a complete set.
    shortened.insert(shortened.end(), numbers.begin(), numbers.begin() + 10);
    Answer answer("example", 6, {record("example", 6, 60, full), record("example", 6, 60, shortened)});
    SoaRecords soa(*answer.response);
    ASSERT_EQ(soa.size(), 2u);
    EXPECT_EQ(soa[0].nameserver(), "ns.example");
    EXPECT_EQ(soa[0].mailbox(), "hostmaster.example");
    EXPECT_EQ(soa[0].serial(), 1u);
    EXPECT_EQ(soa[0].refresh(), 3600u);
    EXPECT_EQ(soa[0].retry(), 900u);
    EXPECT_EQ(soa[0].expire(), 604800u);
    EXPECT_EQ(soa[0].minimum(), 300u);
    EXPECT_EQ(soa[1].mailbox(), "hostmaster.example");
    EXPECT_EQ(soa[1].serial(), 0u); // the numbers do not fit
}

// Each case is read both as plain text and as an SPF policy, since both are carried in TXT
// records.
TEST(Records, TextsAndSpfPolicies)
{
    // `txt` and `spf` say whether each list accepts the record. `rules` is what remains after the
    // version and the spaces behind it. The version must match exactly, in lower case, and be
    // followed by a space or the end, so v=spf10 and a tab after the version are both refused.
    struct Case {
        Bytes data;
        bool txt;
        char const* text;
        bool spf;
        char const* rules;
    } cases[] = {
        {txt({"ab", "cd"}), true, "abcd", false, ""},
        {txt({"ab", "", "cd"}), true, "abcd", false, ""}, // an empty string does not end the text
        {{}, true, "", false, ""},
        {{5, 'a', 'b'}, false, "", false, ""}, // a length past the data
        {txt({"v=spf1"}), true, "v=spf1", true, ""},
        {txt({"v=spf1 -all"}), true, "v=spf1 -all", true, "-all"},
        {txt({"v=spf1   ", "ip4:192.0.2.0/24 -all"}), true, "v=spf1   ip4:192.0.2.0/24 -all", true, "ip4:192.0.2.0/24 -all"},
        {txt({"v=spf10"}), true, "v=spf10", false, ""},
        {txt({"V=spf1 -all"}), true, "V=spf1 -all", false, ""},
        {txt({"v=spf1\t-all"}), true, "v=spf1\t-all", false, ""},
        {txt({"v=spf"}), true, "v=spf", false, ""},
    };
    for (auto& c : cases) {
        Answer answer("example", 16, {record("example", 16, 60, c.data)});
        TxtRecords texts = parse<TxtRecords>(answer);
        // A record with no data at all still counts as one empty text, but a string length that
        // runs past the data drops the record.
        ASSERT_EQ(texts.size(), c.txt ? 1u : 0u) << c.text;
        if (c.txt) {
            EXPECT_STREQ(texts[0].text(), c.text);
            EXPECT_EQ(texts[0].length(), std::strlen(c.text));
        }
        SpfRecords spf = parse<SpfRecords>(answer);
        ASSERT_EQ(spf.size(), c.spf ? 1u : 0u) << c.text;
        if (c.spf) {
            // Built from pointer and size, so a wrong size() fails here as well.
            EXPECT_EQ(std::string(spf[0].rules(), spf[0].size()), c.rules);
        }
    }
    // A copy keeps its own rules.
    Answer answer("example", 16, {record("example", 16, 60, txt({"v=spf1 a mx"}))});
    SpfRecords original = parse<SpfRecords>(answer);
    SpfRecord copy = original[0];
    // Empties the list the copy was taken from. A copy that merely pointed into the old record
    // would be left with a dangling pointer.
    original = SpfRecords();
    EXPECT_STREQ(copy.rules(), "a mx");
}

TEST(Records, AuthorisationsAndTlsa)
{
    // The length byte is given apart from the tag, so that a case can make the two disagree.
    auto caa = [](uint8_t flags, uint8_t length, std::string tag, std::string value) {
        Bytes data{flags, length};
        data.insert(data.end(), tag.begin(), tag.end());
        data.insert(data.end(), value.begin(), value.end());
        return data;
    };
    // The first two are good, the second with an empty value. The others have an empty tag, a tag
    // of 16 characters, and a tag length of 9 where only 5 bytes follow; all three are dropped.
    Answer answer("example", 257, {record("example", 257, 60, caa(0, 5, "issue", "ca.example")),
                                    record("example", 257, 60, caa(128, 5, "iodef", "")),
                                    record("example", 257, 60, caa(0, 0, "", "x")),
                                    record("example", 257, 60, caa(0, 16, "issueissueissue1", "x")),
                                    record("example", 257, 60, caa(0, 9, "issue", ""))});
    CaaRecords list = parse<CaaRecords>(answer);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].tag(), "issue");
    EXPECT_STREQ(list[0].value(), "ca.example");
    EXPECT_EQ(list[1].flags(), 128);
    // length() is the size of the value, here 0, not of the five-letter tag.
    EXPECT_EQ(list[1].length(), 0u);

    // Three single-byte fields come before the data. Exactly three bytes make a record with empty
    // data; two bytes are too few and the record is dropped.
    Answer tlsa("_443._tcp.example", 52, {record("_443._tcp.example", 52, 60, {3, 1, 1, 0xde, 0xad, 0x00, 0xef}),
                                          record("_443._tcp.example", 52, 60, {2, 0, 0}),
                                          record("_443._tcp.example", 52, 60, {2, 0})});
    TlsaRecords records = parse<TlsaRecords>(tlsa);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].usage(), 3);
    EXPECT_EQ(records[0].selector(), 1);
    EXPECT_EQ(records[0].matchingType(), 1);
    // The explicit length of 4 is needed because the data contains a zero byte, which would
    // otherwise end the string after two characters.
    EXPECT_EQ(records[0].data(), std::string("\xde\xad\x00\xef", 4));
    EXPECT_TRUE(records[1].data().empty());
}

TEST(Records, DkimKeys)
{
    // The one-letter fields hold the expected value of the tag with the same letter. A tag that is
    // missing reads as an empty string, with no default filled in: the first case has no s tag and
    // expects "".
    struct Case {
        std::vector<std::string> strings;
        bool accepted;
        char const *v, *k, *s, *h, *p, *t;
    } cases[] = {
        {{"v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDw"}, true, "DKIM1", "rsa", "", "", "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDw", ""},
        {{"v=DKIM1; h=sha256; k=rsa; s=email; t=y:s; n=notes here; p=AAAA"}, true, "DKIM1", "rsa", "email", "sha256", "AAAA", "y:s"},
        {{"k=rsa; p=AAAB"}, true, "", "rsa", "", "", "AAAB", ""},          // no v tag: accepted
        {{"v=DKIM2; p=AAAA"}, false, "", "", "", "", "", ""},
        {{"v=DKIM1; hash=sha1; pub=XXXX; p=AAAC"}, true, "DKIM1", "", "", "", "AAAC", ""}, // full tag names only
        {{" v = DKIM1 ; p= AAAD ;"}, true, "DKIM1", "", "", "", "AAAD", ""},   // white space around tags
        {{"v=DKIM1; p=  abc def  "}, true, "DKIM1", "", "", "", "abc def", ""},
        {{"v=DKIM1; p=MIGf", "MA0G"}, true, "DKIM1", "", "", "", "MIGfMA0G", ""}, // strings joined
        {{"v=DKIM1; p="}, true, "DKIM1", "", "", "", "", ""},                    // a revoked key
        {{"V=DKIM1; p=AAAE"}, true, "", "", "", "", "AAAE", ""},                 // tags are case-sensitive
    };
    for (auto& c : cases) {
        Answer answer("sel._domainkey.example", 16, {record("sel._domainkey.example", 16, 60, txt(c.strings))});
        DkimRecords keys = parse<DkimRecords>(answer);
        ASSERT_EQ(keys.size(), c.accepted ? 1u : 0u) << c.strings[0];
        // A refused record leaves the list empty, so there is no keys[0] to look at.
        if (!c.accepted) continue;
        DkimRecord const& key = keys[0];
        EXPECT_EQ(key.v(), c.v) << c.strings[0];
        EXPECT_EQ(key.k(), c.k) << c.strings[0];
        EXPECT_EQ(key.s(), c.s) << c.strings[0];
        EXPECT_EQ(key.h(), c.h) << c.strings[0];
        EXPECT_EQ(key.p(), c.p) << c.strings[0];
        EXPECT_EQ(key.t(), c.t) << c.strings[0];
    }
}

TEST(Records, DmarcPolicies)
{
    // The numbers are those the getters return. By the cases below, p and sp use 1 for none, 2 for
    // quarantine and 3 for reject, and sp is 0 when it is missing or invalid. adkim and aspf are 0
    // for s and otherwise 1. Missing tags give pct 100 and ri 86400, and a pct of 150 or -5 also
    // leaves 100.
    struct Case {
        char const* text;
        bool accepted;
        int adkim, aspf, fo, p, pct, rf, ri;
        char const *rua, *ruf;
        int sp;
    } cases[] = {
        {"v=DMARC1; p=reject; rua=mailto:reports@example.org", true, 1, 1, 0, 3, 100, 0, 86400, "mailto:reports@example.org", "", 0},
        {"v=DMARC1;p=none", true, 1, 1, 0, 1, 100, 0, 86400, "", "", 0},
        {"v = DMARC1 ; p = quarantine ; sp = reject ; adkim = s ; aspf = s ; fo = d ; pct = 50 ; ri = 3600 ; ruf = mailto:f@example.org ;",
         true, 0, 0, 2, 2, 50, 0, 3600, "", "mailto:f@example.org", 3},
        {"v=DMARC1; p=none; pct=150", true, 1, 1, 0, 1, 100, 0, 86400, "", "", 0},
        {"v=DMARC1; p=none; pct=-5", true, 1, 1, 0, 1, 100, 0, 86400, "", "", 0},
        {"v=DMARC1; p=none; pct=abc", true, 1, 1, 0, 1, 0, 0, 86400, "", "", 0},
        {"v=DMARC1; p=none; sp=maybe; adkim=x; fo=s", true, 1, 1, 3, 1, 100, 0, 86400, "", "", 0},
        // Without a valid policy a record that asks for reports reads as
        // p=none (RFC 7489 section 6.6.3); without a usable rua it is refused.
        {"v=DMARC1; rua=mailto:a@example.org", true, 1, 1, 0, 1, 100, 0, 86400, "mailto:a@example.org", "", 0},
        {"v=DMARC1; p=rejected; sp=reject; rua=mailto:a@example.org!10m", true, 1, 1, 0, 1, 100, 0, 86400, "mailto:a@example.org!10m", "", 3},
        {"v=DMARC1; p=; rua=bogus, MAILTO:dmarc%40x@example.org", true, 1, 1, 0, 1, 100, 0, 86400, "bogus,MAILTO:dmarc%40x@example.org", "", 0},
        {"v=DMARC1; rua=https://reports.example/dmarc", true, 1, 1, 0, 1, 100, 0, 86400, "https://reports.example/dmarc", "", 0},
        {"v=DMARC1; p=bogus; p=reject", true, 1, 1, 0, 3, 100, 0, 86400, "", "", 0}, // a later pair replaces an earlier one
        {"v=DMARC1; p=reject; p=bogus", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=DMARC1; ruf=mailto:a@example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=DMARC1; rua=", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=DMARC1; rua=reports@example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},    // no scheme
        {"v=DMARC1; rua=mailto:example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},      // no address
        {"v=DMARC1; rua=mailto:@example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},     // no local part
        {"v=DMARC1; rua=mailto:a@example.org!x", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},  // bad size limit
        {"v=DMARC1; rua=mailto:a%4@example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},  // broken escape
        {"v=DMARC1; rua=1mailto:a@example.org", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},   // scheme starts with a digit
        {"v=DMARC1; p=rejected", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"p=reject; v=DMARC1", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0}, // the version must come first
        {"p=reject", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=DMARC2; p=reject", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=DMARC1x; p=reject", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
        {"v=spf1 -all", false, 0, 0, 0, 0, 0, 0, 0, "", "", 0},
    };
    for (auto& c : cases) {
        Answer answer("_dmarc.example", 16, {record("_dmarc.example", 16, 60, txt({c.text}))});
        DmarcRecords policies = parse<DmarcRecords>(answer);
        // One usable address in rua is enough to save a record without a valid policy, as in the
        // list that starts with bogus. With p=reject; p=bogus the later pair wins, no policy
        // remains and there is no rua, so the record is refused.
        ASSERT_EQ(policies.size(), c.accepted ? 1u : 0u) << c.text;
        if (!c.accepted) continue;
        DmarcRecord const& d = policies[0];
        EXPECT_EQ(d.adkim(), c.adkim) << c.text;
        EXPECT_EQ(d.aspf(), c.aspf) << c.text;
        EXPECT_EQ(d.fo(), c.fo) << c.text;
        EXPECT_EQ(d.p(), c.p) << c.text;
        EXPECT_EQ(d.pct(), c.pct) << c.text;
        EXPECT_EQ(d.rf(), c.rf) << c.text;
        EXPECT_EQ(d.ri(), c.ri) << c.text;
        EXPECT_EQ(d.rua(), c.rua) << c.text;
        EXPECT_EQ(d.ruf(), c.ruf) << c.text;
        EXPECT_EQ(d.sp(), c.sp) << c.text;
    }
}

} // namespace
