// What admission estimates a request will hold against what it really
// holds: for each kind of body (bench/app/bodykinds.h), the peak of the
// memory in use (the heap, and the arena of the libxml2 trees) that the
// charge benchmark (bench/app/chargebench.cpp) measured in the Release
// daemon, one request at a time over an idle daemon (the most of the runs,
// where runs differed: a request's trees and buffers take what the heap and
// the arenas have free), is kept here beside the kind. The estimate only
// decides when a request starts (what it holds is counted as it is made):
// one below what a request holds costs it a rebuild where others hold the
// rest, one far above turns requests away that the daemon had room for. So
// where the body's values and the markup as written say what a request
// holds, the estimate stays within 1.25 times below it and 1.5 times above
// it; markup the older parser reads (documents before version 24) builds
// less than the current parser's, which the estimate does not tell apart:
// up to twice; and what templates make of the data (a value written many
// times, a loop) is not foreseen at all: the estimate only stays below 1.5
// times it. Measure again and update the figures when what a request holds
// changes.

#include "app/admission.h"
#include "toolbox/sanitizer.h"

#include "bodykinds.h"
#include "servicefixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using AppTest::ServiceTest;
using AppTest::status;

namespace {

// How the estimate stands to what a kind holds (see above).
enum class Seen { near, olderParser, templates };

struct Held {
    double mb;
    Seen seen = Seen::near;
};

// The peaks the charge benchmark measured, in MB, by kind and place.
std::map<std::pair<std::string, std::string>, Held> const held = {
    {{"zeros", "member"}, {256.9}},   {{"zeros", "data"}, {324.4}},    {{"strings", "member"}, {259.5}},
    {{"strings", "data"}, {342.3}},   {{"plain", "member"}, {120.0}},  {{"plain", "data"}, {180.0}},
    {{"escapes", "member"}, {121.5}}, {{"escapes", "data"}, {121.5}},  {{"numbers", "member"}, {211.8}},
    {{"numbers", "data"}, {243.6}},   {{"arrays", "member"}, {588.8}}, {{"arrays", "data"}, {677.9}},
    {{"deep", "member"}, {573.8}},    {{"objects", "member"}, {239.4}}, {{"objects", "data"}, {341.6}},
    {{"wide", "member"}, {9.1}},      {{"wide", "data"}, {10.0}},      {{"spacers", "document"}, {855.8}},
    {{"texts", "document"}, {354.0}},  {{"empties", "member"}, {315.3}}, {{"empties", "data"}, {390.3}},
    {{"emptywide", "member"}, {9.1}}, {{"emptywide", "data"}, {10.6}}, {{"html", "document"}, {148.9}},
    {{"html20", "document"}, {81.2, Seen::olderParser}}, {{"attributes", "document"}, {104.8}},
    {{"repeated", "document"}, {126.0, Seen::templates}}, {{"attachment", "document"}, {301.7}},
    {{"values", "document"}, {342.5, Seen::templates}}, {{"loop", "document"}, {206.0, Seen::templates}},
};

TEST(Admission, EstimatesEachKindOfBodyNearWhatItHolds)
{
    for (BodyKinds::Kind const& kind : BodyKinds::all()) {
        std::string const place = BodyKinds::name(kind.where);
        SCOPED_TRACE(std::string(kind.name) + " as " + place);
        auto const found = held.find({kind.name, place});
        ASSERT_NE(found, held.end()) << "no measurement kept for this kind";
        std::string const body = kind.body(kind.where);
        double const charged = static_cast<double>(Admission::weigh(body.data(), body.size())) / 1e6;
        double const measured = found->second.mb;
        Seen const seen = found->second.seen;
        if (seen != Seen::templates) {
            EXPECT_LE(measured, 1.25 * charged) << "estimated " << charged << " MB, held " << measured << " MB";
        }
        EXPECT_LE(charged, (seen == Seen::olderParser ? 2.0 : 1.5) * measured)
            << "estimated " << charged << " MB, held " << measured << " MB";
    }
}

// A member is charged by its name as the daemon reads it: written with
// escapes, or cut at a NUL, "mime", "body" and "data" are what they say.
TEST(Admission, ChargesMembersByTheirNamesAsRead)
{
    struct Case {
        std::string (*body)(BodyKinds::Where);
        BodyKinds::Where where;
        std::string name, written;
    };
    Case const cases[] = {
        {BodyKinds::Internal::spacers, BodyKinds::Where::document, R"("mime")", R"("m\u0069me")"},
        {BodyKinds::Internal::texts, BodyKinds::Where::document, R"("mime")", R"("\u0062ody")"},
        {BodyKinds::Internal::texts, BodyKinds::Where::document, R"("mime")", R"("mime\u0000x")"},
        {BodyKinds::Internal::plain, BodyKinds::Where::data, R"("data")", R"("d\u0061ta")"},
        {BodyKinds::Internal::zeros, BodyKinds::Where::data, R"("data")", R"("data\u0000")"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.written);
        std::string const plain = c.body(c.where);
        std::string escaped = plain;
        size_t const at = escaped.find(c.name);
        ASSERT_NE(at, std::string::npos);
        escaped.replace(at, c.name.size(), c.written);
        uint64_t const expected = Admission::weigh(plain.data(), plain.size());
        uint64_t const charged = Admission::weigh(escaped.data(), escaped.size());
        // The name's own bytes are priced as written.
        EXPECT_GE(charged, expected);
        EXPECT_LE(charged, expected + 100);
    }
}

// A body beyond what a request may hold is charged as far as it was
// measured, not for all of its values: it is refused unparsed.
TEST(Admission, ChargesABodyBeyondTheBoundAsFarAsItWasMeasured)
{
    std::string body = "[";
    for (int i = 0; i < 3000000; ++i) body += i == 0 ? "0" : ",0";
    body += "]";
    uint64_t const charged = Admission::weigh(body.data(), body.size());
    EXPECT_LT(charged, uint64_t(2) * 1000001 * 300);
    EXPECT_GE(charged, uint64_t(1000000) * 290);
}

} // namespace

namespace {

} // namespace

// Eight requests that each hold a string of 20 MB in their data while their
// builds wait for a picture, against memory-limit 300M: charged what each
// will hold (the string parsed, made into template data, echoed in the
// answer and sent), the daemon takes as many as fit and leaves the others in
// the queue until those end, so that its memory stays within the limit
// (give or take 64 MB: the daemon's own, and what the sanitizer's shadow
// adds to every byte it has, an eighth). Every request is answered once,
// with its message. The pictures wait for the test however long the
// deliveries and parses take on a busy machine, and so do the requests.
TEST_F(ServiceTest, RequestsHoldingLargeStringsKeepTheDaemonWithinItsLimit)
{
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    // Freed memory goes back at once, as the daemon's own allocator does:
    // the sanitizer would otherwise keep it in quarantine.
    std::string options = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    if (char const* before = std::getenv("ASAN_OPTIONS")) options = std::string(before) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    auto const daemon =
        start(100, {"--memory-limit", "300M", "--request-timeout", "86400", "--download-timeout", "86400"});
    unsetenv("ASAN_OPTIONS");
    send("[]", "warm");
    ASSERT_TRUE(answered({"warm"})) << daemon->errors();
    uint64_t const idle = status(daemon->pid(), "VmRSS");
    std::ofstream(("/proc/" + std::to_string(daemon->pid()) + "/clear_refs").c_str()) << "5";

    std::string const text = AppTest::quoted(std::string(20000000, 's'));
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("string-" + std::to_string(i));
        std::string const url = assets.url("/held/" + ids.back() + "/picture.png");
        send(R"({"mime":{"subject":"Strings","content":{"blocks":[{"type":"image","src":)" + AppTest::quoted(url) +
                 R"(}]}},"data":{"text":)" + text + "}}",
             ids.back());
    }
    // Those it takes wait for their pictures; the rest wait in the queue.
    // (The download client asks one server for two pictures at a time:
    // the others wait in its queue.)
    auto const settled = [&](auto const& page) {
        long const active = AppTest::sample(page, "glimmerant_active");
        return active >= 1 && active + AppTest::sample(page, "glimmerant_queue") == 8 && assets.held() >= 1;
    };
    metricsWhen(*daemon, settled, 600);
    // Nothing more comes to it while they wait.
    runUntil([] { return false; }, 1);
    auto const page = metricsWhen(*daemon, settled, 600);
    long const taken = AppTest::sample(page, "glimmerant_active");
    EXPECT_GE(taken, 2) << daemon->errors();
    EXPECT_LE(taken, 5) << daemon->errors();
    assets.release();
    ASSERT_TRUE(answered(ids, 900)) << daemon->errors();
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << found[0].body.substr(0, 200);
    }
    uint64_t const peak = status(daemon->pid(), "VmHWM");
    uint64_t const limit = uint64_t(300) << 20;
#if GLIMMERANT_TSAN
    // ThreadSanitizer's shadow is several times every byte the daemon has,
    // and its allocator keeps what is freed: the peak says nothing of the
    // daemon's own memory there (what it takes is checked above).
    (void)peak, (void)limit, (void)idle;
#else
    EXPECT_LE(peak - std::min(peak, idle), limit + limit / 8 + (uint64_t(64) << 20))
        << "peak " << (peak >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
#endif
}
