// The HTML of one message at volume: a typical document of 20 blocks of the
// common kinds (headings, texts, pictures, buttons, links, spacers,
// separators, a row of columns, raw HTML), personalised for one recipient,
// prepared with its pictures measured from a local resource set that
// answers at once, laid out, given the tracking pixel and the built-in
// stylesheet inlined, and written as XHTML text. Items per second are
// documents per second.

#include "benchsupport.h"
#include "html/document.h"
#include "json/parsed.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/htmlcreator.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere;

using BenchSupport::LocalPictures;

std::string const document = R"({"version":28,"subject":"News for {$first}",
  "tracking":{"pixel":"http://t.example/p.gif?u={$id}"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[
    {"type":"image","src":"http://i.example/banner.png","alt":"Banner","link":{"url":"http://shop.example/"}},
    {"type":"heading","content":"Hello {$first}","level":1},
    {"type":"text","content":"Thank you for your order {$order}. Here is what is new this week."},
    {"type":"spacer","height":10},
    {"type":"image","src":"http://i.example/a.png","width":"280px","link":{"url":"http://shop.example/a?u={$id}"}},
    {"type":"text","content":"The first article, with a longer description of what it is and why it matters to you."},
    {"type":"button","label":"See the first","link":{"url":"http://shop.example/a"},"color":"#2ba6cb"},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"columns","columns":[
      {"blocks":[{"type":"image","src":"http://i.example/b.png"},{"type":"text","content":"Second article"}]},
      {"blocks":[{"type":"image","src":"http://i.example/c.png"},{"type":"text","content":"Third article"}]}]},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"heading","content":"More for you","level":2},
    {"type":"html",
     "content":"<p>Offers <b>this week</b> only, <a href=\"http://shop.example/offers\">see all</a>.</p>"},
    {"type":"image","src":"http://i.example/d.png","width":"560px"},
    {"type":"text","content":"{if $vip}As a member you save ten percent.{else}Become a member and save.{/if}"},
    {"type":"button","label":"Shop now","link":{"url":"http://shop.example/"}},
    {"type":"spacer","height":20},
    {"type":"link","label":"Read online","link":{"url":"http://shop.example/web?u={$id}"}},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"text","content":"Shop Example, Harbour Street 1, 1234 Town"},
    {"type":"link","label":"Unsubscribe","link":{"url":"http://shop.example/u?u={$id}"}}]},
  "rewrite":{"links":[{"domain":{"contains":"shop.example"},"params":{"utm_source":"mail","uid":"{$id}"}}]}})";

std::string const data = R"({"first":"Ann","id":"a-1042","order":10042,"vip":true})";

// The XHTML text of `personal`, prepared and written once.
std::string html(Responsive::Document const& personal, Responsive::Resources& resources)
{
    Html::Dom::Document target = Responsive::HTMLCreator::emptyDocument();
    bool failed = false;
    (new Responsive::HTMLCreator(&resources, target, personal.implementation(), 0,
                                 [&failed](Responsive::Errors const& errors) { failed = !errors.empty(); }))
        ->run();
    if (failed) throw std::runtime_error("the benchmark document has problems");
    return target.html(false);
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
