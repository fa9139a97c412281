// libxml2's trees in an arena (xml/arena.h) against malloc.
//
// BM_MessageBuild: the document engine's newsletter of 1, 5, 20, 100 or 500
// blocks (messagebuildbench's: one block in four an image block of five
// pictures of about 20 KB, the others headings, text and buttons, one
// 2048-bit DKIM key) read, personalised and built as the service builds a
// request (output flags 0: pictures linked, measured from resources in the
// process that answer at once) and written as signed text. The second argument 1 does
// all of it inside an arena's scope and resets the arena when the message
// and its documents are gone, as a request does; 0 does it without.
//
// BM_TreeFree: only the freeing of a tree the size of the 500-block
// message's HTML (parsed from that HTML, outside the timing): 0 frees it
// with xmlFreeDoc from malloc's memory, 1 frees it with xmlFreeDoc in an
// arena and resets the arena, 2 only resets the arena (the tree is never
// walked).
//
// Counters per iteration: faults (page faults of the process), arena (bytes
// the arena handed out), chunks (bytes of chunks it held), and in
// xml_mallocs_bench mallocs (calls of malloc, calloc, realloc and free on
// the main thread) and heap (the most bytes malloc's blocks held at once
// during a build, beyond what they held before it). The allocator as glibc sets it; the daemon's settings
// without another build: GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:
// glibc.malloc.trim_threshold=67108864 (as hostheapbench).

#include "benchsupport.h"
#include "messagebuild.h"
#include "json/parsed.h"
#include "json/value.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "xml/arena.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Defined by mallocs.cpp in xml_mallocs_bench only.
extern "C" uint64_t glimmerantMallocCalls() __attribute__((weak));
extern "C" int64_t glimmerantMallocPeak(bool restart) __attribute__((weak));

namespace {

using namespace Quillmere;

using MessageBuild::faults;
using MessageBuild::fixture;
using MessageBuild::Pictures;

uint64_t mallocs() { return glimmerantMallocCalls != nullptr ? glimmerantMallocCalls() : 0; }

// The most bytes malloc's blocks held at once since the last call.
int64_t peak() { return glimmerantMallocPeak != nullptr ? glimmerantMallocPeak(true) : 0; }

// The newsletter of `count` blocks with the fixtures' 2048-bit key.
JSON::Value newsletter(int count)
{
    std::string const text = MessageBuild::newsletter(count);
    return JSON::Parsed(text).value().clone(true);
}

std::string const recipient = R"({"first":"Ann","mail":"ann@example.net","id":"a-1042"})";

// One request's work on the document: read, personalised, built with the
// service's flags and written.
std::string request(JSON::Value const& json, JSON::Value const& data, Responsive::Resources& resources)
{
    Responsive::Document const read(json);
    auto const personal = read.personalize(data);
    Responsive::Errors problems;
    Responsive::MIME message(&resources, *personal, 0,
                             [&problems](Responsive::MIME*, Responsive::Errors const& found) { problems = found; });
    if (!problems.empty()) throw std::runtime_error(problems.messages.front());
    return message.written();
}

void BM_MessageBuild(benchmark::State& state)
{
    JSON::Value const json = newsletter(static_cast<int>(state.range(0)));
    JSON::Parsed const data(recipient);
    bool const arena = state.range(1) != 0;
    Pictures resources;
    std::string text;
    XML::Arena pool;
    size_t used = 0;
    size_t held = 0;
    // Once before the timing, so that both variants start from a warm heap.
    text = request(json, data.value(), resources);
    long const before = faults();
    uint64_t const calls = mallocs();
    peak();
    int64_t base = 0;
    int64_t most = 0;
    for (auto _ : state) {
        base = peak();
        {
            std::optional<XML::Arena::Scope> scope;
            if (arena) scope.emplace(&pool);
            text = request(json, data.value(), resources);
        }
        used = pool.used();
        held = pool.capacity();
        pool.reset();
        most = std::max(most, peak() - base);
        benchmark::DoNotOptimize(text.data());
    }
    uint64_t const after = mallocs();
    long const faulted = faults() - before;
    if (text.find("DKIM-Signature:") == std::string::npos) state.SkipWithError("the message is not signed");
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faulted), benchmark::Counter::kAvgIterations);
    if (glimmerantMallocCalls != nullptr) {
        state.counters["mallocs"] =
            benchmark::Counter(static_cast<double>(after - calls), benchmark::Counter::kAvgIterations);
        state.counters["heap"] = static_cast<double>(most);
    }
    state.counters["arena"] = static_cast<double>(used);
    state.counters["chunks"] = static_cast<double>(held);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuild)
    ->ArgsProduct({{1, 5, 20, 100, 500}, {0, 1}})
    ->ArgNames({"blocks", "arena"})
    ->Unit(benchmark::kMillisecond);

// The HTML of the 500-block message.
std::string const& largeHtml()
{
    static std::string const text = [] {
        JSON::Value const json = newsletter(500);
        Responsive::Document const read(json);
        auto const personal = read.personalize(JSON::Parsed(recipient).value());
        Pictures resources;
        std::optional<std::string> written;
        personal->html(
            &resources, [&](std::string&& html, std::list<std::string> const&) { written = std::move(html); }, 0);
        if (!written) throw std::runtime_error("no HTML");
        return std::move(*written);
    }();
    return text;
}

void BM_TreeFree(benchmark::State& state)
{
    std::string const& text = largeHtml();
    int const mode = static_cast<int>(state.range(0));
    XML::Arena pool;
    size_t used = 0;
    long faulted = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        xmlDocPtr document = nullptr;
        {
            std::optional<XML::Arena::Scope> scope;
            if (mode != 0) scope.emplace(&pool);
            document = XML::htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8",
                                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        }
        used = pool.used();
        long const before = faults();
        uint64_t const counted = mallocs();
        state.ResumeTiming();
        if (mode != 2) XML::freeDoc(document);
        pool.reset();
        state.PauseTiming();
        faulted += faults() - before;
        calls += mallocs() - counted;
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faulted), benchmark::Counter::kAvgIterations);
    if (glimmerantMallocCalls != nullptr) {
        state.counters["mallocs"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    }
    state.counters["arena"] = static_cast<double>(used);
    state.counters["html"] = static_cast<double>(text.size());
    state.SetItemsProcessed(state.iterations());
}
// A fixed count: the parse outside the timing takes far longer than what is
// timed.
BENCHMARK(BM_TreeFree)->Arg(0)->Arg(1)->Arg(2)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
