// The per-recipient work of the social and video blocks: a share and a
// follow block of four services each, personalised, rewritten by the
// document's link rules and written out (every icon computes its service
// address); and the recognition of video addresses by both providers.

#include "html/document.h"
#include "html/element.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/context.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/platforms/videoproviders.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quillmere;

// Measures with Google Benchmark how fast two social blocks become HTML for one recipient, and how
// fast addresses are checked for videos. Elements are created once from static JSON against a
// fixed page context. Each timed pass then personalises them, applies the link rules and renders
// them into a new document.
class Page : public Responsive::Context {
public:
    bool nested() const override { return false; }
    int32_t width() const override { return 580; }
    Responsive::Version const& version() const override { return _version; }

private:
    Responsive::Version _version{28};
};

JSON::Value const& blocks()
{
    // Being static, the JSON is parsed on the first call only and stays alive for the reference
    // returned below.
    static JSON::Parsed const parsed(R"([
        {"type":"share","platforms":["twitter","facebook","linkedin","googleplus"],"label":"Share with friends",
         "link":{"url":"http://shop.example/offers/{$id}","title":"Offers for {$name}"},
         "description":"This week's offers","twitter":{"via":"shop","hashtags":["sale","shoes"]}},
        {"type":"follow","platforms":{"twitter":"@shop","facebook":"shop","linkedin":"shop-example",
         "googleplus":"+shop"},"label":"Follow us","icon":{"size":24}}
    ])");
    return parsed.value();
}

void WriteSocialBlocks(benchmark::State& state)
{
    // Returning here, before the timed loop is entered, ends the run with an error instead of a
    // timing.
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const context = std::make_shared<Page const>();
    std::vector<std::shared_ptr<Responsive::Element const>> elements;
    // Creation stays outside the timed loop. The bound 2 must match the number of entries in
    // blocks(): a third entry would be ignored.
    for (size_t i = 0; i < 2; ++i) elements.push_back(Responsive::Element::create(context, blocks().element(i)));
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("id", Karvolin::VariantValue(4711L));
    static JSON::Parsed const rules(R"([{"contains":"example","params":{"uid":"{$id}"}}])");
    Responsive::LinkSettings const read(Responsive::Version(28), rules.value());
    Responsive::LinkSettings bound(read, &data);

    size_t bytes = 0;
    for (auto _ : state) {
        // A new document per pass keeps output from piling up, so each pass does the same work.
        Html::Dom::Document document(nullptr, nullptr);
        {
            Html::Dom::Element root(document, "div");
            document.append(root);
            for (auto const& element : elements) {
                auto personal = element->personalize(&data);
                // A null result means there is no rewritten element, and the personalised one is
                // rendered as it is.
                if (auto rewritten = personal->modify(bound)) personal = rewritten;
                personal->prepare(nullptr, 0)->outerrow(root);
            }
        }
        bytes += document.html(false).size();
    }
    state.SetItemsProcessed(state.iterations());
    // Expects the total over all iterations, which is why bytes is never reset in the loop.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(WriteSocialBlocks);

void RecogniseVideoAddresses(benchmark::State& state)
{
    std::vector<std::string> const addresses = {
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10s", "https://youtu.be/dQw4w9WgXcQ",
        "https://vimeo.com/channels/staffpicks/76979871", "https://example.com/not/a/video?id=1"};
    Responsive::VideoProviders const& providers = Responsive::VideoProviders::instance();
    size_t found = 0;
    for (auto _ : state) {
        for (std::string const& address : addresses) found += providers.parse(address).has_value() ? 1 : 0;
    }
    // Keeps the count observable, so the compiler cannot drop the parsing as unused.
    benchmark::DoNotOptimize(found);
    // An item is one address: 1000 iterations over the four addresses count as 4000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(addresses.size()));
}
BENCHMARK(RecogniseVideoAddresses);

} // namespace
