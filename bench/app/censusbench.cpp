// What the census of a request body costs on the broker thread, where it is
// read before the request begins: Admission::weigh (the census of
// app/census.h and its pricing) over the bodies that cost it the most (the
// bodies that cost the census of earlier builds the most), each at about 1, 8 and
// 32 MB (MB = 1,000,000 bytes), and over two ordinary requests, the
// example document and a document of 10,000 blocks, for comparison with
// earlier builds.
//
// The worst shapes, each one html or text block (a text block's content is
// a template of the document's syntax) or one value repeated to the size:
//   - attributes_without_values: "<a" + " b" × N + ">";
//   - open_tags: "<a <a <a …";
//   - attributes_with_values: "<a" + " b=\"c\"" × N + ">";
//   - unclosed_loops: "{foreach $l as $x}" × N in a text block, no end;
//   - deep_loops: "{foreach $l as $x}" × N, "{$x}", "{/foreach}" × N;
//   - many_loops: "{foreach $l as $x}<b>{$x}</b>{/foreach}" × N;
//   - one_byte_strings: ["a","a",…] in the data;
//   - one_byte_markup: ["<","<",…] in the document (each a string that
//     may make markup);
//   - one_byte_templates: ["{","{",…] in the document (each a template);
//   - deep_markup: "<div>" × N;
//   - wide_markup: "<b>x</b>" × N;
//   - end_tags: "</p>" × N;
//   - svg_title: "<svg><title>" then "<b>x</b>" × N;
//   - textarea_libxml2: "<textarea>" then "<b>x</b>" × N in a document of
//     version 23 (read by libxml2);
//   - markup_in_data: "{$v}" in a text block, the data's v "<b>x</b>" × N;
//   - replace_modifier: "{$v|replace:\"a\":\"<b>x</b>\"}", v "a" × N;
//   - distinct_aliases: ["{assign 1 to $a1000000}", … $a1000001 …] in the
//     document, each string a template assigning a variable of its own;
//   - self_feeding_alias: one "{assign $g|cat:\"xx\" to $g}" beside the
//     strings of distinct_aliases (some 38,000 at 1 MB), so that what
//     the variable may hold grows with every pass over the templates;
//   - formatting_end_tags: html blocks of 1 MB each (as many as make the
//     size), each "<b a=0>" … "<b a=3999>" (distinct formatting elements)
//     then "</i>" × 250,000;
//   - misnested_formatting: "<b><div>" then "<i>x</b>" × N;
//   - nested_tables: "<table><tr><td>" × N.
// Documents are of version 28 (read by the HTML5 parser) unless said.
//
// Counters: body_MB, the body's size; ms_per_MB, the census's time per
// iteration over it; peak_heap_MB, the most the heap grew during one
// census (its peak less what was in use as it began), counted by the
// tests' heap counter (support/heapcounter.h: every block as glibc's heap
// has it, in a sanitized build too); estimate_MB, what weigh() estimates
// the request will hold. A case of many seconds runs once.
//
//   app_census_bench --benchmark_filter=Worst
//   app_census_bench --benchmark_filter=Ordinary --benchmark_repetitions=10

#include "app/admission.h"
#include "blocksrequest.h"
#include "bodykinds.h"
#include "support/heapcounter.h"
#include "support/repeated.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using BodyKinds::Internal::array;

constexpr double megabyte = 1e6;

// `text` as the content of a JSON string.
std::string quoted(std::string const& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char const c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// `unit` as often as makes about `bytes` bytes once quoted.
std::string repeat(std::string const& unit, size_t bytes)
{
    return TestSupport::repeated(unit, std::max<size_t>(1, bytes / quoted(unit).size()));
}

// A request of one block of `type` with `content`, of document version
// `version`, with `data` (a JSON object).
std::string block(char const* type, std::string const& content, std::string const& data = R"({"name":"Ann"})",
                  int version = 28)
{
    return R"({"mime":{"version":)" + std::to_string(version) +
           R"(,"subject":"Worst","to":["ann@example.net"],"content":{"blocks":[{"type":")" + type +
           R"(","content":")" + quoted(content) + R"("}]}},"data":)" + data + "}";
}

std::string html(std::string const& content, int version = 28) { return block("html", content, R"({})", version); }

using Shape = std::string (*)(size_t bytes);

std::string attributesWithoutValues(size_t bytes) { return html("<a" + repeat(" b", bytes) + ">"); }
std::string openTags(size_t bytes) { return html(repeat("<a ", bytes)); }
std::string attributesWithValues(size_t bytes) { return html("<a" + repeat(" b=\"c\"", bytes) + ">"); }
std::string unclosedLoops(size_t bytes)
{
    return block("text", repeat("{foreach $l as $x}", bytes), R"({"l":["a","b"]})");
}
std::string deepLoops(size_t bytes)
{
    std::string const opens = repeat("{foreach $l as $x}", bytes * 18 / 28);
    size_t const count = opens.size() / 18;
    std::string text = opens + "{$x}";
    for (size_t i = 0; i < count; ++i) text += "{/foreach}";
    return block("text", text, R"({"l":["a","b"]})");
}
std::string manyLoops(size_t bytes)
{
    return block("text", repeat("{foreach $l as $x}<b>{$x}</b>{/foreach}", bytes), R"({"l":["a","b","c"]})");
}
std::string oneByteStrings(size_t bytes)
{
    return R"({"mime":{"subject":"Worst","content":{"blocks":[]}},"data":{"list":)" + array("\"a\"", bytes / 4) +
           "}}";
}
std::string oneByteMarkup(size_t bytes)
{
    return R"({"mime":{"version":28,"subject":"Worst","content":{"blocks":[]},"pad":)" + array("\"<\"", bytes / 4) +
           "}}";
}
std::string oneByteTemplates(size_t bytes)
{
    return R"({"mime":{"version":28,"subject":"Worst","content":{"blocks":[]},"pad":)" + array("\"{\"", bytes / 4) +
           "}}";
}
std::string deepMarkup(size_t bytes) { return html(repeat("<div>", bytes)); }
std::string wideMarkup(size_t bytes) { return html(repeat("<b>x</b>", bytes)); }
std::string endTags(size_t bytes) { return html(repeat("</p>", bytes)); }
std::string svgTitle(size_t bytes) { return html("<svg><title>" + repeat("<b>x</b>", bytes)); }
std::string textareaLibxml2(size_t bytes) { return html("<textarea>" + repeat("<b>x</b>", bytes), 23); }
std::string markupInData(size_t bytes)
{
    return block("text", "<p>{$v}</p>", R"({"v":")" + quoted(repeat("<b>x</b>", bytes)) + R"("})");
}
std::string replaceModifier(size_t bytes)
{
    return block("text", R"(<p>{$v|replace:"a":"<b>x</b>"}</p>)", R"({"v":")" + repeat("a", bytes) + R"("})");
}

// Strings of the document, one template each assigning a variable of its
// own name: as many as make about `bytes`, the first `first` in front.
std::string aliases(size_t bytes, std::string const& first = std::string())
{
    std::string strings = first;
    for (size_t i = 0; strings.size() < bytes; ++i) {
        if (!strings.empty()) strings += ',';
        strings += R"("{assign 1 to $a)" + std::to_string(1000000 + i) + R"(}")";
    }
    return R"({"mime":{"version":28,"subject":"Worst","content":{"blocks":[]},"pad":[)" + strings + "]}}";
}
std::string distinctAliases(size_t bytes) { return aliases(bytes); }
std::string selfFeedingAlias(size_t bytes) { return aliases(bytes, R"("{assign $g|cat:\"xx\" to $g}")"); }
std::string formattingEndTags(size_t bytes)
{
    std::string content;
    for (int i = 0; i < 4000; ++i) content += "<b a=" + std::to_string(i) + ">";
    content += TestSupport::repeated("</i>", 250000);
    std::string const one = R"({"type":"html","content":")" + quoted(content) + R"("})";
    std::string blocks = one;
    for (size_t count = (bytes + one.size() / 2) / one.size(); count > 1; --count) blocks += "," + one;
    return R"({"mime":{"version":28,"subject":"Worst","content":{"blocks":[)" + blocks + R"(]}},"data":{}})";
}
std::string misnestedFormatting(size_t bytes) { return html("<b><div>" + repeat("<i>x</b>", bytes)); }
std::string nestedTables(size_t bytes) { return html(repeat("<table><tr><td>", bytes)); }

// One body through the census, again and again; the counters as above.
void measure(benchmark::State& state, std::string const& body)
{
    int64_t most = 0;
    uint64_t charge = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        int64_t const before = TestSupport::HeapCounter::restart();
        auto const start = std::chrono::steady_clock::now();
        charge = Admission::weigh(body.data(), body.size());
        spent += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(charge);
        most = std::max(most, TestSupport::HeapCounter::peakOver(before));
    }
    double const size = static_cast<double>(body.size()) / megabyte;
    double const milliseconds = std::chrono::duration<double, std::milli>(spent).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = size;
    state.counters["ms_per_MB"] = milliseconds / static_cast<double>(state.iterations()) / size;
    state.counters["peak_heap_MB"] = static_cast<double>(most) / megabyte;
    state.counters["estimate_MB"] = static_cast<double>(charge) / megabyte;
}

// Argument: the body's size in MB.
void Worst(benchmark::State& state, Shape shape)
{
    measure(state, shape(static_cast<size_t>(state.range(0)) * 1000000));
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1)->Arg(8)->Arg(32)->ArgName("MB")->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Worst, attributes_without_values, attributesWithoutValues)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, open_tags, openTags)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, attributes_with_values, attributesWithValues)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, unclosed_loops, unclosedLoops)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, deep_loops, deepLoops)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, many_loops, manyLoops)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, one_byte_strings, oneByteStrings)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, one_byte_markup, oneByteMarkup)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, one_byte_templates, oneByteTemplates)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, deep_markup, deepMarkup)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, wide_markup, wideMarkup)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, end_tags, endTags)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, svg_title, svgTitle)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, textarea_libxml2, textareaLibxml2)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, markup_in_data, markupInData)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, replace_modifier, replaceModifier)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, distinct_aliases, distinctAliases)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, self_feeding_alias, selfFeedingAlias)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, formatting_end_tags, formattingEndTags)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, misnested_formatting, misnestedFormatting)->Apply(sizes);
BENCHMARK_CAPTURE(Worst, nested_tables, nestedTables)->Apply(sizes);

std::string file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example welcome mail as a request.
std::string example()
{
    return R"({"mime":)" + file(std::string(GLIMMERANT_EXAMPLES) + "/document.json") + R"(,"data":)" +
           file(std::string(GLIMMERANT_EXAMPLES) + "/data.json") + "}";
}

void Ordinary(benchmark::State& state, std::string (*request)())
{
    std::string const body = request();
    if (body.size() < 100) {
        state.SkipWithError("the example could not be read");
        return;
    }
    measure(state, body);
}
BENCHMARK_CAPTURE(Ordinary, example, example)->Unit(benchmark::kMicrosecond);
// The document of 10,000 blocks that the body's parse is measured with.
std::string blocks() { return blocksRequest(); }

BENCHMARK_CAPTURE(Ordinary, blocks_10000, blocks)->Unit(benchmark::kMicrosecond);

} // namespace
