// Hostile nesting in raw HTML: a document whose one html block holds N
// nested tables ("<table><tr><td>" N times) or N nested "div" elements,
// read, personalised and turned into HTML, stylesheet inlined, as one
// request does. A document nested beyond what the engine accepts ends with
// its problem; the benchmark measures how soon. Arg 0 is N, arg 1 the
// document version (23 parses with libxml2, 28 with the source-preserving
// editor).

#include "html/document.h"
#include "json/parsed.h"
#include "json/value.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/resources.h"
#include "responsive/result.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>

namespace {

using namespace Quillmere;

struct Nothing : Responsive::Resources {
    void get(char const*, Callback const& callback) override { callback(nullptr); }
};

std::string nested(char const* open, char const* close, int64_t depth)
{
    std::string html;
    for (int64_t i = 0; i < depth; ++i) html += open;
    html += "x";
    for (int64_t i = 0; i < depth; ++i) html += close;
    return html;
}

// Builds the document once per iteration; counts the runs that ended with a
// problem.
void build(benchmark::State& state, char const* open, char const* close)
{
    int64_t const depth = state.range(0);
    JSON::Value json = JSON::Value::newObject();
    json.set("version", JSON::Value(static_cast<int64_t>(state.range(1))));
    json.set("subject", JSON::Value("deep"));
    JSON::Value block = JSON::Value::newObject();
    block.set("type", JSON::Value("html"));
    block.set("content", JSON::Value(nested(open, close, depth)));
    JSON::Value blocks = JSON::Value::newArray();
    blocks.append(block);
    JSON::Value content = JSON::Value::newObject();
    content.set("blocks", blocks);
    json.set("content", content);
    JSON::Value const data = JSON::Parsed("{}").value();
    Nothing resources;
    int64_t problems = 0;
    for (auto _ : state) {
        Responsive::Document const read(json);
        auto const personal = read.personalize(data);
        // The HTML tree of a prepared document, as the document's HTML
        // conversion makes it before writing it as text.
        Responsive::Result const result(personal->implementation(), &resources, 0,
                                        personal->implementation()->data());
        result.html([&problems](Html::Dom::Document&& html, std::list<std::string> const& found) {
            if (!found.empty()) ++problems;
            benchmark::DoNotOptimize(html.doc());
        });
    }
    state.counters["problems"] = static_cast<double>(problems) / static_cast<double>(state.iterations());
}

void BM_NestedTables(benchmark::State& state)
{
    build(state, "<table><tr><td>", "</td></tr></table>");
}
BENCHMARK(BM_NestedTables)
    ->Args({100, 28})
    ->Args({1000, 28})
    ->Args({10000, 28})
    ->Args({1000, 23})
    ->Args({10000, 23})
    ->Unit(benchmark::kMillisecond);

void BM_NestedDivs(benchmark::State& state)
{
    build(state, "<div>", "</div>");
}
BENCHMARK(BM_NestedDivs)->Args({100, 28})->Args({100000, 28})->Args({100000, 23})->Unit(benchmark::kMillisecond);

} // namespace
