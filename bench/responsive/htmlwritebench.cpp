// Writing a message's HTML, alone: the newsletter of 20 or 500 blocks (one
// block in four an image of five pictures, the others headings, text and
// buttons), personalised, laid out and written once; its text parsed into
// the tree that the message build hands to its HTML part. Measured: that
// tree written into a part's memory as the build writes it
// (Document::write, the tree repaired first, in blocks, charging no
// budget), and as a string of its own (Document::html, as a message
// written back from its tree).
//
// Counters: the size of the text (bytes). Items per second are documents
// per second on one core.

#include "benchsupport.h"
#include "filter/memory.h"
#include "html/document.h"
#include "json/parsed.h"
#include "responsive/document.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace Quillmere;

// The HTML text of the newsletter of `count` blocks for one recipient.
std::string newsletter(int count)
{
    std::string const text = R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[)" +
                             BenchSupport::newsletterBlocks(count, "http://i.example/") + "]}}";
    Responsive::Document const read(JSON::Parsed(text).value());
    JSON::Parsed const recipient(R"({"first":"Ann","mail":"ann@example.net","id":"a-1042"})");
    auto const personal = read.personalize(recipient.value());
    BenchSupport::LocalPictures resources;
    std::optional<std::string> html;
    bool failed = false;
    personal->html(
        &resources,
        [&](std::string&& written, std::list<std::string> const& problems) {
            html = std::move(written);
            failed = !problems.empty();
        },
        0);
    if (!html || failed) throw std::runtime_error("the benchmark document has problems");
    return std::move(*html);
}

void BM_HtmlWriteIntoPart(benchmark::State& state)
{
    std::string const text = newsletter(static_cast<int>(state.range(0)));
    Html::Dom::Document const document(text.data(), text.size(), "UTF-8", true);
    size_t size = 0;
    for (auto _ : state) {
        // As the message build writes it: into memory reserved for the size
        // of the last one.
        Filter::Memory written;
        written.reserve(size + size / 16);
        document.write(false, &written);
        size = written.size();
        benchmark::DoNotOptimize(written.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HtmlWriteIntoPart)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_HtmlWriteText(benchmark::State& state)
{
    std::string const text = newsletter(static_cast<int>(state.range(0)));
    Html::Dom::Document const document(text.data(), text.size(), "UTF-8", true);
    size_t size = 0;
    for (auto _ : state) {
        std::string const html = document.html(false);
        size = html.size();
        benchmark::DoNotOptimize(html.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HtmlWriteText)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace
