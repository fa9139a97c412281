// The library's message build in a host program that leaves glibc's
// allocator as it comes: this program's main sets no mallopt threshold (the
// daemon raises them at start-up, Toolbox::Heap::keep), so a buffer of
// 128 KiB or more is mapped and unmapped afresh, and the top of the heap
// goes back to the system once more than the trim threshold is free there.
// A build that makes and frees large buffers for every message pays for it
// in page faults here; one that writes its text once does not.
//
// The build is messagebuildbench's: a newsletter of 20 or 500 blocks whose
// image blocks show five pictures of about 20 KB (or, with 20 blocks, of
// about 500 KB, whose buffers glibc maps apart), with the envelope, extra
// header fields and one 2048-bit DKIM key, personalised once, then built
// with the pictures embedded (output flags 4, Responsive::MIME) and written
// as signed text (Message::written()). The pictures come from resources in
// the process that answer at once.
//
// The floor beside each size: one RSA-2048 signature, SHA-256 over as many
// bytes as the message has, and one copy of them.
//
// Counters: the size of the text (bytes), the page faults of the process
// per message (faults), and the same from the third message of a run on
// (steady): what a host that writes one message after another pays for
// each. The first two messages of a run fault their texts in anew (the
// second is written while the first is still held): the run before gave
// its heap back to the system when it freed its last texts, since glibc
// trims the top of the heap once more than twice the largest buffer it
// mapped and unmapped (a text) lies free there; faults spreads that over
// the run's messages. The daemon's settings for comparison, without
// another build: GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:
// glibc.malloc.trim_threshold=67108864.

#include "benchsupport.h"
#include "messagebuild.h"
#include "json/parsed.h"
#include "json/value.h"
#include "responsive/document.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace Quillmere;

using MessageBuild::faults;
using MessageBuild::fixture;
using MessageBuild::Pictures;

// The newsletter of `count` blocks, signed with the fixtures' 2048-bit key,
// personalised for one recipient.
std::shared_ptr<Responsive::Document> newsletter(int count)
{
    std::string const text = MessageBuild::newsletter(count);
    JSON::Value const value = JSON::Parsed(text).value().clone(true);
    Responsive::Document const read(value);
    return read.personalize(JSON::Parsed(R"({"first":"Ann","mail":"ann@example.net","id":"a-1042"})").value());
}

void BM_MessageBuildHostHeap(benchmark::State& state)
{
    auto const document = newsletter(static_cast<int>(state.range(0)));
    Pictures resources(static_cast<size_t>(state.range(1)));
    std::string text;
    long const before = faults();
    long steady = before;
    int64_t built = 0;
    for (auto _ : state) {
        if (!MessageBuild::build(state, *document, resources, text)) break;
        benchmark::DoNotOptimize(text.data());
        if (++built == 2) steady = faults();
    }
    long const after = faults();
    if (text.find("DKIM-Signature:") == std::string::npos) state.SkipWithError("the message is not signed");
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(after - before), benchmark::Counter::kAvgIterations);
    if (built > 2) state.counters["steady"] = static_cast<double>(after - steady) / static_cast<double>(built - 2);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuildHostHeap)
    ->ArgNames({"blocks", "picture"})
    ->Args({20, 20000})
    ->Args({500, 20000})
    ->Args({20, 500000})
    ->Unit(benchmark::kMillisecond);

void BM_MessageBuildHostHeapFloor(benchmark::State& state)
{
    auto const document = newsletter(static_cast<int>(state.range(0)));
    Pictures resources;
    std::string message;
    if (!MessageBuild::build(state, *document, resources, message)) return;
    MessageBuild::Floor floor;
    long const before = faults();
    for (auto _ : state) floor.once(message);
    long const after = faults();
    state.counters["bytes"] = static_cast<double>(message.size());
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(after - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBuildHostHeapFloor)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

// Google Benchmark's own main, with nothing set up before it.
BENCHMARK_MAIN();
