// Compile and run times of templates: a typical personalised document text
// (a few hundred bytes, ten variables, an if and a foreach with modifiers),
// short and long texts without tags (which are not compiled at all), and
// chains of many modifiers (the longest one within the operation budget,
// and ones of 100,000 and 1,000,000), with the peak memory their
// compilation takes; and the typical text taken from the cache of compiled
// templates, as every request after the first that sends it does.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "karvolin/buffer.h"
#include "karvolin/cache.h"
#include "karvolin/data.h"
#include "karvolin/template.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;

char const typical[] = R"({escape}<p>Dear {$firstname|ucfirst} {$lastname|upper},</p>
<p>Thank you for your order {$order} placed with us last week.</p>
{if $premium}<p>As a premium member you saved {$saving|number_format:2} EUR on this order.</p>{else}<p>Join our premium club and save on every order.</p>{/if}
<ul>{foreach $items as $item}<li>{$item.name|truncate:24} &times; {$item.quantity}</li>{/foreach}</ul>
<p>We will send updates to {$email} and deliver to {$city}. Total: {$total} EUR.</p>
<p><a href="{$url}">Unsubscribe</a></p>
)";

std::string longPlain()
{
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
                "labore et dolore magna aliqua.</p>\n";
    }
    return text;
}

Data typicalData()
{
    Data data;
    data.assign("firstname", VariantValue("ada"));
    data.assign("lastname", VariantValue("Lovelace"));
    data.assign("order", VariantValue(1234567L));
    data.assign("premium", VariantValue(true));
    data.assign("saving", VariantValue(12.5));
    VariantValue::Vector items;
    items.emplace_back(VariantValue::Map{{"name", "Analytical engine"}, {"quantity", 1}});
    items.emplace_back(VariantValue::Map{{"name", "Punched cards, box of one thousand"}, {"quantity", 3}});
    items.emplace_back(VariantValue::Map{{"name", "Brass gear"}, {"quantity", 12}});
    data.assign("items", VariantValue(std::move(items)));
    data.assign("email", VariantValue("ada@example.org"));
    data.assign("city", VariantValue("London"));
    data.assign("total", VariantValue(99.95));
    data.assign("url", VariantValue("https://example.org/unsubscribe?id=1234567&list=news"));
    return data;
}

void CompileTypical(benchmark::State& state)
{
    Buffer const source(typical, 2);
    for (auto _ : state) {
        Template compiled(source);
        benchmark::DoNotOptimize(&compiled);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(CompileTypical);

void CachedTypical(benchmark::State& state)
{
    Karvolin::Cache cache;
    std::string const text = typical;
    cache.get(text, 2);
    for (auto _ : state) {
        auto compiled = cache.get(text, 2);
        benchmark::DoNotOptimize(compiled.get());
    }
}
BENCHMARK(CachedTypical);

void RunTypical(benchmark::State& state)
{
    Template const compiled(Buffer(typical, 2));
    Data const data = typicalData();
    for (auto _ : state) {
        std::string output = compiled.process(data, compiled.encoding());
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(RunTypical);

// A button label, a link title: most texts of a document are like this.
void CompileShortPlain(benchmark::State& state)
{
    Buffer const source("Read the whole story", 2);
    for (auto _ : state) {
        Template compiled(source);
        benchmark::DoNotOptimize(&compiled);
    }
}
BENCHMARK(CompileShortPlain);

void CompileLongPlain(benchmark::State& state)
{
    Buffer const source(longPlain(), 2);
    for (auto _ : state) {
        Template compiled(source);
        benchmark::DoNotOptimize(&compiled);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(CompileLongPlain);

void RunLongPlain(benchmark::State& state)
{
    std::string const text = longPlain();
    Template const compiled(Buffer(text, 2));
    Data const data;
    for (auto _ : state) {
        std::string output = compiled.process(data, compiled.encoding());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(RunLongPlain);

// "{$name|upper|upper|...}" with `count` modifiers.
std::string modifierChain(size_t count)
{
    std::string text = "{$name";
    text.reserve(text.size() + 6 * count + 1);
    for (size_t i = 0; i < count; ++i) text += "|upper";
    return text + "}";
}

// Compiles the source, or fails to; either ends the work on it.
void compileOrRefuse(Buffer const& source)
{
    try {
        Template compiled(source);
        benchmark::DoNotOptimize(&compiled);
    } catch (std::runtime_error const&) {
    }
}

// The growth of the peak resident memory while the source is compiled once,
// in MB, measured in a child process, so that neither the benchmark's own
// memory nor what an earlier compilation left to the allocator counts.
double peakMegabytes(Buffer const& source)
{
    malloc_trim(0);
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    pid_t const child = fork();
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        compileOrRefuse(source);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        long const grown = after.ru_maxrss - before.ru_maxrss;
        ssize_t const written = write(pipes[1], &grown, sizeof grown);
        _exit(written == sizeof grown ? 0 : 1);
    }
    close(pipes[1]);
    long grown = -1024;
    if (child < 0 || read(pipes[0], &grown, sizeof grown) != sizeof grown) grown = -1024;
    close(pipes[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return static_cast<double>(grown) / 1024;
}

void CompileModifierChain(benchmark::State& state)
{
    Buffer const source(modifierChain(static_cast<size_t>(state.range(0))), 2);
    state.counters["peak_MB"] = peakMegabytes(source);
    for (auto _ : state) compileOrRefuse(source);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
// 49,998 modifiers are the longest chain within the budget (the variable,
// the chain and its output are one operation each, a modifier two).
BENCHMARK(CompileModifierChain)->Arg(10000)->Arg(49998)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
