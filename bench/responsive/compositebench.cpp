// The per-recipient work of the composite blocks: a feed of twenty items
// turned into blocks (read, references decoded, descriptions cleaned) and
// written for one recipient, the cleaning of one description alone, and a
// row of three columns of text written into the layout, and the measure of
// a feed before it is read.

#include "html/document.h"
#include "html/element.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/feedblock.h"
#include "responsive/context.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/safehtml.h"
#include "rss/cost.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace Quillmere;

class Page : public Responsive::Context {
public:
    bool nested() const override { return false; }
    int32_t width() const override { return 580; }
    Responsive::Version const& version() const override { return _version; }

private:
    Responsive::Version _version{28};
};

class Loaded : public Responsive::Resource {
public:
    explicit Loaded(std::string const& data) : _data(data) {}
    char const* name() const override { return "http://feeds.example/news.rss"; }
    char const* data() const override { return _data.data(); }
    char const* type() const override { return "application/rss+xml"; }
    size_t size() const override { return _data.size(); }

private:
    std::string const& _data;
};

// Answers every load at once with the feed.
class Feed : public Responsive::Resources {
public:
    explicit Feed(std::string const& feed) : _feed(feed) {}
    void get(char const*, Callback const& callback) override { callback(std::make_shared<Loaded>(_feed)); }

private:
    std::string const& _feed;
};

std::string const& description()
{
    static std::string const text =
        "<p>The harbour master said on <b>Tuesday</b> that the new quay will open in <i>spring</i>, "
        "after two years of work. <a href=\"http://news.example/quay?from=rss&amp;id=7\">Read more</a></p>"
        "<p><img src=\"http://img.example/quay.jpg\" alt=\"The quay\" width=\"300\"></p>";
    return text;
}

std::string const& feed()
{
    static std::string const text = [] {
        std::string rss = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>News</title>)";
        for (int i = 0; i < 20; ++i) {
            rss += "<item><title>Caf&#233; &amp; quay, part " + std::to_string(i) +
                   "</title><link>http://news.example/" + std::to_string(i) + "?a=1&amp;b=2</link><description><![CDATA[" +
                   description() + "]]></description></item>";
        }
        return rss + "</channel></rss>";
    }();
    return text;
}

// The feed's items as blocks for one recipient, written into a layout cell.
void FeedForRecipient(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    auto const element = Responsive::Element::create(
        std::make_shared<Page const>(),
        JSON::Parsed(R"({"type":"feed","url":"http://feeds.example/news.rss","blocks":["heading","html"]})").value());
    auto const personal = element->personalize(&data);
    Feed resources(feed());
    for (auto _ : state) {
        auto const generator = personal->prepare(&resources, 0);
        Html::Dom::Document document(nullptr, nullptr);
        Html::Dom::Element cell(document, "td");
        document.append(cell);
        generator->outerrow(cell);
        benchmark::DoNotOptimize(document.doc());
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(FeedForRecipient)->Unit(benchmark::kMillisecond);

// The measure every downloaded feed passes before libxml2 reads it, on the
// feed above: one pass over its bytes (bytes per second).
void MeasureFeed(benchmark::State& state)
{
    std::string const& text = feed();
    for (auto _ : state) benchmark::DoNotOptimize(RSS::Cost::excess(text.data(), text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MeasureFeed)->Unit(benchmark::kMicrosecond);

// One description cleaned by each parser.
void CleanDescription(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    Responsive::Version const version(static_cast<uint64_t>(state.range(0)));
    std::string const hostile = description() + "<script>steal()</script>";
    for (auto _ : state) benchmark::DoNotOptimize(Responsive::SafeHtml::clean(version, hostile));
}
BENCHMARK(CleanDescription)->Arg(23)->Arg(28);

// A row of three columns of two text blocks each, prepared and written.
void ColumnsRow(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const element = Responsive::Element::create(std::make_shared<Page const>(), JSON::Parsed(R"({"type":"columns",
        "columns":[{"blocks":[{"type":"text","content":"One"},{"type":"text","content":"Two"}]},
                   {"backgroundColor":"#eee","blocks":[{"type":"text","content":"Three"},{"type":"spacer"}]},
                   {"blocks":[{"type":"text","content":"Four"},{"type":"separator"}]}]})")
                                                                                  .value());
    for (auto _ : state) {
        auto const generator = element->prepare(nullptr, 0);
        Html::Dom::Document document(nullptr, nullptr);
        Html::Dom::Element cell(document, "td");
        document.append(cell);
        generator->outerrow(cell);
        benchmark::DoNotOptimize(document.doc());
    }
}
BENCHMARK(ColumnsRow);

} // namespace
