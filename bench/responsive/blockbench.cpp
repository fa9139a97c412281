// The per-recipient work of a document made of the simple blocks: twenty
// text, heading, button, link, spacer and separator blocks personalised,
// prepared and written into the skeleton of a new document, which is then
// written out as text.

#include "html/document.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/advancedproperties.h"
#include "responsive/background.h"
#include "responsive/bodytag.h"
#include "responsive/context.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/headtag.h"
#include "responsive/htmltag.h"
#include "responsive/maintabletag.h"
#include "responsive/stylesheet.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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

JSON::Value const& blocks()
{
    static JSON::Parsed const parsed(R"([
        {"type":"heading","content":"Hello {$name}","size":1,"align":"center","font":{"color":"#333"}},
        {"type":"text","content":"Dear {$name},\nthis week's offers are below.\nEnjoy!","font":{"size":"14px"},"padding":10},
        {"type":"button","label":"Shop now","link":{"url":"http://shop.example/?c={$id}","title":"Shop"},"corners":"round"},
        {"type":"separator","margin":{"top":10,"bottom":10}},
        {"type":"heading","content":"Shoes","size":2,"link":{"url":"http://shop.example/shoes"}},
        {"type":"text","content":"Light, strong and cheap.\nFrom 49.","padding":{"left":10,"right":10}},
        {"type":"button","label":"See shoes","link":"http://shop.example/shoes?ref={$id}","size":{"top":12,"bottom":12}},
        {"type":"spacer","height":20},
        {"type":"heading","content":"Bags","size":2},
        {"type":"text","content":"Room for everything.","font":{"color":"#555"}},
        {"type":"button","label":"See bags","link":{"url":"http://shop.example/bags","params":{"utm":"mail"}}},
        {"type":"separator","color":"#eee"},
        {"type":"heading","content":"Hats","size":3},
        {"type":"text","content":"For sun and rain alike."},
        {"type":"button","label":"See hats","link":"http://shop.example/hats","color":"#c00"},
        {"type":"spacer","height":30},
        {"type":"text","content":"Questions? Answer this mail, {$name}."},
        {"type":"separator"},
        {"type":"webversion","label":"Read it in your browser","link":"http://shop.example/web/{$id}","align":"center"},
        {"type":"unsubscribe","label":"Unsubscribe","link":"http://shop.example/u/{$id}","align":"center"}
    ])");
    return parsed.value();
}

Responsive::Stylesheet const& stylesheets()
{
    using Entry = Responsive::Stylesheet::Version;
    Entry const entry(Entry::Helper("", "table.row{width:100%}"), Entry::Helper("", "@media (max-width:600px){}"));
    static Responsive::Stylesheet const table(entry, entry, entry, entry, entry, entry);
    return table;
}

void WriteSimpleDocument(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const context = std::make_shared<Page const>();
    std::vector<std::shared_ptr<Responsive::Element const>> elements;
    for (size_t i = 0; i < 20; ++i) elements.push_back(Responsive::Element::create(context, blocks().element(i)));
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("id", Karvolin::VariantValue(4711L));
    // Templates compile once per document, not per recipient.
    for (auto const& element : elements) element->compile(false);

    JSON::Value const none;
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<Responsive::Element const>> personal;
        Responsive::MainTableTag::Generators generators;
        for (auto const& element : elements) {
            personal.push_back(element->personalize(&data));
            generators.push_back(personal.back()->prepare(nullptr, 0));
        }
        Html::Dom::Document document(nullptr, nullptr);
        {
            Responsive::HtmlTag html(document);
            Responsive::HeadTag(html, "Offers for Ann", context->version(), 0, stylesheets());
            Responsive::BodyTag body(html);
            Responsive::MainTableTag cell(body, Responsive::AdvancedProperties(none), Responsive::Background(none),
                                          Responsive::Background(none));
            cell.write(generators, 0, [](std::string const&) {});
        }
        bytes += document.html(false).size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(WriteSimpleDocument);

} // namespace
