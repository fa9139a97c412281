// The memory limit holds for random documents, whatever they build and
// load: rounds of eight bodies of tests/support/randomrequest.h (every
// family: template constructs, markup in every context, output modes and
// escaping modifiers, and loads of every kind: imports, feeds, pictures,
// HTML, attachments and embedded items by address, from two HTTP servers
// of the test's own on 127.0.0.1 and 127.0.0.2) are sent at once to a
// daemon under memory-limit 300M. Every body begins with a picture, and
// the test holds the pictures (each a few seconds at the most) until the
// daemon has taken what it takes and loaded the rest, so that their builds
// are in hand together. Then:
//
// - the daemon's peak resident size over its idle size stays within the
//   limit and 64 MB of slack (and under the address sanitizer a quarter of
//   the limit besides, for its shadow and red zones, as
//   buildmemorytest.cpp allows);
// - every request is answered once: with its message, with the text of a
//   bound its body meets whatever the memory limit (template and HTML
//   budgets, the answer's size, ...), or with the memory budget's text,
//   and that only where the daemon's log line says that the request's
//   count and the process's together reached the limit;
// - apart from the daemon's own count, the first few requests of a round
//   answered with the memory budget's text, and one with another bound's,
//   are built again alone, each by a daemon of its own without that
//   limit: another bound's text must come again, and a request refused
//   for memory must grow its daemon by 90 % of the limit at least, less
//   what the daemon said the process held beside it (the sanitizer's
//   resident size is more than what is counted, so under it this finds a
//   refusal far from the limit, not one close to it).
//
// Every failure names the round, the body's family, seed and description.
// GLIMMERANT_MEMORY_BODIES="Loads:7,Mixed:3" sends only those bodies (at
// most eight, at once; a body may come more than once) in the case
// MemoryReplay, which is skipped without it, and skips the rounds;
// GLIMMERANT_MEMORY_SAVE=<folder> writes every body sent there as
// <family>-<seed>.json, with its files below <family>-<seed>/.

#include "servicefixture.h"
#include "toolbox/sanitizer.h"

#include "dnslib/ip.h"
#include "support/httpserver.h"
#include "support/randomrequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using AppTest::ServiceTest;
using AppTest::status;
namespace Random = TestSupport::RandomRequest;

namespace {

constexpr uint64_t megabyte = uint64_t(1) << 20;
// The limit of the daemon under test, as given and in bytes, and that of
// the daemon that builds bodies alone.
constexpr char const* limitOption = "300M";
constexpr uint64_t limit = 300 * megabyte;
constexpr char const* aloneLimitOption = "4G";
// What a request gets that alone would hold more than the limit.
std::string const overLimit = "Request budget: more than " + std::to_string(limit) + " bytes of memory";
// The requests of a round built again alone, at the most.
constexpr size_t aloneMost = 3;

#if GLIMMERANT_ASAN
// The sanitizer's shadow and the red zones and headers around every block,
// which a count of what is allocated leaves out.
constexpr uint64_t shadow = limit / 4;
#else
constexpr uint64_t shadow = 0;
#endif
// The most the daemon's peak may pass its idle size by.
constexpr uint64_t slack = 64 * megabyte;

// One body to send.
struct Pick {
    Random::Family family;
    uint64_t seed;
};

// The bodies of round `round` (from 1): two of the loads family, two
// mixed documents (which load too), two of the escaping family, and two of
// the other families in turn; seeds of their own in every round.
std::vector<Pick> roundOf(unsigned round)
{
    std::vector<Random::Family> const others = {Random::Family::loopOfMarkup,        Random::Family::nestedLoops,
                                                Random::Family::multiplyingModifier, Random::Family::aliasInLoop,
                                                Random::Family::markupInData,        Random::Family::markupContexts};
    uint64_t const r = round;
    return {
        {Random::Family::loads, 2 * r - 1},
        {Random::Family::loads, 2 * r},
        {Random::Family::mixed, 2 * r - 1},
        {Random::Family::mixed, 2 * r},
        {Random::Family::escaping, 2 * r - 1},
        {Random::Family::escaping, 2 * r},
        {others[(2 * r - 2) % others.size()], r},
        {others[(2 * r - 1) % others.size()], r},
    };
}

// The bodies GLIMMERANT_MEMORY_BODIES names ("Loads:7,Mixed:3").
std::vector<Pick> named(std::string const& list)
{
    std::vector<Pick> picks;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t const colon = item.find(':');
        if (colon == std::string::npos) continue;
        for (Random::Family family : Random::allFamilies()) {
            if (item.substr(0, colon) == Random::name(family)) {
                picks.push_back({family, std::strtoull(item.c_str() + colon + 1, nullptr, 10)});
            }
        }
    }
    if (picks.size() > 8) picks.resize(8);
    return picks;
}

// A request sent, and what came of it.
struct Sent {
    Pick pick;
    std::string id;
    Random::Request request;
    // Its one answer (when there was one), and how many came.
    RabbitTest::Reply reply;
    size_t answers = 0;
    // The daemon's log line for it, and the figures in it after "counted"
    // (-1: none).
    std::string line;
    int64_t counted = -1;
    int64_t process = -1;

    // What it is, for a failure, its description cut after `most` bytes.
    std::string what(size_t most = 4000) const
    {
        std::string description = request.description;
        if (description.size() > most) description = description.substr(0, most) + "...";
        return id + " (" + Random::name(pick.family) + " seed " + std::to_string(pick.seed) + ", body " +
               std::to_string(request.body.size()) + " bytes; replay with GLIMMERANT_MEMORY_BODIES=" +
               Random::name(pick.family) + ":" + std::to_string(pick.seed) + "): " + description;
    }
};

// The first number in `text` from `at` on, -1 when none.
int64_t numberAfter(std::string const& text, size_t at)
{
    size_t const digit = text.find_first_of("0123456789", at);
    if (digit == std::string::npos) return -1;
    return std::strtoll(text.c_str() + digit, nullptr, 10);
}

// Reads the daemon's line for `sent` from its standard error `log`: the
// line that names its request, and its counted figures, read leniently:
// the first number after "counted" is the request's, the first after
// "process" (when the line has one) the process's.
void readLine(std::string const& log, Sent& sent)
{
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("request " + sent.id + ": ") == std::string::npos) continue;
        sent.line = line;
        size_t const counted = line.find("counted");
        if (counted == std::string::npos) continue;
        sent.counted = numberAfter(line, counted);
        size_t const process = line.find("process", counted);
        if (process != std::string::npos) sent.process = numberAfter(line, process);
    }
}

// Whether `text` is the text of a bound that the body itself meets, the
// same whatever the memory limit: the request's budgets, the bounds of
// HTML, of templates, of the answer, of what is loaded. A load that
// failed, a deadline or an empty text is none.
bool ownBound(std::string const& text)
{
    if (text.empty() || text == overLimit) return false;
    for (char const* failure : {"Unable to retrieve", "Invalid image", "Request deadline", "not answered"}) {
        if (text.find(failure) != std::string::npos) return false;
    }
    for (char const* bound : {"Request budget: ", "HTML: ", "Compile error", "Answer too large: ", "JSON text ",
                              "Import: JSON text ", "Import: Too many nested imports", "Feed: more than",
                              "Feed: a description"}) {
        if (text.rfind(bound, 0) == 0) return true;
    }
    return false;
}

class MemoryProperty : public ServiceTest {
protected:
    // A daemon with `limitText` as its memory limit, warmed (warmDaemon()).
    std::unique_ptr<AppTest::Daemon> warmDaemon(char const* limitText, uint64_t& idle)
    {
        return ServiceTest::warmDaemon({"--memory-limit", limitText, "--request-timeout", "600"}, idle);
    }

    // Sends the bodies of `picks` at once, holds their pictures until the
    // daemon has taken what it takes and loaded the rest, and checks what
    // is said above. `round` names them.
    void check(std::vector<Pick> const& picks, std::string const& round);
};

void MemoryProperty::check(std::vector<Pick> const& picks, std::string const& round)
{
    auto const started = std::chrono::steady_clock::now();
    auto const seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Pictures are held until released, each for 7 s at the most, so that
    // builds end while others come; the daemon's downloads wait for them
    // however busy the machine is (download-timeout). The other files come
    // at once from another host, so that they do not wait behind the held
    // pictures for one of the two downloads a daemon makes from one host at
    // a time.
    assets.hold("/held/", 7);
    Testing::HttpServerThread files(nullptr, DNS::Ip("127.0.0.2"));
    Random::Loads const loads{files.url(""), assets.url("")};

    uint64_t idle = 0;
    auto daemon = warmDaemon(limitOption, idle);
    ASSERT_GT(idle, 0u);

    std::vector<Sent> sent;
    char const* save = std::getenv("GLIMMERANT_MEMORY_SAVE");
    for (Pick const& pick : picks) {
        Sent one;
        one.pick = pick;
        one.id = round + "-" + std::to_string(sent.size()) + "-" + Random::name(pick.family) + "-" +
                 std::to_string(pick.seed);
        one.request = Random::make(pick.family, pick.seed, loads);
        std::string const stem = std::string(Random::name(pick.family)) + "-" + std::to_string(pick.seed);
        for (Random::File const& file : one.request.files) {
            if (file.server == Random::File::Server::pictures) {
                assets.serve(file.path, file.body, file.type);
            } else {
                files.serve(file.path, file.body, file.type);
            }
            if (save != nullptr) {
                std::filesystem::path const path = std::filesystem::path(save) / stem / file.path.substr(1);
                std::filesystem::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << file.body;
            }
        }
        if (save != nullptr) {
            std::ofstream(std::string(save) + "/" + stem + ".json", std::ios::binary) << one.request.body;
        }
        sent.push_back(std::move(one));
    }
    std::vector<std::string> ids;
    for (Sent const& one : sent) {
        ids.push_back(one.id);
        send(one.request.body, one.id);
    }

    // Those it takes wait for their pictures, having loaded everything
    // else; the rest wait in the queue, and any answered before its
    // picture came is done. Nothing more comes to it while they wait.
    metricsWhen(*daemon, [&](auto const& page) { return settled(page, ids, assets); }, 180);
    for (size_t before = SIZE_MAX; seconds() < 240;) {
        size_t const now = files.requests().size();
        if (now == before) break;
        before = now;
        runUntil([] { return false; }, 2);
    }
    double const heldAfter = seconds();
    size_t const heldPictures = assets.held();
    assets.release();
    EXPECT_TRUE(answered(ids, 600)) << daemon->errors().substr(0, 4000);
    // Sent after all the others, so answered after them: none more comes.
    std::string const last = round + "-last";
    send("[]", last);
    EXPECT_TRUE(answered({last}, 120));
    double const answeredAfter = seconds();

    uint64_t const peak = status(daemon->pid(), "VmHWM");
    uint64_t const over = peak - std::min(peak, idle);
    auto const page = metricsWhen(*daemon, [](auto const&) { return true; }, 5);
    std::string const log = daemon->errors();
    daemon.reset();

    for (Sent& one : sent) {
        for (auto const& reply : client.replies) {
            if (reply.correlationID != one.id) continue;
            if (one.answers++ == 0) one.reply = reply;
        }
        readLine(log, one);
    }

    // What the round came to, whatever the checks say.
    std::printf("%s: peak %llu MiB over idle %llu MiB (bound %llu MiB); %zu pictures held after %.1f s, all "
                "answered after %.1f s; built again for memory %ld, refused for memory %ld\n",
                round.c_str(), static_cast<unsigned long long>(over / megabyte),
                static_cast<unsigned long long>(idle / megabyte),
                static_cast<unsigned long long>((limit + shadow + slack) / megabyte), heldPictures, heldAfter,
                answeredAfter, AppTest::sample(page, "glimmerant_memory_built_again"),
                AppTest::sample(page, "glimmerant_memory_refused"));
    for (Sent const& one : sent) {
        std::string answer = one.answers == 0                ? std::string("no answer")
                             : AppTest::isMessage(one.reply) ? std::string("a message")
                                                             : one.reply.body.substr(0, 100);
        if (one.counted >= 0) {
            answer += " (counted " + std::to_string(one.counted) + ", the process " + std::to_string(one.process) + ")";
        }
        std::printf("  %s: %s\n", one.id.c_str(), answer.c_str());
    }

#if GLIMMERANT_TSAN
    // ThreadSanitizer's shadow is several times every byte the daemon has,
    // and its allocator keeps what is freed: the peak says nothing of the
    // daemon's own memory there (a replay still checks the answers).
    (void)over;
#else
    std::string bodies;
    for (Sent const& one : sent) bodies += "\n  " + one.what(600);
    EXPECT_LE(over, limit + shadow + slack) << round << ": peak " << (peak / megabyte) << " MiB, idle "
                                            << (idle / megabyte) << " MiB, with the bodies" << bodies;
#endif

    // Each answered once, within what a request may get. What the daemon
    // says of the process beside a request, or the slack when it says
    // nothing: the process's own count stays within it.
    auto const processOf = [](Sent const& one) { return one.process >= 0 ? one.process : int64_t(slack); };
    std::vector<Sent const*> refused;
    std::vector<Sent const*> bounded;
    for (Sent const& one : sent) {
        EXPECT_EQ(one.answers, 1u) << one.what();
        if (one.answers != 1 || AppTest::isMessage(one.reply)) continue;
        std::string const& text = one.reply.body;
        if (text == overLimit) {
            EXPECT_GE(one.counted, 0) << "no counted figure in the log line \"" << one.line << "\" of " << one.what();
            EXPECT_GE(one.counted + processOf(one), static_cast<int64_t>(limit))
                << "refused for memory with its count and the process's below the limit: \"" << one.line << "\" of "
                << one.what();
            refused.push_back(&one);
        } else if (ownBound(text)) {
            bounded.push_back(&one);
        } else {
            ADD_FAILURE() << "answered with \"" << text.substr(0, 300) << "\" (the daemon's line: \"" << one.line
                          << "\"): " << one.what();
        }
    }

    // The first few of those built alone, each by a daemon of its own
    // without the limit (a daemon keeps memory a build freed, which the
    // next build would use without growing): those refused for memory
    // first, then one with another bound's text. That text comes again;
    // the memory budget's comes with a peak over idle that, with the
    // process's count beside it, is near the limit at least.
    std::vector<Sent const*> again(refused.begin(),
                                   refused.begin() + static_cast<std::ptrdiff_t>(std::min(refused.size(), aloneMost)));
    if (again.size() < aloneMost && !bounded.empty()) again.push_back(bounded.front());
    for (Sent const* one : again) {
        ASSERT_TRUE(declareInput("app-memory-alone"));
        uint64_t aloneIdle = 0;
        auto const alone = warmDaemon(aloneLimitOption, aloneIdle);
        std::string const id = one->id + "-alone";
        send(one->request.body, id);
        ASSERT_TRUE(answered({id}, 600)) << one->what();
        auto const found = replies(id);
        uint64_t const alonePeak = status(alone->pid(), "VmHWM");
        uint64_t const aloneOver = alonePeak - std::min(alonePeak, aloneIdle);
        std::string const answer = AppTest::isMessage(found.at(0)) ? "a message" : found.at(0).body.substr(0, 100);
        std::printf("  %s built alone: %s, peak %llu MiB over idle %llu MiB\n", one->id.c_str(), answer.c_str(),
                    static_cast<unsigned long long>(aloneOver / megabyte),
                    static_cast<unsigned long long>(aloneIdle / megabyte));
        if (one->reply.body == overLimit) {
            EXPECT_GE(static_cast<double>(aloneOver) + static_cast<double>(processOf(*one)),
                      0.9 * static_cast<double>(limit))
                << "refused for memory (\"" << one->line << "\"), but built alone its daemon grew by "
                << (aloneOver / megabyte) << " MiB: " << one->what();
        } else {
            EXPECT_EQ(found.at(0).body, one->reply.body) << "built alone: " << one->what();
        }
    }
}

// The rounds; skipped while a replay is asked for, and under the thread
// sanitizer, where the peak says nothing (see check) and the builds take
// some ten times as long.
class MemoryRounds : public MemoryProperty, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
#if GLIMMERANT_TSAN
        GTEST_SKIP() << "the limit is held to the peak in the other builds";
#endif
        if (std::getenv("GLIMMERANT_MEMORY_BODIES") != nullptr) GTEST_SKIP() << "replaying GLIMMERANT_MEMORY_BODIES";
        MemoryProperty::SetUp();
    }
};

TEST_P(MemoryRounds, EightAtOnceStayWithinTheLimitAndAreAnsweredOnce)
{
    check(roundOf(GetParam()), "round" + std::to_string(GetParam()));
}

// Six rounds of eight: each family in several shapes (the other families
// twice each), in some half a minute a round under the address sanitizer.
INSTANTIATE_TEST_SUITE_P(Rounds, MemoryRounds, ::testing::Range(1u, 7u),
                         [](::testing::TestParamInfo<unsigned> const& info) {
                             return "Round" + std::to_string(info.param);
                         });

// The bodies GLIMMERANT_MEMORY_BODIES names, at once; skipped without it.
class MemoryReplay : public MemoryProperty {
protected:
    void SetUp() override
    {
        if (std::getenv("GLIMMERANT_MEMORY_BODIES") == nullptr) {
            GTEST_SKIP() << "GLIMMERANT_MEMORY_BODIES names no bodies";
        }
        MemoryProperty::SetUp();
    }
};

TEST_F(MemoryReplay, NamedBodiesStayWithinTheLimitAndAreAnsweredOnce)
{
    char const* list = std::getenv("GLIMMERANT_MEMORY_BODIES");
    std::vector<Pick> const picks = named(list);
    ASSERT_FALSE(picks.empty()) << "GLIMMERANT_MEMORY_BODIES=" << list << " names no family:seed";
    check(picks, "replay");
}

} // namespace
