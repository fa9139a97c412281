// The per-message work of the element foundations: reading a block's
// settings, deciding whether a recipient gets it, and writing its grid
// tables.

#include "html/document.h"
#include "html/element.h"
#include "html/text.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/conditions.h"
#include "responsive/context.h"
#include "responsive/independentblock.h"
#include "responsive/rowframes.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace Quillmere;

// Answers the layout's questions with constants: not nested, 580 wide, version 28. Blocks can thus
// be built without a whole document, and their measures are the same on each run.
class Page : public Responsive::Context {
public:
    bool nested() const override { return false; }
    int32_t width() const override { return 580; }
    Responsive::Version const& version() const override { return _version; }

private:
    Responsive::Version _version{28};
};

// A block with the least content of its own, so that the time goes to what the base class does
// with settings and tables. The inherited constructors serve both ways it is made: from a context
// and JSON, and from another block and a recipient's data.
class Paragraph : public Responsive::IndependentBlock {
public:
    using IndependentBlock::IndependentBlock;
    char const* type() const override { return "paragraph"; }
    std::shared_ptr<Responsive::Element const> personalize(Karvolin::Data const* data) const override
    {
        return std::make_shared<Paragraph>(*this, data);
    }
    // Constructing the text with the cell as its parent is all the work; the wrapper object itself
    // is dropped at once.
    void generate(Html::Dom::Element& cell) const override { Html::Dom::Text(cell, "Some text of the block."); }
};

// Parsed on the first call and kept until the program ends, so the returned reference stays valid
// and later calls cost no parsing.
JSON::Value const& item()
{
    static JSON::Parsed const parsed(R"({"type":"paragraph","margin":{"left":10,"right":10,"top":5},
        "padding":8,"backgroundColor":"#f4f4f4",
        "container":{"css":{"border":"1px solid #ddd"},"attributes":{"align":"left"}},
        "visibility":{"device":"mobile","conditions":{"statements":[
            {"field":"{$age}","operator":">=","value":18},{"field":"{$country}","operator":"!=","value":"NO"}]}}})");
    return parsed.value();
}

void ReadBlock(benchmark::State& state)
{
    auto const context = std::make_shared<Page const>();
    for (auto _ : state) benchmark::DoNotOptimize(std::make_shared<Paragraph>(context, item()));
}
BENCHMARK(ReadBlock);

void MatchConditions(benchmark::State& state)
{
    Karvolin::Data data;
    // Both statements of item() hold for this recipient: 42 >= 18, and "SE" differs from "NO".
    data.assign("age", Karvolin::VariantValue(42L));
    data.assign("country", Karvolin::VariantValue("SE"));
    Responsive::Conditions const conditions(Responsive::Version(28), item().get("visibility").get("conditions"));
    conditions.match(&data); // compiles the fields once
    for (auto _ : state) benchmark::DoNotOptimize(conditions.match(&data));
}
BENCHMARK(MatchConditions);

// Twenty blocks written into the layout cell of a new document each time,
// their frames kept while they are written, as the layout keeps them.
void WriteRows(benchmark::State& state)
{
    // Has to come before the first document is made, since the rows are libxml2 nodes.
    // SkipWithError does not leave the function, hence the return.
    if (!XML::available()) {
        state.SkipWithError("libxml2 could not be loaded");
        return;
    }
    auto const context = std::make_shared<Page const>();
    std::vector<std::shared_ptr<Responsive::Generator const>> generators;
    std::vector<std::shared_ptr<Paragraph>> blocks;
    for (int i = 0; i < 20; ++i) {
        blocks.push_back(std::make_shared<Paragraph>(context, item()));
        // Preparing happens once, outside the timing; the loop only writes rows from the finished
        // generators. `blocks` keeps the paragraphs alive alongside them.
        generators.push_back(blocks.back()->prepare(nullptr, 0));
    }
    for (auto _ : state) {
        // A new document per pass keeps rows from piling up: each pass writes exactly 20. The
        // frames are declared after the document they work on, so they are destroyed before it.
        Html::Dom::Document document(nullptr, nullptr);
        Html::Dom::Element cell(document, "td");
        document.append(cell);
        Responsive::RowFrames frames(document.doc());
        for (auto const& generator : generators) generator->outerrow(cell);
        benchmark::DoNotOptimize(document.doc());
    }
    // One item is one row: 100 passes over 20 generators count as 2000.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(generators.size()));
}
BENCHMARK(WriteRows);

} // namespace
