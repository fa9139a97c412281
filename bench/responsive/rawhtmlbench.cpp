// The per-recipient work of raw HTML: an html block of a newsletter-sized
// piece of HTML personalised, rewritten by the document's link rules,
// prepared and copied into a cell, with each back end; the same with its
// pictures embedded; a document's raw content rewritten; an image block
// measured and written.

#include "html/document.h"
#include "html/element.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "mime/contentid.h"
#include "responsive/context.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/rawhtml.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using namespace Quillmere;

// The surroundings an element is created in: a fixed width of 580, not nested, and the document
// version under test.
class Page : public Responsive::Context {
public:
    explicit Page(uint64_t version) : _version(version) {}
    bool nested() const override { return false; }
    int32_t width() const override { return 580; }
    Responsive::Version const& version() const override { return _version; }

private:
    // Held as a member because version() returns a reference to it.
    Responsive::Version _version;
};

// A resource that copies its name but only refers to its bytes, so the string passed as data must
// outlive it. The type is a bare pointer and needs the same care; a literal meets that.
class Loaded : public Responsive::Resource {
public:
    Loaded(std::string name, std::string const& data, char const* type) : _name(std::move(name)), _data(data), _type(type)
    {
    }
    char const* name() const override { return _name.c_str(); }
    char const* data() const override { return _data.data(); }
    char const* type() const override { return _type; }
    size_t size() const override { return _data.size(); }

private:
    std::string _name;
    std::string const& _data;
    char const* _type;
};

// Answers every address at once with the same picture.
class Pictures : public Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override
    {
        // The length of 24 is given because the literal contains zero bytes, and a string built
        // without it would end at the first one. The string is static since each Loaded keeps a
        // reference to it.
        static std::string const png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x80\0\0\x01\xe0", 24);
        callback(std::make_shared<Loaded>(url, png, "image/png"));
    }
};

// Receives the parts a generator hands over and stores none of them. embed() answers true for
// every picture, and DoNotOptimize keeps the data pointer from being optimised away.
class Message : public Responsive::MIME {
public:
    bool embed(Mime::ContentID const&, char const*, char const* data, unsigned long, char const*) override
    {
        benchmark::DoNotOptimize(data);
        return true;
    }
    void attach(char const*, char const* data, unsigned long, char const*) override { benchmark::DoNotOptimize(data); }
};

// About 12 KB of HTML: a header, 30 product rows with a link and a picture
// each, a conditional comment for Outlook, personal greetings.
std::string const& newsletter()
{
    // Built on the first call and shared afterwards, so later calls cost no string building.
    static std::string const text = [] {
        std::string html = "<table width=\"100%\"><tr><td><h1>Hello {$name}</h1>"
                           "<!--[if mso]><table><tr><td><![endif]--><p>This week's offers, picked for you.</p>"
                           "<!--[if mso]></td></tr></table><![endif]--></td></tr>";
        for (int i = 0; i < 30; ++i) {
            std::string const n = std::to_string(i);
            // Row 0 links to products/0 and products/0/reviews, shows p/0.png and costs 10.99; row
            // 29 costs 39.99. Each row has a picture address of its own, so embedding meets 30
            // different addresses.
            html += "<tr><td class=\"item\" style=\"padding:10px\"><a href=\"http://www.shop.example.com/products/" + n +
                    "\"><img src=\"http://img.example.com/p/" + n + ".png\" alt=\"Product " + n +
                    "\" width=\"120\"></a><p>Product " + n + " &ndash; now only " + std::to_string(10 + i) +
                    ".99 &euro;. <a href=\"http://www.shop.example.com/products/" + n + "/reviews\">Reviews</a></p></td></tr>";
        }
        // The Outlook link stands inside a conditional comment, so an HTML parser sees comment
        // text there and not an element; the mailto link is an ordinary one.
        html += "<tr><td><!--[if mso]><a href=\"http://www.shop.example.com/outlook\">Outlook</a><![endif]-->"
                "<a href=\"mailto:help@shop.example.com\">help</a></td></tr></table>";
        return html;
    }();
    return text;
}

JSON::Value const& rules()
{
    // The parsed object is static because the returned reference points into it. The uid parameter
    // holds a template, so these rules need a recipient's data before they give a final address.
    static JSON::Parsed const parsed(R"([{"contains":"shop","params":{"utm_source":"newsletter","uid":"{$id}"}},
        {"domain":{"match":"*.example.com"},"protocol":"https"}])");
    return parsed.value();
}

// The variables the templates here use: id fills the uid of the link rules and the addresses of
// the image block, name the greeting and the alternative text.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("id", Karvolin::VariantValue(4711L));
    data.assign("name", Karvolin::VariantValue("Ann"));
    return data;
}

// Creates the element from JSON holding the whole newsletter as its content. The version reaches
// it through the Page, which is passed as a shared pointer.
std::shared_ptr<Responsive::Element const> htmlBlock(uint64_t version)
{
    JSON::Value item = JSON::Value::newObject();
    item.set("type", JSON::Value("html"));
    item.set("content", JSON::Value(newsletter()));
    return Responsive::Element::create(std::make_shared<Page>(version), item);
}

// Personalise, rewrite the links, prepare and write one html block: arg 0
// is the document version (23 libxml2, 28 the source-preserving editor),
// arg 1 the output flags (4 embeds the 30 pictures).
void HtmlBlockPerRecipient(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const version = static_cast<uint64_t>(state.range(0));
    auto const flags = static_cast<unsigned>(state.range(1));
    Karvolin::Data const data = recipient();
    Responsive::LinkSettings const read(Responsive::Version(version), rules());
    // Joins the rules, read once, with the recipient's variables. It is given a pointer to data,
    // which is declared earlier and so outlives it.
    Responsive::LinkSettings bound(read, &data);
    // The element is created once and shared by all iterations. The call after it personalises and
    // compiles it a single time with the result dropped, so work done only on first use stays out
    // of the timing.
    auto const element = htmlBlock(version);
    (void)element->personalize(&data)->compile(false);
    Pictures resources;
    for (auto _ : state) {
        auto personal = element->personalize(&data);
        // modify() can return an empty pointer; the personalised element then goes on as it is.
        if (auto changed = personal->modify(bound)) personal = changed;
        auto const generator = personal->prepare(&resources, flags);
        // Each iteration has a message of its own, and the generator is prepared with it before it
        // writes into the cell.
        Message message;
        generator->prepare(message);
        Html::Dom::Document document(nullptr, nullptr);
        {
            // The cell is attached to the document before the generator fills it, and the inner
            // scope ends its wrapper before the document is used again.
            Html::Dom::Element cell(document, "td");
            document.append(cell);
            generator->generate(cell);
        }
        benchmark::DoNotOptimize(document.doc());
    }
}
// Version 23 runs without embedding only; version 28 runs both ways, so its two figures show what
// embedding adds.
BENCHMARK(HtmlBlockPerRecipient)->Args({23, 0})->Args({28, 0})->Args({28, Responsive::OutputFlags::embed});

// A document's raw content rewritten by its link rules (one copy each).
void RawContentLinks(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const version = static_cast<uint64_t>(state.range(0));
    Karvolin::Data const data = recipient();
    Responsive::LinkSettings const read(Responsive::Version(version), rules());
    Responsive::LinkSettings bound(read, &data);
    // Constructed outside the loop, so the figure covers rewriting and not the construction from
    // text. It is const, and each iteration starts from the same unmodified content.
    Responsive::RawHtml const raw(Responsive::Version(version), newsletter());
    for (auto _ : state) {
        auto const changed = raw.modify(bound);
        benchmark::DoNotOptimize(changed->html());
    }
}
BENCHMARK(RawContentLinks)->Arg(23)->Arg(24)->Arg(28);

// An image block personalised, measured and written.
void ImageBlockPerRecipient(benchmark::State& state)
{
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    static JSON::Parsed const item(R"({"type":"image","src":"http://img.example.com/{$id}.png","alt":"For {$name}",
        "width":"300px","link":{"url":"http://www.shop.example.com/?u={$id}"},"img":{"css":{"display":"block"}}})");
    Karvolin::Data const data = recipient();
    auto const element = Responsive::Element::create(std::make_shared<Page>(28), item.value());
    (void)element->personalize(&data)->compile(false);
    Pictures resources;
    for (auto _ : state) {
        auto const personal = element->personalize(&data);
        // With flags 0 nothing is asked to be embedded, and no message takes part: the generator
        // goes straight from prepare() to writing. No link rules are applied either, unlike in the
        // html block benchmark.
        auto const generator = personal->prepare(&resources, 0);
        Html::Dom::Document document(nullptr, nullptr);
        {
            Html::Dom::Element cell(document, "td");
            document.append(cell);
            generator->generate(cell);
        }
        // Hands the finished tree to the benchmark library so that the compiler cannot drop the
        // work that built it.
        benchmark::DoNotOptimize(document.doc());
    }
}
BENCHMARK(ImageBlockPerRecipient);

} // namespace
