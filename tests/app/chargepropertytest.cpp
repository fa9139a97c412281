// What a request's account counts is what its build holds: random documents
// (tests/support/randomrequest.h: every template construct, markup in every
// context, data values with markup, in families that each stress one
// construct known to make much of little, and mixed) are built in this
// process as the daemon builds a request (its account opened, the body
// parsed strictly inside it within the request's bound and dropped, the
// operation started with the daemon's limits and the account, its answer
// handed over and kept until the operation has gone), and the account's
// peak is held to the peak of the heap and of the libxml2 arenas over what
// was in use before (support/heapcounter.h, which counts every block of the
// program by itself): within a tenth of it, and a MB for what the heap has
// beside the request (the caller's copy of the answer, the callback) and
// the lag of the counts (each thread passes its count on every 256 KiB).
//
// The heap is counted as glibc's heap has it (each block's chunk), also
// under the sanitizers, as the accounts count it: the figures are those of
// the daemon's Release build.
//
// Every case prints its family, seed and what it holds when it fails;
// GLIMMERANT_CHARGE_SEED=<n> builds only seed n of each family (pick the
// family with --gtest_filter), and GLIMMERANT_CHARGE_REPORT=<file> appends a
// line for every document (family, seed, heap, counted, the estimate, the
// answer's code and text, seconds, description) for a look at the whole
// distribution, and GLIMMERANT_CHARGE_BODIES=<folder> writes each body there
// as <family>-<seed>.json (to send it to a daemon, say).

#include "app/admission.h"
#include "app/operation.h"
#include "toolbox/sanitizer.h"

#include "amqp/envelope.h"
#include "event/loop.h"
#include "json/parsed.h"
#include "json/value.h"
#include "loadservice.h"
#include "karvolin/cache.h"
#include "rabbit/appcall.h"
#include "rabbit/rpccallback.h"
#include "seriesdocuments.h"
#include "support/heapcounter.h"
#include "support/randomrequest.h"
#include "toolbox/limits.h"
#include "toolbox/memory.h"
#include "xml/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Rabbit::Rpc::Callback;
using std::chrono::steady_clock;
namespace Heap = TestSupport::HeapCounter;
namespace Random = TestSupport::RandomRequest;

namespace {

// What the heap may hold beside a request's count (see above).
constexpr int64_t besideBytes = int64_t(1) << 20;

// The broker side of one request: keeps the answer as the daemon's
// connection does until it is published (the answer is part of what a
// request holds), and says the request stands.
class Recorder : public Callback::Impl, public Quillmere::Rabbit::App::Call {
public:
    Recorder() : Impl(steady_clock::now()), _standing(std::make_shared<std::atomic<bool>>(false)) {}

    bool publish(AMQP::Envelope const& answer, int code, std::string_view) override
    {
        return keep(std::string(answer.body() != nullptr ? answer.body() : "", answer.bodySize()), code);
    }
    bool publish(std::string&& answer, int code, std::string_view) override { return keep(std::move(answer), code); }
    bool requeue() override { return false; }
    void deadline(steady_clock::time_point, std::string const&) override {}
    std::shared_ptr<std::atomic<bool> const> abandoned() const override { return _standing; }
    std::shared_ptr<Due const> due() const override { return _due; }
    void whenAbandoned(std::function<void()>) override {}
    void hold() override {}
    bool begin() override { return true; }
    std::shared_ptr<std::string const> body() const override { return nullptr; }
    uint64_t weight() const override { return 0; }

    // How often it was answered, the code (0: a message) and the answer.
    int answers = 0;
    int code = -1;
    std::string answer;

private:
    bool keep(std::string answer, int code)
    {
        ++answers;
        this->code = code;
        this->answer = std::move(answer);
        return true;
    }

    std::shared_ptr<std::atomic<bool>> _standing;
    std::shared_ptr<Due> _due = std::make_shared<Due>(steady_clock::time_point::max());
};

// What a build loads through (nothing, here), on the process's loop,
// without the machine's resolver.
using Service = AppTest::LoadService;

// What a build came to.
struct Built {
    // The peak over the bytes in use before the body came, and the peak of
    // the request's account.
    int64_t held = 0;
    int64_t counted = 0;
    int answers = 0;
    int code = -1;
    // The failure's text, or the first bytes of the message.
    std::string head;
    double seconds = 0;
};

// Builds the request `text` as the daemon does once it begins one: its
// body (a copy that arrives now) parsed and dropped, its operation started
// and run until it has gone, the answer kept meanwhile.
Built build(Service& service, std::string const& text)
{
    // Every document compiles its templates as the first request that
    // brings them does (and none finds room made by dropping those of the
    // documents before): what it holds does not depend on what ran before.
    Karvolin::Cache::instance().clear();
    auto recorder = std::make_shared<Recorder>();
    steady_clock::time_point const start = steady_clock::now();
    auto body = std::make_shared<std::string const>(text);
    auto account = std::make_shared<Quillmere::Toolbox::Memory::Account>();
    Quillmere::Toolbox::Memory::flush();
    int64_t const before = Heap::restart();
    {
        Callback callback(recorder);
        // As the daemon begins a request: inside its account, from the parse
        // to the operation's start (and its end, where it has nothing to
        // load and ends while it is made).
        Quillmere::Toolbox::Memory::Scope const counted(*account);
        try {
            Quillmere::JSON::Value value = Quillmere::JSON::Parsed(body->data(), body->size(),
                                                                   Quillmere::JSON::Parsed::strict,
                                                                   Quillmere::JSON::Parsed::requestBound);
            body.reset();
            if (Operation::slot(value).isObject()) {
                bool ended = false;
                Operation* const operation =
                    Operation::start(&service.downloader, value, callback, Quillmere::Toolbox::Limits::standard(),
                                     [&ended](Operation*) { ended = true; }, account);
                value = Quillmere::JSON::Value();
                // Nothing loads: a build reports while it is made. Should one
                // wait all the same, the loop runs it (for a minute at most).
                if (operation != nullptr) {
                    steady_clock::time_point const until = steady_clock::now() + std::chrono::seconds(60);
                    while (!ended && steady_clock::now() < until) ev_run(ev_default_loop(0), EVRUN_NOWAIT);
                }
            } else {
                char const* json = value.json();
                callback.success(AMQP::Envelope(json, std::strlen(json)));
            }
        } catch (std::exception const& error) {
            callback.fail(500, AMQP::Envelope(error.what(), std::strlen(error.what())), error.what());
        }
    }
    Quillmere::Toolbox::Memory::flush();
    Built built;
    built.held = Heap::peakOver(before);
    built.counted = account->peak();
    built.answers = recorder->answers;
    built.code = recorder->code;
    built.head = recorder->answer.substr(0, built.code == 0 ? 60 : 200);
    built.seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    return built;
}

std::string megabytes(int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string times(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f times", ratio);
    return text;
}

// The documents of a family, seeds `first` to `last`.
struct Part {
    Random::Family family;
    uint64_t first;
    uint64_t last;
    // Its name among the cases: the family's, numbered where the family
    // has more than one part.
    std::string name;
};

// How a case shows its part.
void PrintTo(Part const& part, std::ostream* out)
{
    *out << part.name << " (seeds " << part.first << " to " << part.last << ")";
}

// The documents of each family: enough that each construct shows in many
// shapes, few enough that all of them build in a few minutes under the
// address sanitizer (the markup of every context once at least); in parts
// of 16 (some 10 to 30 s each), each a case of its own.
std::vector<Part> parts()
{
    constexpr uint64_t each = 16;
    std::vector<Part> all;
    for (Random::Family const family : Random::families()) {
        uint64_t const documents = family == Random::Family::mixed            ? 48
                                   : family == Random::Family::markupContexts ? 28
                                                                              : 16;
        for (uint64_t first = 1; first <= documents; first += each) {
            std::string name = Random::name(family);
            if (documents > each) name += std::to_string(first / each + 1);
            all.push_back(Part{family, first, std::min(documents, first + each - 1), name});
        }
    }
    return all;
}

class Charge : public ::testing::TestWithParam<Part> {
protected:
    static void SetUpTestSuite()
    {
#if GLIMMERANT_TSAN
        return;
#endif
        Heap::beside(&Quillmere::XML::Arena::held);
        _service = new Service();
        // One-time tables, caches and the libraries' own state: made by a
        // build of each parser and syntax before anything is measured.
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            for (Random::Family family : Random::families()) {
                build(*_service, Random::make(family, 1000000 + seed).body);
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete _service;
        _service = nullptr;
    }

    static Service* _service;
};

Service* Charge::_service = nullptr;

TEST_P(Charge, RandomDocumentsAreCountedAsTheHeapHoldsThem)
{
#if GLIMMERANT_TSAN
    // Some ten times slower there, and the heap is the same.
    GTEST_SKIP() << "the counts are held to the heap in the other builds";
#endif
    Random::Family const family = GetParam().family;
    std::vector<uint64_t> seeds;
    if (char const* one = std::getenv("GLIMMERANT_CHARGE_SEED")) {
        uint64_t const seed = std::strtoull(one, nullptr, 10);
        if (seed < GetParam().first || seed > GetParam().last) GTEST_SKIP() << "seed " << seed << " is not among this case's";
        seeds.push_back(seed);
    } else {
        for (uint64_t seed = GetParam().first; seed <= GetParam().last; ++seed) seeds.push_back(seed);
    }
    std::ofstream report;
    if (char const* path = std::getenv("GLIMMERANT_CHARGE_REPORT")) report.open(path, std::ios::app);

    // Counted over held.
    std::vector<double> ratios;
    for (uint64_t const seed : seeds) {
        Random::Request const request = Random::make(family, seed);
        if (char const* folder = std::getenv("GLIMMERANT_CHARGE_BODIES")) {
            std::ofstream(std::string(folder) + "/" + Random::name(family) + "-" + std::to_string(seed) + ".json")
                << request.body;
        }
        uint64_t const estimate = Admission::weigh(request.body.data(), request.body.size());
        // Built twice, the second time measured: the thread's pools (the
        // writers' blocks, the trees' spare chunks) then hold what this
        // document takes, as they do for a daemon that builds one request
        // after another, instead of blocks another document left, which a
        // build frees (the process's) to make its own (its request's).
        build(*_service, request.body);
        Built const built = build(*_service, request.body);
        double const ratio =
            static_cast<double>(built.counted) / static_cast<double>(std::max<int64_t>(built.held, 1));
        std::string const outcome =
            built.code == 0 ? "a message" : "code " + std::to_string(built.code) + ": " + built.head;
        if (report.is_open()) {
            report << Random::name(family) << '\t' << seed << '\t' << built.held << '\t' << built.counted << '\t'
                   << estimate << '\t' << built.code << '\t' << (built.code == 0 ? std::string() : built.head)
                   << '\t' << built.seconds << '\t' << request.body.size() << '\t' << request.description << '\n';
        }
        EXPECT_EQ(built.answers, 1) << "seed " << seed << ": " << request.description;
        double const off = std::abs(static_cast<double>(built.counted - built.held));
        EXPECT_LE(off, 0.1 * static_cast<double>(built.held) + static_cast<double>(besideBytes))
            << "seed " << seed << " (GLIMMERANT_CHARGE_SEED=" << seed << "): the heap held "
            << megabytes(built.held) << ", its account counted " << megabytes(built.counted) << " ("
            << times(ratio) << "), estimated " << megabytes(static_cast<int64_t>(estimate)) << ", body "
            << request.body.size() << " bytes, answered with " << outcome << "\n  " << request.description;
        ratios.push_back(ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
        std::printf("%s, seeds %llu to %llu: %zu documents; counted over held: least %.3f, median %.3f, most %.3f\n",
                    Random::name(family), static_cast<unsigned long long>(GetParam().first),
                    static_cast<unsigned long long>(GetParam().last), seeds.size(), ratios.front(),
                    ratios[ratios.size() / 2], ratios.back());
    }
}

// The ordinary requests of the load series, the example and the heavy
// newsletter, each built a few times (the first builds make the caches).
TEST_F(Charge, OrdinaryRequestsAreCountedAsTheHeapHoldsThem)
{
#if GLIMMERANT_TSAN
    GTEST_SKIP() << "the counts are held to the heap in the other builds";
#endif
    struct Case {
        char const* name;
        std::string body;
    };
    Case const cases[] = {
        {"example", SeriesDocuments::example(GLIMMERANT_EXAMPLES)},
        {"heavy", SeriesDocuments::heavy(GLIMMERANT_EXAMPLES)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) {
            Built const built = build(*_service, c.body);
            EXPECT_EQ(built.code, 0) << built.head;
            // Small requests: a tenth of what they hold, and what the counts
            // lag (a quarter MB), as the heap has it.
            double const off = std::abs(static_cast<double>(built.counted - built.held));
            EXPECT_LE(off, 0.1 * static_cast<double>(built.held) + 256.0 * 1024)
                << "the heap held " << megabytes(built.held) << ", the account counted " << megabytes(built.counted);
            if (round == 2) {
                std::printf("%s: the heap held %s, the account counted %s\n", c.name, megabytes(built.held).c_str(),
                            megabytes(built.counted).c_str());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Charge, ::testing::ValuesIn(parts()),
                         [](::testing::TestParamInfo<Part> const& info) { return info.param.name; });

} // namespace

namespace {

// A body of one's own: GLIMMERANT_CHARGE_FILE=<file> builds the request in
// that file as the cases build theirs, and prints what it held, what its
// account counted and its estimate (skipped without it).
class ChargeOfAFile : public Charge {
protected:
    // The builds that ready the process only where a body will be built.
    static void SetUpTestSuite()
    {
        if (std::getenv("GLIMMERANT_CHARGE_FILE") != nullptr) Charge::SetUpTestSuite();
    }
};

TEST_F(ChargeOfAFile, PrintsWhatABodyHoldsAndIsCharged)
{
    char const* path = std::getenv("GLIMMERANT_CHARGE_FILE");
    if (path == nullptr) GTEST_SKIP() << "GLIMMERANT_CHARGE_FILE names no body";
    std::ifstream file(path, std::ios::binary);
    std::string const body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    uint64_t const estimate = Admission::weigh(body.data(), body.size());
    Built const built = build(*_service, body);
    std::printf("held %s, counted %s, estimated %s, answered with code %d\n", megabytes(built.held).c_str(),
                megabytes(built.counted).c_str(), megabytes(static_cast<int64_t>(estimate)).c_str(), built.code);
}

} // namespace
