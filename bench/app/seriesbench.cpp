// The daemon under a long series of ordinary requests, as a deployment sees
// it: the daemon executable of this build (or the one GLIMMERANT_SERIES_DAEMON
// names, to compare another build with it) started against the local broker,
// one daemon or two on one queue of their own, each with prefetch 100, and
// 10,000 requests (or as many as GLIMMERANT_SERIES_LENGTH says) published at
// once by a caller on a connection of its own. Every reply is collected;
// each request must be answered exactly once, with its message.
//
// The queue is a durable classic queue, or a quorum queue when
// GLIMMERANT_SERIES_QUEUE is "quorum" (the label then says so); any other
// value but "classic" ends every run with an error. A quorum queue refuses
// the subscription of a consumer whose channel has a prefetch count for the
// whole channel: a daemon that sets one ends at once, and its runs end with
// "the daemons did not start".
//
// The documents (nothing to download in either):
//   - example: the example welcome mail (examples/document.json with
//     examples/data.json), eight blocks;
//   - heavy: a newsletter as one goes out at volume, two dozen stories, each
//     the example's run of blocks (a heading, a paragraph, two columns, a
//     spacer, a button, a separator) with a text and a link of its own, and
//     the example's follow and unsubscribe blocks at the end: 146 blocks,
//     some 30 KB of JSON. Many ordinary blocks rather than one large block
//     of raw HTML, because that is where a newsletter's cost lies: the
//     document engine lays out and personalises every block, where a single
//     block of markup would measure little but the HTML parser.
//
// One iteration is the whole series. Counters: the requests, those answered
// exactly once with a message, those answered more than once, those that
// failed or got no answer, and the daemons' processor time (user and
// system, from /proc, all their threads, all daemons together) per request
// in microseconds, and the system's part of it, counted from just before the first request is published
// to the last reply (replies that come twice are waited for a second
// more). The daemons are stopped with TERM at the end (a tool
// that wraps one, such as callgrind, writes its figures then).

#include "benchdaemon.h"

#include "amqp/message.h"
#include "rabbit/rpccallback.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using BenchDaemon::Daemon;

// The type of the queue of requests: GLIMMERANT_SERIES_QUEUE, classic when
// it is not set; none when it names no type.
std::optional<BenchDaemon::QueueType> queueType()
{
    char const* named = std::getenv("GLIMMERANT_SERIES_QUEUE");
    std::string_view const name = named != nullptr ? named : "classic";
    if (name == "classic") return BenchDaemon::QueueType::classic;
    if (name == "quorum") return BenchDaemon::QueueType::quorum;
    return std::nullopt;
}

// The requests of a series: 10,000, or GLIMMERANT_SERIES_LENGTH.
int seriesLength()
{
    char const* length = std::getenv("GLIMMERANT_SERIES_LENGTH");
    return length != nullptr && std::atoi(length) > 0 ? std::atoi(length) : 10000;
}

std::string example()
{
    return R"({"mime":)" + BenchDaemon::read(std::string(GLIMMERANT_EXAMPLES) + "/document.json") + R"(,"data":)" +
           BenchDaemon::read(std::string(GLIMMERANT_EXAMPLES) + "/data.json") + "}";
}

// The blocks of story `number` of the heavy newsletter.
std::string story(int number)
{
    std::string const n = std::to_string(number);
    return R"({"type":"heading","content":"News )" + n + R"(: the harbour this week, {$name}"},)"
           R"({"type":"text","content":"<p>The boats of the <b>Harbour Shop</b> were out again this week, and )"
           R"(here is what they brought back. Story )" +
           n +
           R"( tells of the catch, the weather on the water and the plans for the weekend, with a word from )"
           R"(the crew and the times of the tours.</p>"},)"
           R"({"type":"columns","columns":[)"
           R"({"blocks":[{"type":"text","content":"<p><b>Fresh fish</b><br/>Every morning at six, lot )" +
           n + R"(.</p>"}]},)"
           R"({"blocks":[{"type":"text","content":"<p><b>Boat tours</b><br/>Daily from pier )" + n +
           R"(.</p>"}]}]},)"
           R"({"type":"spacer","height":20},)"
           R"({"type":"button","label":"Read story )" +
           n + R"(","link":{"url":"https://www.example.org/news/)" + n + R"(?who={$email}"}},)"
           R"({"type":"separator","color":"#cccccc","height":1})";
}

std::string heavy()
{
    std::string blocks;
    for (int number = 1; number <= 24; ++number) blocks += story(number) + ",";
    blocks += R"({"type":"follow","platforms":{"twitter":"harbourshop","facebook":"harbourshop"}},)"
              R"({"type":"unsubscribe","label":"Unsubscribe",)"
              R"("link":{"url":"https://www.example.org/unsubscribe?who={$email}"}})";
    return R"({"mime":{"subject":"Harbour news for {$name}",)"
           R"("from":{"name":"Harbour Shop","address":"shop@example.org"},)"
           R"("to":[{"name":"{$name}","address":"{$email}"}],)"
           R"("text":"Dear {$name},\n\nthe harbour news of this week.\n\nhttps://www.example.org/news",)"
           R"("content":{"blocks":[)" +
           blocks + R"(]}},"data":)" + BenchDaemon::read(std::string(GLIMMERANT_EXAMPLES) + "/data.json") + "}";
}

// The counters of a series of `length` requests: `answers` by correlation
// id, `failed` answers, `time` the daemons' processor time.
void report(benchmark::State& state, std::unordered_map<std::string, int> const& answers, int failed, int length,
            BenchDaemon::ProcessorTime time)
{
    int once = 0;
    int twice = 0;
    for (auto const& [id, count] : answers) {
        if (count == 1) ++once;
        if (count > 1) ++twice;
    }
    state.counters["requests"] = length;
    state.counters["answered_once"] = once;
    state.counters["answered_twice"] = twice;
    state.counters["failed_or_missing"] = failed + (length - static_cast<int>(answers.size()));
    state.counters["cpu_us_per_request"] = (time.user + time.system) * 1e6 / length;
    state.counters["system_us_per_request"] = time.system * 1e6 / length;
}

// The processor time of all `daemons` so far.
BenchDaemon::ProcessorTime processorTime(std::vector<std::unique_ptr<Daemon>> const& daemons)
{
    BenchDaemon::ProcessorTime sum{0, 0};
    for (auto const& daemon : daemons) {
        BenchDaemon::ProcessorTime const time = BenchDaemon::processorTime(daemon->pid());
        sum.user += time.user;
        sum.system += time.system;
    }
    return sum;
}

// Arguments: the document (0 the example, 1 the heavy newsletter) and the
// number of daemons on the queue.
void BM_Series(benchmark::State& state)
{
    char const* named = std::getenv("GLIMMERANT_SERIES_DAEMON");
    std::string const program = named != nullptr ? named : GLIMMERANT_DAEMON;
    std::string const body = state.range(0) == 0 ? example() : heavy();
    auto const count = static_cast<uint32_t>(state.range(1));
    int const length = seriesLength();
    std::optional<BenchDaemon::QueueType> const type = queueType();
    if (!type) {
        state.SkipWithError("GLIMMERANT_SERIES_QUEUE is neither classic nor quorum");
        return;
    }
    std::string label = state.range(0) == 0 ? "example" : "heavy";
    if (*type == BenchDaemon::QueueType::quorum) label += ", quorum queue";
    state.SetLabel(label);
    for (auto _ : state) {
        std::unordered_map<std::string, int> answers;
        int received = 0;
        int failed = 0;
        BenchDaemon::Caller caller("glimmerant-bench-series", [&](AMQP::Message const& message) {
            ++received;
            ++answers[message.correlationID()];
            std::string_view const text(message.body(), message.bodySize());
            if (message.headers().contains(Quillmere::Rabbit::Rpc::ERRORCODEHEADER) ||
                text.find("\"mime\": \"") == std::string_view::npos) {
                ++failed;
            }
        }, *type);
        if (!caller.error().empty()) {
            state.SkipWithError(("no broker: " + caller.error()).c_str());
            break;
        }
        std::vector<std::unique_ptr<Daemon>> daemons;
        for (uint32_t index = 0; index < count; ++index) daemons.push_back(std::make_unique<Daemon>(program, caller.queue()));
        auto const alive = [&daemons] {
            return std::all_of(daemons.begin(), daemons.end(), [](auto const& daemon) { return daemon->running(); });
        };
        if (!caller.subscribed(count, alive)) {
            state.SkipWithError(("the daemons did not start: " + program).c_str());
            break;
        }
        BenchDaemon::ProcessorTime const before = processorTime(daemons);
        for (int index = 0; index < length; ++index) caller.publish(body, std::to_string(index));
        caller.runUntil([&] { return received >= length; }, alive, std::chrono::seconds(1200));
        BenchDaemon::ProcessorTime const after = processorTime(daemons);
        // A second more for any reply that comes twice.
        caller.runUntil([] { return false; }, alive, std::chrono::seconds(1));
        for (auto& daemon : daemons) daemon->stop();
        report(state, answers, failed, length, {after.user - before.user, after.system - before.system});
    }
}
BENCHMARK(BM_Series)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"document", "daemons"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
