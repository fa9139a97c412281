// What the parsers really spend on each family of markup (tests/html/
// costfamilies.h) against what the nesting scan charges for it: the weights
// of the work charge (Html::Internal::Steps) are taken from here.
//
// Run as a benchmark, it times the parse of each family's larger text by
// each parser as the service runs it (the editor's Gumbo parse with its
// records; libxml2's fragment and document parses in an arena), and reports
// the steps the scan charges for it (counter steps) and the nanoseconds a
// charged step took (ns_per_step: about 1, or less on a fast machine, where
// the charge is right). Arg 0 picks the family, arg 1 the parser (0 the
// editor's, 1 libxml2's fragment parse, 2 its document parse).
//
// Run with --instructions under callgrind, it parses each family's two
// texts once by each parser with callgrind collecting for the parse alone,
// dumps the count of each parse under its name and writes a line for each
// on standard output: the family, the parser, the count, the bytes, the
// nodes and the steps the scan charges. The script bench/html/calibrate
// runs it so and prints the instructions of each parse per charged step;
// the weights are right where that is near Steps::instructionsPerStep for
// every family (within a factor of 3 either way, which the test
// HtmlCost.EveryFamilyIsChargedNearItsCost holds the recorded counts to).

#include "../../tests/html/costfamilies.h"
#include "html/document.h"
#include "html/nesting.h"
#include "myhtml/fragment.h"
#include "xml/arena.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

using Quillmere::Html::Nesting;

constexpr Nesting::Parsers parsers[] = {Nesting::editor, Nesting::libxml2Fragment, Nesting::libxml2Document};
constexpr char const* parserNames[] = {"editor", "fragment", "document"};

Nesting::Verdict judged(std::string const& text, Nesting::Parsers parser)
{
    size_t constexpr none = std::numeric_limits<size_t>::max();
    return Nesting::judge(text, none, none, Nesting::Reading::Utf8, none, parser);
}

// One parse of `text` by `parser` as the service runs it, the tree freed.
void parse(std::string const& text, Nesting::Parsers parser, Nesting::Verdict const& verdict)
{
    if (parser == Nesting::editor) {
        Quillmere::MyHTML::Fragment const fragment(text, verdict);
        benchmark::DoNotOptimize(fragment.original().size());
        return;
    }
    Quillmere::XML::Arena arena;
    {
        Quillmere::XML::Arena::Scope const scope(&arena);
        Quillmere::Html::Dom::Document const document(text.data(), text.size(), "utf-8",
                                                      parser == Nesting::libxml2Document, verdict);
        benchmark::DoNotOptimize(document.doc());
    }
    arena.reset();
}

void Family(benchmark::State& state)
{
    if (!Quillmere::XML::available()) return state.SkipWithError("libxml2 could not be loaded");
    HtmlCost::Family const& family = HtmlCost::families()[static_cast<size_t>(state.range(0))];
    Nesting::Parsers const parser = parsers[state.range(1)];
    std::string const text = family.make(family.large);
    Nesting::Verdict const verdict = judged(text, parser);
    for (auto _ : state) parse(text, parser, verdict);
    double const charged = static_cast<double>(verdict.bounds().work);
    state.SetLabel(std::string(family.name) + ", " + parserNames[state.range(1)] + ", " +
                   std::to_string(text.size()) + " bytes");
    state.counters["steps"] = charged;
    state.counters["ns_per_step"] = benchmark::Counter(charged *
                                                           static_cast<double>(state.iterations()) / 1e9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void everyFamily(benchmark::internal::Benchmark* benchmark)
{
    for (size_t family = 0; family < HtmlCost::families().size(); ++family)
        for (int64_t parser : {0, 1, 2}) benchmark->Args({static_cast<int64_t>(family), parser});
}

BENCHMARK(Family)->Apply(everyFamily)->Unit(benchmark::kMillisecond);

// Each family's two texts parsed once by each parser, callgrind counting
// each parse alone (nothing is counted outside valgrind).
int instructions()
{
    if (!Quillmere::XML::available()) {
        std::fprintf(stderr, "libxml2 could not be loaded\n");
        return 1;
    }
    std::printf("family\tparser\tcount\tbytes\tnodes\twork\n");
    for (HtmlCost::Family const& family : HtmlCost::families()) {
        for (size_t count : {family.small, family.large}) {
            std::string const text = family.make(count);
            for (size_t p = 0; p < 3; ++p) {
                Nesting::Verdict const verdict = judged(text, parsers[p]);
                std::string const name = std::string(family.name) + "|" + parserNames[p] + "|" + std::to_string(count);
                // Once before, so that what a first parse makes for the
                // process (tables, bindings) is not counted.
                parse(text, parsers[p], verdict);
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
                parse(text, parsers[p], verdict);
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT(name.c_str());
                Nesting::Bounds const& bounds = verdict.bounds();
                std::printf("%s\t%s\t%zu\t%zu\t%zu\t%zu\n", family.name, parserNames[p], count, text.size(),
                            bounds.nodes, bounds.work);
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--instructions") == 0) return instructions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
