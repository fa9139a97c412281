// Compile and run times of templates: a typical personalised document text
// (a few hundred bytes, ten variables, an if and a foreach with modifiers)
// and a long text without tags.

#include <string>

#include <benchmark/benchmark.h>

#include "karvolin/buffer.h"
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

} // namespace
