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
// The documents (nothing to download in the first two):
//   - example: the example welcome mail (examples/document.json with
//     examples/data.json), eight blocks;
//   - heavy: a newsletter as one goes out at volume, two dozen stories, each
//     the example's run of blocks (a heading, a paragraph, two columns, a
//     spacer, a button, a separator) with a text and a link of its own, and
//     the example's follow and unsubscribe blocks at the end: 146 blocks,
//     some 30 KB of JSON. Many ordinary blocks rather than one large block
//     of raw HTML, because that is where a newsletter's cost lies: the
//     document engine lays out and personalises every block, where a single
//     block of markup would measure little but the HTML parser;
//   - ten pictures: a document of ten pictures of every format the daemon
//     measures, a few KB each, from a server on 127.0.0.1 that answers at
//     once (the daemon's measuring processes' time counts with its own).
//
// One iteration is the whole series. Counters: the requests, those answered
// exactly once with a message, those answered more than once, those that
// failed or got no answer, and the daemons' processor time (user and
// system, from /proc, all their threads, all daemons together) per request
// in microseconds, and the system's part of it, counted from just before the first request is published
// to the last reply (replies that come twice are waited for a second
// more). The daemons are stopped with TERM at the end (a tool
// that wraps one, such as callgrind, writes its figures then). The daemons
// reach the broker through the tests' link, which counts what they send:
// subscriptions (Basic.Consume), cancels (Basic.Cancel) and prefetch counts
// (Basic.Qos) per request, from the first request published to the last
// reply (the daemons' start is not counted).
//
// The backlog: requests that each hold some 20,000 values and wait for a
// picture from a slow server (eight hosts on 127.0.0.1 to 127.0.0.8, each
// picture sent after a fifth of a second), 2,000 of them (or
// GLIMMERANT_BACKLOG_LENGTH) published at once to daemons with
// memory-limit 300M: what they hold runs the memory short, so the daemons
// draw one more at a time and give some back. Counters as the series', and
// the requests given back and those built again for memory per request.

#include "benchdaemon.h"
#include "rebuildbodies.h"
#include "seriesdocuments.h"

#include "support/amqpproxy.h"
#include "support/httpserver.h"
#include "support/pictures.h"

#include "amqp/message.h"
#include "rabbit/rpccallback.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

std::string example() { return SeriesDocuments::example(GLIMMERANT_EXAMPLES); }

std::string heavy() { return SeriesDocuments::heavy(GLIMMERANT_EXAMPLES); }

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

// What the daemons sent through `link` since `before`, per request.
struct Frames {
    unsigned long consume = 0;
    unsigned long cancel = 0;
    unsigned long qos = 0;
};

Frames frames(TestSupport::AmqpProxy const& link)
{
    return {link.sent(TestSupport::AmqpProxy::consume), link.sent(TestSupport::AmqpProxy::cancel),
            link.sent(TestSupport::AmqpProxy::qos)};
}

void reportFrames(benchmark::State& state, Frames const& before, Frames const& after, int length)
{
    state.counters["consume_per_request"] = double(after.consume - before.consume) / length;
    state.counters["cancel_per_request"] = double(after.cancel - before.cancel) / length;
    state.counters["qos_per_request"] = double(after.qos - before.qos) / length;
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

// The daemon the series run: GLIMMERANT_SERIES_DAEMON, else this build's.
std::string daemonProgram()
{
    char const* named = std::getenv("GLIMMERANT_SERIES_DAEMON");
    return named != nullptr ? named : GLIMMERANT_DAEMON;
}

// Whether `answer` carries a message (not a failure).
bool isMessage(AMQP::Message const& answer)
{
    std::string_view const text(answer.body(), answer.bodySize());
    return !answer.headers().contains(Quillmere::Rabbit::Rpc::ERRORCODEHEADER) &&
           text.find("\"mime\": \"") != std::string_view::npos;
}

// One series: `length` requests, the body of each made by `request`, through
// `count` daemons with `options` besides their own, which reach the broker
// through the tests' counting link; the counters are reported, with the
// requests given back when `givenBack`. False when it could not run (the
// state says why).
bool series(benchmark::State& state, BenchDaemon::QueueType type, uint32_t count, int length,
            std::vector<std::string> options, std::function<std::string(int)> const& request, bool givenBack)
{
    std::string const program = daemonProgram();
    std::unordered_map<std::string, int> answers;
    int received = 0;
    int failed = 0;
    BenchDaemon::Caller caller("glimmerant-bench-series", [&](AMQP::Message const& message) {
        ++received;
        ++answers[message.correlationID()];
        if (!isMessage(message)) ++failed;
    }, type);
    if (!caller.error().empty()) {
        state.SkipWithError(("no broker: " + caller.error()).c_str());
        return false;
    }
    TestSupport::AmqpProxy link;
    options.insert(options.begin(), {"--rabbitmq-address", link.address()});
    std::vector<std::unique_ptr<Daemon>> daemons;
    for (uint32_t index = 0; index < count; ++index) {
        daemons.push_back(std::make_unique<Daemon>(program, caller.queue(), options));
    }
    auto const alive = [&daemons] {
        return std::all_of(daemons.begin(), daemons.end(), [](auto const& daemon) { return daemon->running(); });
    };
    if (!caller.subscribed(count, alive)) {
        state.SkipWithError(("the daemons did not start: " + program).c_str());
        return false;
    }
    BenchDaemon::ProcessorTime const before = processorTime(daemons);
    Frames const sent = frames(link);
    for (int index = 0; index < length; ++index) caller.publish(request(index), std::to_string(index));
    caller.runUntil([&] { return received >= length; }, alive, std::chrono::seconds(1800));
    BenchDaemon::ProcessorTime const after = processorTime(daemons);
    reportFrames(state, sent, frames(link), length);
    // A second more for any reply that comes twice.
    caller.runUntil([] { return false; }, alive, std::chrono::seconds(1));
    if (givenBack) {
        double given = 0;
        double again = 0;
        for (auto const& daemon : daemons) {
            std::string const page = daemon->metrics();
            given += std::max(0.0, BenchDaemon::gauge(page, "glimmerant_rejected"));
            again += std::max(0.0, BenchDaemon::gauge(page, "glimmerant_memory_built_again"));
        }
        state.counters["given_back_per_request"] = given / length;
        state.counters["built_again_per_request"] = again / length;
    }
    for (auto& daemon : daemons) daemon->stop();
    report(state, answers, failed, length, {after.user - before.user, after.system - before.system});
    return true;
}

// Ten pictures of a mail's sizes and of every format the daemon measures,
// served at once from 127.0.0.1: a PNG, a GIF and a baseline JPEG that its
// own header readers measure, twice each, and a progressive JPEG, a WebP, a
// TIFF and a bitmap that its measuring processes measure through MagickWand.
class Pictures {
public:
    Pictures() : _server(nullptr, DNS::Ip("127.0.0.1"))
    {
        using namespace TestSupport::Pictures;
        auto const fixture = [](char const* name) {
            return BenchDaemon::read(std::string(GLIMMERANT_FIXTURES) + "/image/" + name);
        };
        auto const bytes = [](Bytes const& picture) { return std::string(picture.begin(), picture.end()); };
        Bytes const bmp = runLengthBitmap(600, 300);
        struct Served {
            char const* path;
            std::string body;
            char const* type;
        } const served[] = {
            {"/1.png", fixture("gradient.png"), "image/png"},       {"/2.png", bytes(pngOfSize(600, 300)), "image/png"},
            {"/3.gif", fixture("animated.gif"), "image/gif"},       {"/4.gif", bytes(gifOfFrames({600})), "image/gif"},
            {"/5.jpg", fixture("baseline.jpg"), "image/jpeg"},      {"/6.jpg", fixture("gray.jpg"), "image/jpeg"},
            {"/7.jpg", fixture("progressive.jpg"), "image/jpeg"},   {"/8.webp", fixture("gradient.webp"), "image/webp"},
            {"/9.tif", bytes(tiff({600, 300, 3, 8, 5, 2})), "image/tiff"}, {"/10.bmp", bytes(bmp), "image/bmp"},
        };
        for (Served const& picture : served) {
            _server.serve(picture.path, picture.body, picture.type);
            _blocks += std::string(_blocks.empty() ? "" : ",") + R"({"type":"image","src":")" +
                       _server.url(picture.path) + R"("})";
        }
    }
    // A request of a document of the ten.
    std::string request() const
    {
        return R"({"mime":{"subject":"Pictures","content":{"blocks":[)" + _blocks + R"(]}}})";
    }

private:
    Testing::HttpServerThread _server;
    std::string _blocks;
};

// Arguments: the document (0 the example, 1 the heavy newsletter, 2 ten
// pictures) and the number of daemons on the queue.
void BM_Series(benchmark::State& state)
{
    std::optional<Pictures> pictures;
    if (state.range(0) == 2) pictures.emplace();
    std::string const body = state.range(0) == 0 ? example() : state.range(0) == 1 ? heavy() : pictures->request();
    std::optional<BenchDaemon::QueueType> const type = queueType();
    if (!type) {
        state.SkipWithError("GLIMMERANT_SERIES_QUEUE is neither classic nor quorum");
        return;
    }
    std::string label = state.range(0) == 0 ? "example" : state.range(0) == 1 ? "heavy" : "ten pictures";
    if (*type == BenchDaemon::QueueType::quorum) label += ", quorum queue";
    state.SetLabel(label);
    for (auto _ : state) {
        if (!series(state, *type, static_cast<uint32_t>(state.range(1)), seriesLength(), {},
                    [&body](int) { return body; }, false)) {
            break;
        }
    }
}
BENCHMARK(BM_Series)
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->ArgNames({"document", "daemons"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The requests of the backlog: GLIMMERANT_BACKLOG_LENGTH, else 2,000.
int backlogLength()
{
    char const* length = std::getenv("GLIMMERANT_BACKLOG_LENGTH");
    return length != nullptr && std::atoi(length) > 0 ? std::atoi(length) : 2000;
}

// Slow picture hosts, 127.0.0.`first` on, by default eight from 127.0.0.1,
// each on a thread of its own: each answers a picture `seconds` (a fifth of
// a second by default) after it was asked for.
class SlowPictures {
public:
    explicit SlowPictures(int first = 1, int hosts = 8, double seconds = 0.2)
    {
        std::string const png = BenchDaemon::read(std::string(GLIMMERANT_FIXTURES) + "/image/gradient.png");
        for (int host = first; host < first + hosts; ++host) {
            std::string const address = "127.0.0." + std::to_string(host);
            _hosts.push_back(std::make_unique<Testing::HttpServerThread>(nullptr, DNS::Ip(address.c_str())));
            _hosts.back()->hold("/slow/", seconds);
            _hosts.back()->serve("/slow/picture.png", png, "image/png");
            _urls.push_back("http://" + address + ":" + std::to_string(_hosts.back()->port()) + "/slow/");
        }
    }
    // The address of picture `number`, on one of the hosts in turn.
    std::string url(int number) const
    {
        return _urls[static_cast<size_t>(number) % _urls.size()] + std::to_string(number) + "/picture.png";
    }
    // How often pictures were asked for.
    size_t asked() const
    {
        size_t paths = 0;
        for (auto const& host : _hosts) paths += host->paths().size();
        return paths;
    }

private:
    std::vector<std::unique_ptr<Testing::HttpServerThread>> _hosts;
    std::vector<std::string> _urls;
};

// A request of the backlog: 20,000 values besides a document of one picture.
std::string waiting(SlowPictures const& pictures, int number)
{
    static std::string const values = [] {
        std::string values = "0";
        for (int i = 1; i < 20000; ++i) values += ",0";
        return values;
    }();
    return R"({"mime":{"subject":"Picture","content":{"blocks":[{"type":"image","src":")" + pictures.url(number) +
           R"("}]}},"data":{"values":[)" + values + "]}}";
}

// Argument: the number of daemons on the queue.
void BM_Backlog(benchmark::State& state)
{
    std::optional<BenchDaemon::QueueType> const type = queueType();
    if (!type) {
        state.SkipWithError("GLIMMERANT_SERIES_QUEUE is neither classic nor quorum");
        return;
    }
    state.SetLabel(*type == BenchDaemon::QueueType::quorum ? "slow pictures, quorum queue" : "slow pictures");
    SlowPictures const pictures;
    for (auto _ : state) {
        if (!series(state, *type, static_cast<uint32_t>(state.range(0)), backlogLength(),
                    {"--memory-limit", "300M", "--request-timeout", "600"},
                    [&pictures](int index) { return waiting(pictures, index); }, true)) {
            break;
        }
    }
}
BENCHMARK(BM_Backlog)->Arg(1)->Arg(2)->ArgName("daemons")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What an estimate that falls short costs: requests whose build holds far
// more than their bodies tell, at once, against one daemon with a memory
// limit and without one (the second argument: 0 none, 1 the limit), with
// the time from the first request published to each answer. Five bursts
// (the first argument):
//   0: eight requests of ten text blocks of "{$a}" 30,000 times each
//      (1.2 MB; their compile is counted near 146 MB), each waiting for a
//      slow picture, under memory-limit 300M, and a small request (one text
//      block) published a second later: small_wait_s is its wait;
//   1: twenty requests of 1.3 KB, each importing four pictures of 1500 by
//      1500 pixels (run-length bitmaps of a few KB each) and 2,000 html
//      blocks, under memory-limit 150M;
//   2: the twenty of 1 behind a first picture whose host (127.0.0.9) answers
//      each 5 s after it was asked for, two at once as the daemon asks,
//      under memory-limit 150M, each request with 120 s: slow_fetches is how
//      often its pictures were asked for;
//   3: eight requests of a text of 20 MB and a run-length bitmap of 3000 by
//      3000 (some 100 MB to read), each behind a picture of that slow host,
//      under memory-limit 300M, and twenty small requests published one a
//      second from 1 s on: small_wait_s is the longest wait of a small one,
//      small_mean_s their mean, small_median_s their median;
//   4: twenty requests of 0's kind under memory-limit 300M, each with
//      120 s, and fifteen small requests one a second from 1 s on, counted
//      as in 3;
//   5: the eight of 3 under memory-limit 150M, each bitmap of 3100 by 2900
//      (priced some 100 MB to read: one alone fits), with the small ones of
//      3, counted so.
// Counters: last_s (the last answer), answered_with_message, built_again,
// refused (the memory budget's text), and the daemon's peak resident size
// over its size before the burst (peak_over_idle_MiB).
std::string const shortSmall = R"({"mime":{"version":28,"subject":"Small","to":["ann@example.net"],)"
                               R"("content":{"blocks":[{"type":"text","content":"Hello"}]}}})";

std::string compiles(SlowPictures const& pictures, int number)
{
    std::string value;
    for (int i = 0; i < 30000; ++i) value += "{$a}";
    std::string blocks;
    for (int i = 0; i < 10; ++i) blocks += R"(,{"type":"text","content":")" + value + R"("})";
    return R"({"mime":{"version":28,"subject":"Limit","to":["ann@example.net"],"content":{"blocks":[)"
           R"({"type":"image","src":")" + pictures.url(number) + R"("})" + blocks +
           R"(]}},"data":{"name":"Ann","a":"x"}})";
}

// The import of the second burst, with its pictures, on one server.
class Imports {
public:
    Imports() : _server(nullptr, DNS::Ip("127.0.0.1")), _import(RebuildBodies::serveImport(_server))
    {
        auto const large = TestSupport::Pictures::runLengthBitmap(3000, 3000);
        _server.serve("/large.bmp", std::string(large.begin(), large.end()), "image/bmp");
        auto const fits = TestSupport::Pictures::runLengthBitmap(3100, 2900);
        _server.serve("/fits.bmp", std::string(fits.begin(), fits.end()), "image/bmp");
    }
    std::string request(int number, std::string const& first = "") const
    {
        return RebuildBodies::importRequest(_import, number, first);
    }
    std::string pictureAndText(std::string const& first, bool fits = false) const
    {
        return RebuildBodies::pictureAndText(first, _server.url(fits ? "/fits.bmp" : "/large.bmp"));
    }

private:
    Testing::HttpServerThread _server;
    std::string const _import;
};

void BM_ShortEstimate(benchmark::State& state)
{
    int const burst = static_cast<int>(state.range(0));
    bool const limited = state.range(1) == 1;
    char const* const names[] = {"eight templates and a small one", "twenty imports",
                                 "twenty imports behind a slow picture",
                                 "eight texts and pictures behind a slow picture, twenty small ones",
                                 "twenty templates, fifteen small ones",
                                 "eight texts and pictures that fit alone behind a slow picture, twenty small ones"};
    char const* const limit = burst == 1 || burst == 2 || burst == 5 ? "150M" : "300M";
    state.SetLabel(std::string(names[burst]) + (limited ? std::string(", memory-limit ") + limit : ", no limit"));
    std::string const program = daemonProgram();
    SlowPictures const pictures;
    Imports const served;
    for (auto _ : state) {
        // A host that answers each picture 5 s after it was asked for:
        // 127.0.0.9, apart from the bursts' other hosts.
        SlowPictures const slower(9, 1, 5.0);
        using Clock = std::chrono::steady_clock;
        Clock::time_point const start = Clock::now();
        std::unordered_map<std::string, double> seconds;
        int messages = 0;
        int received = 0;
        BenchDaemon::Caller caller("glimmerant-bench-short", [&](AMQP::Message const& message) {
            ++received;
            seconds[message.correlationID()] = std::chrono::duration<double>(Clock::now() - start).count();
            if (isMessage(message)) ++messages;
        });
        if (!caller.error().empty()) {
            state.SkipWithError(("no broker: " + caller.error()).c_str());
            break;
        }
        std::vector<std::string> options{"--request-timeout", burst == 2 || burst == 4 ? "120" : "600"};
        if (limited) options.insert(options.end(), {"--memory-limit", limit});
        Daemon daemon(program, caller.queue(), options);
        auto const alive = [&daemon] { return daemon.running(); };
        if (!caller.subscribed(1, alive)) {
            state.SkipWithError(("the daemon did not start: " + program).c_str());
            break;
        }
        uint64_t const idle = BenchDaemon::status(daemon.pid(), "VmRSS");
        int const count = burst == 0 || burst == 3 || burst == 5 ? 8 : 20;
        Clock::time_point const begun = Clock::now();
        for (int index = 0; index < count; ++index) {
            std::string const body = burst == 0 || burst == 4 ? compiles(pictures, index)
                                     : burst == 1 ? served.request(index)
                                     : burst == 2 ? served.request(index, slower.url(index))
                                                  : served.pictureAndText(slower.url(index), burst == 5);
            caller.publish(body, std::to_string(index));
        }
        int length = count;
        if (burst == 0) {
            caller.runUntil([] { return false; }, alive, std::chrono::seconds(1));
            Clock::time_point const sent = Clock::now();
            caller.publish(shortSmall, "small");
            caller.runUntil([&] { return seconds.count("small") != 0; }, alive, std::chrono::seconds(900));
            state.counters["small_wait_s"] = std::chrono::duration<double>(Clock::now() - sent).count();
            ++length;
        }
        if (burst >= 3) {
            // One a second from 1 s on, each waited for from its publish.
            int const smalls = burst == 4 ? 15 : 20;
            std::vector<double> sent;
            for (int small = 0; small < smalls; ++small) {
                caller.runUntil([] { return false; }, alive, std::chrono::seconds(1));
                sent.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                caller.publish(shortSmall, "small-" + std::to_string(small));
            }
            length += smalls;
            caller.runUntil([&] { return received >= length; }, alive, std::chrono::seconds(1800));
            std::vector<double> waits;
            for (int small = 0; small < smalls; ++small) {
                auto const answer = seconds.find("small-" + std::to_string(small));
                waits.push_back(answer != seconds.end() ? answer->second - sent[small] : 1800);
            }
            double sum = 0;
            for (double const wait : waits) sum += wait;
            std::sort(waits.begin(), waits.end());
            state.counters["small_wait_s"] = waits.back();
            state.counters["small_mean_s"] = sum / smalls;
            state.counters["small_median_s"] = (waits[(smalls - 1) / 2] + waits[smalls / 2]) / 2;
        }
        caller.runUntil([&] { return received >= length; }, alive, std::chrono::seconds(1800));
        state.counters["last_s"] = std::chrono::duration<double>(Clock::now() - begun).count();
        std::string const page = daemon.metrics();
        state.counters["answered_with_message"] = messages;
        state.counters["built_again"] = BenchDaemon::gauge(page, "glimmerant_memory_built_again");
        state.counters["refused"] = BenchDaemon::gauge(page, "glimmerant_memory_refused");
        if (burst == 2 || burst == 3 || burst == 5) state.counters["slow_fetches"] = static_cast<double>(slower.asked());
        uint64_t const peak = BenchDaemon::status(daemon.pid(), "VmHWM");
        state.counters["peak_over_idle_MiB"] = double(peak > idle ? peak - idle : 0) / (1 << 20);
        daemon.stop();
    }
}
BENCHMARK(BM_ShortEstimate)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->ArgNames({"burst", "limit"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
