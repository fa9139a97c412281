// Regular expressions in templates: "=~" with a literal pattern (compiled
// with the template) and with one from the data (compiled in every run),
// "regex_replace" on a short value, in a loop, and over a long text, and a
// search through a long text that finds nothing. Each run makes the same
// checks on the same data, so that the figures compare the matcher's cost
// from one build to the next. Then what hostile patterns and texts cost
// under a request's budget: a pattern past the length bound, one call that
// stops at the bound of one call (states, then positions), and a loop of
// such calls that spends the request's steps; the same for a recursion as
// deep as the text is long, and such a recursion in each kind of call.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "karvolin/boundedregex.h"
#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"
#include "toolbox/budget.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;

// About 64 KB of prose, one paragraph per line.
std::string longText()
{
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "Lorem ipsum dolor sit amet,   consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
                "labore et dolore magna aliqua.\n";
    }
    return text;
}

Data regexData()
{
    Data data;
    data.assign("phone", VariantValue("0301234567"));
    data.assign("email", VariantValue("ada.lovelace@example.org"));
    data.assign("pattern", VariantValue(R"(^[\w.]+@example\.(org|com)$)"));
    VariantValue::Vector names;
    for (int i = 0; i < 100; ++i) names.emplace_back("item number " + std::to_string(i) + " of the list");
    data.assign("names", VariantValue(std::move(names)));
    data.assign("long", VariantValue(longText()));
    return data;
}

// Renders `text` once per iteration; bytes processed are the output's.
void render(benchmark::State& state, char const* text)
{
    Template const compiled(Buffer(text, 2));
    Data const data = regexData();
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string output = compiled.process(data, "raw");
        bytes += static_cast<int64_t>(output.size());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(bytes);
}

void MatchLiteral(benchmark::State& state)
{
    render(state, R"({if $email =~ '^[\w.]+@example\.(org|com)$'}yes{else}no{/if})");
}
BENCHMARK(MatchLiteral);

void MatchFromData(benchmark::State& state)
{
    render(state, "{if $email =~ $pattern}yes{else}no{/if}");
}
BENCHMARK(MatchFromData);

void ReplaceShort(benchmark::State& state)
{
    render(state, R"({$phone|regex_replace:'(\d{3})(\d{3})(\d{4})':'($1) $2-$3'})");
}
BENCHMARK(ReplaceShort);

// A hundred short replacements, each with its own pattern compile.
void ReplaceInLoop(benchmark::State& state)
{
    render(state, R"({foreach $names as $name}{$name|regex_replace:'(\w+) number (\d+)':'$1 #$2'};{/foreach})");
}
BENCHMARK(ReplaceInLoop);

// Every run of blanks in 64 KB squeezed to one.
void ReplaceLongText(benchmark::State& state)
{
    render(state, R"({$long|regex_replace:'\s+':' '})");
}
BENCHMARK(ReplaceLongText);

// 64 KB searched to the end for a word that is not there.
void SearchLongText(benchmark::State& state)
{
    render(state, "{if $long =~ 'zebra'}yes{else}no{/if}");
}
BENCHMARK(SearchLongText);

// A pattern that tries a repeat at every position of 64 KB.
void SearchLongTextBacktracking(benchmark::State& state)
{
    render(state, R"({if $long =~ '\w+\d'}yes{else}no{/if})");
}
BENCHMARK(SearchLongTextBacktracking);

// The limits the service gives a request (app/operation.cpp).
Budget::Limits requestLimits()
{
    return Budget::Limits{.steps = 10000000,
                          .bytes = uint64_t(256) << 20,
                          .operations = 1000000,
                          .loads = 1000,
                          .values = 1000000,
                          .seconds = 3600};
}

// Renders `text` once per iteration under a fresh request budget until the
// run ends; its failure (or output) is the label.
void hostile(benchmark::State& state, std::string const& text, Data const& data)
{
    Template const compiled(Buffer(text, 2));
    std::string outcome;
    for (auto _ : state) {
        Budget budget(requestLimits());
        Budget::Scope scope(&budget);
        try {
            outcome = compiled.process(data, "raw").substr(0, 20);
        } catch (Karvolin::RunTimeError const& error) {
            outcome = error.what();
        }
    }
    state.SetLabel(outcome);
}

std::string commented(size_t comment, char const* rest)
{
    return "(?#" + std::string(comment, 'x') + ")" + rest;
}

// The 20 KB pattern that once kept a request busy for minutes: refused for
// its length before anything is compiled.
void HostileLongPattern(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(30, 'a')));
    hostile(state, "<p>{$t|regex_replace:'" + commented(19988, "(a|a)*b") + "':'x'}</p>", data);
}
BENCHMARK(HostileLongPattern)->Unit(benchmark::kMillisecond);

// One call whose states grow with a pattern within the length bound: it
// stops at the bound of one call.
void HostilePatternCall(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(1000, 'a')));
    hostile(state, "{$t|regex_replace:'" + commented(4000, "(?:a|a)*b") + "':'x'|strlen}", data);
}
BENCHMARK(HostilePatternCall)->Unit(benchmark::kMillisecond);

// One call whose moves grow with the text (1 MB): it stops at the bound of
// one call.
void HostileTextCall(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(1000000, 'a')));
    hostile(state, "{if $t =~ '.a*+Y'}m{else}n{/if}", data);
}
BENCHMARK(HostileTextCall)->Unit(benchmark::kMillisecond);

// Such calls in a loop until the request's budget is spent.
void HostileRequest(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(1000000, 'a')));
    data.assign("list", VariantValue(VariantValue::Vector(100, VariantValue(1L))));
    hostile(state, "{foreach $list as $x}{if $t =~ '.a*+Y'}m{/if}{/foreach}", data);
}
BENCHMARK(HostileRequest)->Unit(benchmark::kMillisecond);

void HostileRequestOfStates(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(1000, 'a')));
    data.assign("list", VariantValue(VariantValue::Vector(100, VariantValue(1L))));
    hostile(state, "{foreach $list as $x}{if $t =~ '" + commented(4000, "(?:a|a)*b") + "'}m{/if}{/foreach}", data);
}
BENCHMARK(HostileRequestOfStates)->Unit(benchmark::kMillisecond);

// One call whose recursion goes as deep as the text is long (100 KB): each
// level walks back over those below it; it stops at the bound of one call.
void HostileRecursionCall(benchmark::State& state, char const* pattern)
{
    Data data;
    data.assign("t", VariantValue(std::string(100000, 'a')));
    hostile(state, std::string("{$t|regex_replace:'") + pattern + "':'x'|strlen}", data);
}
BENCHMARK_CAPTURE(HostileRecursionCall, whole, "a(?R)?b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileRecursionCall, group, "(a(?1)?b)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileRecursionCall, alternative, "a(?:(?R)|c)?b")->Unit(benchmark::kMillisecond);

// Twenty such calls in a text block, until the request's budget is spent.
void HostileRecursionRequest(benchmark::State& state)
{
    Data data;
    data.assign("t", VariantValue(std::string(100000, 'a')));
    data.assign("k", VariantValue(VariantValue::Vector(20, VariantValue(1L))));
    hostile(state, "<p>{foreach $k as $i}{$t|regex_replace:'a(?R)?b':'x'|strlen}{/foreach}</p>", data);
}
BENCHMARK(HostileRecursionRequest)->Unit(benchmark::kMillisecond);

// One call of each kind (a search, a whole match, a whole match with its
// groups, a replacement) with a recursion as deep as the text is long (50 KB
// of `a`), each stopped at the bound of one call: the time a call takes for
// its steps, and the steps it charged. A whole match without its groups
// makes the repeats lazy, as "lazy" is in every kind of call (where it
// recurses at all: its search and replacement match one `a`).
void RecursionAtTheBound(benchmark::State& state, char const* pattern)
{
    Karvolin::BoundedRegex const regex(pattern, Karvolin::BoundedRegex::fixed);
    std::string const text(50000, 'a');
    int const kind = static_cast<int>(state.range(0));
    uint64_t steps = 0;
    for (auto _ : state) {
        Budget budget(Budget::Limits{.steps = 4 * Karvolin::BoundedRegex::maximumSteps});
        Budget::Scope const scope(&budget);
        try {
            std::vector<std::string> groups;
            switch (kind) {
            case 0: benchmark::DoNotOptimize(regex.search(text)); break;
            case 1: benchmark::DoNotOptimize(regex.match(text)); break;
            case 2: benchmark::DoNotOptimize(regex.match(text, groups)); break;
            default: benchmark::DoNotOptimize(regex.replace(text, "x", text.size())); break;
            }
        } catch (std::runtime_error const&) {
        }
        steps = 4 * Karvolin::BoundedRegex::maximumSteps - budget.left(Quillmere::Toolbox::Limit::steps);
    }
    state.counters["steps"] = static_cast<double>(steps);
    char const* const kinds[] = {"search", "whole match", "whole match with groups", "replace"};
    state.SetLabel(kinds[kind]);
}
BENCHMARK_CAPTURE(RecursionAtTheBound, whole, "(?:a(?R)?)")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecursionAtTheBound, lazy, "(?:a(?R)?\?)")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecursionAtTheBound, ends, "a(?R)?b")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecursionAtTheBound, group, "(a(?1)?b)")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
