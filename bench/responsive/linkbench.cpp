// Link rewriting as it runs for every link of every message: the rules of
// a document bound to one recipient over block links and over the anchors
// of raw HTML, and a block link written out with its parameters.

#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/containerlink.h"
#include "responsive/link.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/wrappedlinkmodifier.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace Quillmere;

// Four rules of the kinds senders use: tracking parameters for their own
// shop, a scheme upgrade, a regular expression on the path, a catch-all.
JSON::Value const& rules()
{
    static JSON::Parsed const parsed(R"([
        {"contains":"shop","params":{"utm_source":"newsletter","utm_medium":"email","uid":"{$id}"},"unique":true},
        {"domain":{"match":"*.example.com"},"protocol":"https"},
        {"path":{"regex":"^(products|offers)/[0-9]+(/.*)?$"},"params":{"ref":"mail"}},
        {"url":{"contains":"?"},"last":true}])");
    return parsed.value();
}

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("id", Karvolin::VariantValue(4711L));
    data.assign("name", Karvolin::VariantValue("Ann"));
    return data;
}

std::shared_ptr<Responsive::LinkContainer const> block(Karvolin::Data const* data)
{
    static JSON::Parsed const parsed(
        R"({"url":"http://www.shop.example.com/products/{$id}/view","params":{"src":"mail","v":2},"title":"For {$name}"})");
    Responsive::LinkContainer const read(Responsive::Version(28), parsed.value(), nullptr);
    return std::make_shared<Responsive::LinkContainer const>(read, data);
}

// One block link through the document's rules: read, rewrite, copy.
void RewriteBlockLink(benchmark::State& state)
{
    Karvolin::Data const data = recipient();
    Responsive::LinkSettings const read(Responsive::Version(28), rules());
    Responsive::LinkSettings const bound(read, &data);
    (void)bound.compile(false);
    auto const container = block(&data);
    for (auto _ : state) {
        Responsive::ContainerLink impl(container);
        Responsive::Link link(&impl, "Buy");
        bound.replaceLink(link);
        benchmark::DoNotOptimize(impl.copy());
    }
}
BENCHMARK(RewriteBlockLink);

// The anchors of a piece of raw HTML, 20 links: both walks of the owners.
void RewriteHtmlLinks(benchmark::State& state)
{
    Karvolin::Data const data = recipient();
    Responsive::LinkSettings const read(Responsive::Version(28), rules());
    Responsive::LinkSettings bound(read, &data);
    (void)bound.compile(false);
    std::string html = "<table>";
    for (int i = 0; i < 20; ++i) {
        html += "<tr><td><a href=\"http://www.shop.example.com/products/" + std::to_string(i) +
                "?a=1\">Item</a></td></tr>";
    }
    html += "<!--[if mso]><a href=\"http://news.example.org/\">o</a><![endif]--></table>";
    Responsive::WrappedLinkModifier::Wrap const wrap = [](std::string const& text) {
        return std::make_shared<Responsive::HyperText::MyHtmlFragmentWrapper>(text);
    };
    Responsive::HyperText::MyHtmlFragmentWrapper const source(html);
    for (auto _ : state) {
        auto const copy = source.clone();
        Responsive::WrappedLinkModifier wrapped(bound);
        copy->traverse([&wrapped](Responsive::HyperText::NodeWrapper& node) { return wrapped(node); });
        copy->traverse([&](Responsive::HyperText::NodeWrapper& node) { return wrapped.comment(node, wrap); });
        benchmark::DoNotOptimize(copy->html());
    }
}
BENCHMARK(RewriteHtmlLinks);

// A block link written out: the address rendered and its parameters added.
void RenderBlockLink(benchmark::State& state)
{
    Karvolin::Data const data = recipient();
    auto const container = block(&data);
    (void)container->compile(false);
    for (auto _ : state) benchmark::DoNotOptimize(container->link().url(&data));
}
BENCHMARK(RenderBlockLink);

} // namespace
