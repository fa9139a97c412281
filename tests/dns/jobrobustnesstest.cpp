// Hostile answers to every lookup job: a scripted server answers each
// question with well-framed messages whose records carry mangled data
// (truncated, bit-flipped, grown, spliced), records of unexpected types,
// odd owner names and random response codes. Whatever arrives, every job
// reports exactly once and frees itself; the sanitizers and the leak checker
// catch everything else.

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimjob.h"
#include "dns/dmarcjob.h"
#include "dns/ipsjob.h"
#include "dns/job.h"
#include "dns/lookuplog.h"
#include "dns/mxipsjob.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/ptrjob.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/tlsajob.h"
#include "dns/txtrecord.h"
#include "dnslib/ip.h"
#include "support/scriptedserver.h"
#include "support/mutator.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;
using Glimmerant::Testing::Mutator;
using JobTesting::Log;
using JobTesting::Lookups;

namespace {

// Goes by the range and not by a terminator, so zero bytes inside record data survive.
std::string text(Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string txt(std::string const& value)
{
    Bytes data = txtData({value});
    return text(data);
}

// The preference goes first as two bytes, high byte first: 10 becomes 0 and 10. The name follows
// in wire form, and an empty one gives the root.
std::string mx(uint16_t preference, std::string const& name)
{
    return std::string{char(preference >> 8), char(preference & 0xff)} + text(wireName(name));
}

// Valid record data of each type the jobs read: what the mutations start from.
std::map<uint16_t, std::vector<std::string>> const& corpus()
{
    // Built on the first call and kept, so the references handed out stay valid. Entries with zero
    // bytes in them are given an explicit length, since a plain literal would end at the first
    // zero.
    static std::map<uint16_t, std::vector<std::string>> const data = {
        {ns_t_a, {text(aData("192.0.2.1")), text(aData("198.51.100.7"))}},
        {ns_t_aaaa, {text(aaaaData("2001:db8::1")), text(aaaaData("::ffff:192.0.2.3"))}},
        {ns_t_mx, {mx(10, "mx1.r.test"), mx(0, ""), mx(20, "xn--bcher-kva.example"), std::string("\0\5\xc0\x0c", 4)}},
        {ns_t_ns, {text(wireName("ns1.r.test")), std::string("\xc0\x0c", 2)}},
        {ns_t_cname, {text(wireName("target.r.test"))}},
        {ns_t_ptr, {text(wireName("host.example")), text(wireName("xn--bcher-kva.example")), text(wireName("a\xff\xfe.example"))}},
        {ns_t_soa, {text(wireName("ns.r.test")) + text(wireName("admin.r.test")) + std::string(20, '\1')}},
        {ns_t_txt,
         {txt("v=DKIM1; k=rsa; h=sha256; p=MIGfMA0GCSqGSIb3DQEB"), txt("v=DMARC1; p=reject; rua=mailto:a@example.org!10m"),
          txt("v=DMARC1; rua=mailto:a@example.org,https://r.example/x"), txt("v=spf1 ip4:192.0.2.0/24 -all"),
          text(txtData({"v=spf1", " include:", "example.org ~all"}))}},
        {ns_t_caa, {std::string("\0\5issueca.example", 16)}},
        {ns_t_tlsa, {std::string("\3\1\1\xab\xcd\xef", 6), std::string("\2\0\0", 3)}},
    };
    return data;
}

// Builds an answer of random records for one question. The draws come from a generator seeded with
// the name and type alone, so neither the order in which questions arrive nor a repeated question
// changes the seed.
std::vector<Reply> hostile(Received const& q)
{
    uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(q.name + "/" + std::to_string(q.type)));
    std::vector<std::string> all;
    for (auto const& [type, items] : corpus()) all.insert(all.end(), items.begin(), items.end());
    Mutator mutator(all, seed);
    std::vector<Bytes> records;
    // pick(n) stays below n, as its use for indexes shows, so an answer has between zero and four
    // records.
    for (size_t count = mutator.pick(5); count > 0; --count) {
        uint16_t type = q.type;
        // About one record in four gets a type drawn at random, which may be the asked one again.
        // A type that the corpus lacks is always replaced, because the at() below would throw for
        // it.
        if (mutator.pick(4) == 0 || corpus().count(type) == 0) {
            auto it = corpus().begin();
            std::advance(it, long(mutator.pick(corpus().size())));
            type = it->first;
        }
        auto const& items = corpus().at(type);
        std::string data = items[mutator.pick(items.size())];
        // A third of the records keep their valid data. The others are changed by a generator of
        // their own, whose seed is drawn from the first.
        if (mutator.pick(3) != 0) {
            Mutator one({data}, uint32_t(mutator.pick(1u << 30)));
            data = one.next();
        }
        // A mutation may have made the data longer; this caps it.
        data.resize(std::min<size_t>(data.size(), 255));
        // Now and then a record belongs to a name that was not asked for.
        std::string owner = mutator.pick(6) == 0 ? "elsewhere.test" : q.name;
        records.push_back(record(owner, type, uint32_t(mutator.pick(100000)), Bytes(data.begin(), data.end())));
    }
    // One answer in eight draws a code from 0 to 15. As 0 is among them, about 15 answers in 128
    // really carry an error.
    int rcode = mutator.pick(8) == 0 ? int(mutator.pick(16)) : 0;
    return {{answer(q, records, rcode)}};
}

TEST(JobRobustness, EveryJobReportsOnceWhateverTheAnswer)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.40.1", hostile);
    // Six hundred lookups start at once against one scripted server: on a
    // busy machine the default second for an answer is not enough, and a
    // time-out would hide what the job makes of the answer.
    Lookups lookups("127.16.40.1", "domain .\noptions timeout:10 attempts:2\n");
    DNS::Context& c = *lookups.context;
    using Start = std::function<void(std::string const&, Quillmere::Dns::Handler*)>;
    // One starter for each kind of job, with the extra arguments fixed inside so that all share
    // one signature. The results of start are dropped: a refused job would leave its log empty and
    // fail the count below. For IpsJob an even name length turns partial results on.
    std::vector<Start> const starters = {
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<ARecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<AaaaRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<MxRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<NsRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<CnameRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<SoaRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<TxtRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<SpfRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { Job<CaaRecords>::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { IpsJob::start(c, n.c_str(), 0, c.bits(), n.size() % 2 == 0, h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { MxIpsJob::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { DkimJob::start(c, n.c_str(), "sel", c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { DmarcJob::start(c, n.c_str(), c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) { TlsaJob::start(c, n.c_str(), 25, "tcp", c.bits(), h); },
        [&](std::string const& n, Quillmere::Dns::Handler* h) {
            DNS::Ip address(("198.51.100." + std::to_string(n.size() * 7 % 256)).c_str());
            if (n.size() % 2) address = DNS::Ip(("2001:db8::" + std::to_string(n.size())).c_str());
            PtrJob::start(c, address, c.bits(), h);
        },
    };
    size_t const rounds = 40;
    // Full size from the start, since the running jobs point into it.
    std::vector<Log> logs(rounds * starters.size());
    for (size_t round = 0; round < rounds; ++round) {
        // The round number makes each name unique, and the added letters vary its length: round 7
        // gives r7xx.test.
        std::string name = "r" + std::to_string(round) + std::string(round % 5, 'x') + ".test";
        // Logs are laid out round by round: with 15 starters, round 2 and kind 3 use index 33. The
        // checks below get both back by division and remainder.
        for (size_t kind = 0; kind < starters.size(); ++kind) starters[kind](name, &logs[round * starters.size() + kind]);
    }
    lookups.run();
    std::vector<size_t> resolved(starters.size());
    for (size_t i = 0; i < logs.size(); ++i) {
        // Has to be an ASSERT, as the next statement reads the first line, which would not exist
        // for a job that stayed silent.
        ASSERT_EQ(logs[i].lines.size(), 1u) << "job kind " << i % starters.size() << " round " << i / starters.size();
        if (logs[i].lines[0].rfind("error ", 0) != 0) ++resolved[i % starters.size()];
    }
    // The mutations leave enough records readable that every kind of job
    // reports results as well as failures.
    for (size_t kind = 0; kind < starters.size(); ++kind) {
        EXPECT_GT(resolved[kind], 0u) << "job kind " << kind;
        EXPECT_LT(resolved[kind], rounds) << "job kind " << kind;
    }
}

} // namespace
