// The HTML of one message at volume: a typical document of 20 blocks of the
// common kinds (headings, texts, pictures, buttons, links, spacers,
// separators, a row of columns, raw HTML), personalised for one recipient,
// prepared with its pictures measured from a local resource set that
// answers at once, laid out, given the tracking pixel and the built-in
// stylesheet inlined, and written as XHTML text. Items per second are
// documents per second.

#include "benchsupport.h"
#include "json/parsed.h"
#include "responsive/document.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace Quillmere;

using BenchSupport::LocalPictures;

std::string const document =
    R"({"version":28,"subject":"News for {$first}",)" + BenchSupport::newsletter("http://i.example/");

std::string const data = R"({"first":"Ann","id":"a-1042","order":10042,"vip":true})";

// The XHTML text of `personal`, prepared and written once by the
// document's HTML conversion.
std::string html(Responsive::Document const& personal, Responsive::Resources& resources)
{
    std::optional<std::string> text;
    bool failed = false;
    personal.html(
        &resources,
        [&](std::string&& written, std::list<std::string> const& problems) {
            text = std::move(written);
            failed = !problems.empty();
        },
        0);
    if (!text || failed) throw std::runtime_error("the benchmark document has problems");
    return std::move(*text);
}

void BM_HtmlOfAPersonalisedDocument(benchmark::State& state)
{
    Responsive::Document const read(JSON::Parsed(document).value());
    auto const personal = read.personalize(JSON::Parsed(data).value());
    LocalPictures resources;
    for (auto _ : state) benchmark::DoNotOptimize(html(*personal, resources));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HtmlOfAPersonalisedDocument);

void BM_PersonaliseAndHtml(benchmark::State& state)
{
    // What one request adds before the HTML: its recipient's copy of a
    // document read (and compiled) once.
    Responsive::Document const read(JSON::Parsed(document).value());
    read.personalize(JSON::Parsed(data).value());
    LocalPictures resources;
    for (auto _ : state) {
        auto const personal = read.personalize(JSON::Parsed(data).value());
        benchmark::DoNotOptimize(html(*personal, resources));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersonaliseAndHtml);

} // namespace
