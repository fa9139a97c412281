// What a request body costs before and after the bound on its cost: the
// measuring pass that runs on every request against the parse itself, for
// a document of 10,000 blocks, one with an 8 MB attachment and a body of
// 1,000,000 small values; the refusal of a 50 MB body of small values; and
// the memory a body at the bound takes once parsed and once its data has
// become template data, for the shapes of values that cost the most; and
// bodies of objects of many members and in the shapes that cost the parse
// the most.
//
// Memory is the heap in use (mallinfo2) after the step, less the heap in
// use before it, with the body's own bytes already counted before; the
// peak counter is the growth of the process's peak resident size (once a
// run has raised the peak, later runs cannot, so the refusal runs first).

#include "app/census.h"
#include "blocksrequest.h"
#include "json/parsed.h"
#include "json/tokenizer.h"
#include "json/value.h"
#include "responsive/variables.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;

// The bound the daemon puts on request bodies.
constexpr Parsed::Bound request{1000000, 200000000};

size_t heap()
{
    struct mallinfo2 const info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The peak resident size of the process, in bytes.
double peak()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

// `count` copies of `item` in an array, comma-separated.
std::string repeated(std::string const& item, size_t count)
{
    std::string text;
    text.reserve(count * (item.size() + 1) + 2);
    text += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += item;
    }
    text += ']';
    return text;
}

// A request with a document that holds an 8 MB attachment in base64.
std::string const& attachment()
{
    static std::string const text = [] {
        std::string data(8 << 20, 'A');
        char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < data.size(); ++i) data[i] = digits[(i * 7 + i / 61) % 64];
        return R"({"mime":{"subject":"File","content":{"blocks":[]},)"
               R"("attachments":[{"name":"file.bin","data":")" +
               data + R"("}]}})";
    }();
    return text;
}

// A request whose data holds `count` small values: 1,000,000 values in all
// when count is 999,993.
std::string withData(std::string const& item, size_t count)
{
    return R"({"mime":{"subject":"x","content":{"blocks":[]}},"data":{"list":)" + repeated(item, count) + "}}";
}

std::string const& small()
{
    static std::string const text = withData("0", 999993);
    return text;
}

// 50 MB of small values.
std::string const& fifty()
{
    static std::string const text = repeated("0", 25 << 20);
    return text;
}

std::string const& body(int which)
{
    switch (which) {
    case 0: return blocksRequest();
    case 1: return attachment();
    default: return small();
    }
}

char const* name(int which)
{
    switch (which) {
    case 0: return "10000 blocks";
    case 1: return "8 MB attachment";
    default: return "1000000 small values";
    }
}

// The refusal of 50 MB of small values: one pass that stops at the bound,
// nothing built. Runs first, while the process's peak is still low.
void RefuseFiftyMegabytes(benchmark::State& state)
{
    std::string const& text = fifty();
    size_t const heapBefore = heap();
    double const peakBefore = peak();
    size_t held = 0;
    for (auto _ : state) {
        try {
            Parsed parsed(text.data(), text.size(), Parsed::strict, request);
            state.SkipWithError("not refused");
        } catch (std::runtime_error const&) {
        }
        held = heap() - heapBefore;
    }
    state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["heap_growth_MB"] = static_cast<double>(held) / 1e6;
    state.counters["peak_growth_MB"] = (peak() - peakBefore) / 1e6;
}
BENCHMARK(RefuseFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The measuring pass over the whole of 50 MB of small values, unbounded:
// its speed on the densest text there is.
void MeasureFiftyMegabytes(benchmark::State& state)
{
    std::string const& text = fifty();
    for (auto _ : state) benchmark::DoNotOptimize(Tokenizer::cost(text.data(), text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MeasureFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The measuring pass alone, with the daemon's bound (it runs to the end of
// these bodies, which are within it).
void Measure(benchmark::State& state)
{
    std::string const& text = body(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Tokenizer::cost(text.data(), text.size(), request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(name(static_cast<int>(state.range(0))));
}
BENCHMARK(Measure)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The census admission takes of each body on the broker thread (the same
// walk as the measuring pass, counting values by kind and member, and what
// the document's strings build: their markup and templates).
void Census(benchmark::State& state)
{
    std::string const& text = body(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(::Census::count(text.data(), text.size(), request.values));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(name(static_cast<int>(state.range(0))));
}
BENCHMARK(Census)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The parse without the bound and with it (the measuring pass and the
// parse): the difference is what the bound adds to every request.
void Parse(benchmark::State& state)
{
    std::string const& text = body(static_cast<int>(state.range(0)));
    bool const bounded = state.range(1) != 0;
    for (auto _ : state) {
        Value value = bounded ? Value(Parsed(text.data(), text.size(), Parsed::strict, request))
                              : Value(Parsed(text.data(), text.size(), Parsed::strict));
        benchmark::DoNotOptimize(value.pointer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::string(name(static_cast<int>(state.range(0)))) + (bounded ? ", bounded" : ""));
}
BENCHMARK(Parse)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// A body at the bound: 1,000,000 values in "data" of the shape `item`
// (each item holding `per` values), parsed, and its data made template
// data as the daemon does for personalisation.
void MemoryAtTheBound(benchmark::State& state, std::string const& item, size_t per)
{
    std::string const text = withData(item, 999993 / per);
    size_t parsedBytes = 0;
    size_t dataBytes = 0;
    for (auto _ : state) {
        size_t const before = heap();
        std::optional<Value> value(Parsed(text.data(), text.size(), Parsed::strict, request));
        parsedBytes = heap() - before;
        {
            Quillmere::Responsive::Variables const variables((*value)["data"]);
            dataBytes = heap() - before;
        }
        value.reset();
    }
    size_t const values = Tokenizer::cost(text.data(), text.size()).values;
    state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["values"] = static_cast<double>(values);
    state.counters["parsed_MB"] = static_cast<double>(parsedBytes) / 1e6;
    state.counters["with_data_MB"] = static_cast<double>(dataBytes) / 1e6;
    state.counters["bytes_per_value"] = static_cast<double>(dataBytes) / static_cast<double>(values);
}
// A parse of a million values takes a second: one is enough.
void once(benchmark::internal::Benchmark* benchmark) { benchmark->Iterations(1)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(MemoryAtTheBound, zeros, std::string("0"), 1)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, doubles, std::string("1.5"), 1)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, strings, std::string("\"\""), 1)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, empty_arrays, std::string("[]"), 1)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, empty_objects, std::string("{}"), 1)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, arrays_of_one, std::string("[0]"), 2)->Apply(once);
BENCHMARK_CAPTURE(MemoryAtTheBound, objects_of_one, std::string("{\"a\":0}"), 2)->Apply(once);

// One object of `members` members: the time the parser's member
// comparisons take, at the bound (20,000 members) and below it.
void Members(benchmark::State& state)
{
    size_t const members = static_cast<size_t>(state.range(0));
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    text += "}";
    for (auto _ : state) {
        Value value = Parsed(text.data(), text.size(), Parsed::strict, request);
        benchmark::DoNotOptimize(value.pointer());
    }
    state.counters["comparisons"] = static_cast<double>(Tokenizer::cost(text.data(), text.size()).comparisons);
}
BENCHMARK(Members)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// `objects` objects of `members` members each, whose names of `length`
// bytes differ only in their last bytes: a name compared with another is
// read to its end.
std::string wide(size_t objects, size_t members, size_t length)
{
    std::string text = "[";
    for (size_t o = 0; o < objects; ++o) {
        text += o == 0 ? "{" : ",{";
        for (size_t i = 0; i < members; ++i) {
            std::string const number = std::to_string(i);
            if (i > 0) text += ',';
            text += '"' + std::string(length - number.size(), 'n') + number + "\":" + number;
        }
        text += '}';
    }
    return text + "]";
}

// A hostile body of 7 MB within the request's bound: two objects of 14,000
// members with long names. Parsed without an index of the names, each
// member's name is compared with all those before it in its object (some
// 196,000,000 comparisons of 248 bytes).
void WideObjects(benchmark::State& state)
{
    static std::string const text = wide(2, 14000, 248);
    for (auto _ : state) {
        Value value = Parsed(text.data(), text.size(), Parsed::strict, request);
        benchmark::DoNotOptimize(value.pointer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(WideObjects)->Unit(benchmark::kMillisecond);

// Bodies within the request's bound in the shapes that cost a parser the
// most, each of 10 MB or of the bound's 1,000,000 values: six objects of
// 6,700 members with names of 250 bytes (134,000,000 comparisons for a
// parser that compares each name with those before it); numbers with
// fractions (each read by sscanf); one string of \u escapes; values
// nested 1,000 deep (the outer array included) over and over; objects of
// one member.
std::string const& shape(int which)
{
    static std::string texts[5];
    std::string& text = texts[which];
    if (!text.empty()) return text;
    size_t constexpr size = 10 << 20;
    switch (which) {
    case 0: text = wide(6, 6700, 250); break;
    case 1: text = repeated("1.2345678901234", size / 16); break;
    case 2: {
        text = "\"";
        while (text.size() < size) text += "\\u00e9\\ud83d\\ude00";
        text += '"';
        break;
    }
    case 3: {
        std::string const deep = std::string(998, '[') + "1" + std::string(998, ']');
        text = "[";
        for (int i = 0; i < 999; ++i) text += deep + ",";
        text += "0]";
        break;
    }
    default: text = repeated(R"({"name":"a longer value"})", size / 26); break;
    }
    return text;
}

void Shapes(benchmark::State& state)
{
    std::string const& text = shape(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Value value = Parsed(text.data(), text.size(), Parsed::strict, request);
        benchmark::DoNotOptimize(value.pointer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
    char const* const names[] = {"long names", "fractions", "escapes", "1000 deep", "objects of one member"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(Shapes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
