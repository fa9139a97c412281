#include "filter/escape.h"
#include "filter/linetracker.h"
#include "filter/memory.h"
#include "filter/merge.h"
#include "filter/replace.h"
#include "filter/split.h"
#include "filter/string.h"
#include "filter/wordwrap.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <string>

using namespace Quillmere::Filter;

namespace {

// 1 MB of text: words of 1 to 12 letters, some with two-byte letters,
// separated by blanks, now and then by a tab, two blanks or a line break.
std::string const& text()
{
    static std::string const text = [] {
        std::mt19937 random(7);
        std::string all;
        all.reserve(1 << 20);
        while (all.size() < (1 << 20)) {
            size_t letters = 1 + random() % 12;
            for (size_t i = 0; i < letters; ++i) {
                if (random() % 20 == 0) {
                    all += "\xC3\xA9";
                } else {
                    all += static_cast<char>('a' + random() % 26);
                }
            }
            switch (random() % 16) {
            case 0: all += "\r\n"; break;
            case 1: all += "\t"; break;
            case 2: all += "  "; break;
            default: all += ' ';
            }
        }
        all.resize(1 << 20);
        return all;
    }();
    return text;
}

// Writes the text into `head` in pieces of `piece` bytes.
void write(Result& head, size_t piece)
{
    std::string const& all = text();
    for (size_t at = 0; at < all.size(); at += piece) {
        head.append(all.data() + at, std::min(piece, all.size() - at), true);
    }
}

// The chain of the task: word wrap at 78 characters, then line cutting at
// 76 bytes, into a string.
void WordWrapAndSplit(benchmark::State& state)
{
    auto piece = static_cast<size_t>(state.range(0));
    std::string output;
    output.reserve(2 << 20);
    for (auto _ : state) {
        output.clear();
        {
            String sink(&output);
            Split split(&sink, 76, "\r\n");
            LineTracker tracker(&split);
            WordWrap wrap(&tracker, BufferSize(998, 78));
            write(wrap, piece);
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(WordWrapAndSplit)->Arg(1 << 20)->Arg(4096)->Arg(64);

// The same chain into a Memory, which keeps the stable words by reference.
void WordWrapAndSplitIntoMemory(benchmark::State& state)
{
    for (auto _ : state) {
        Memory sink;
        {
            Split split(&sink, 76, "\r\n");
            LineTracker tracker(&split);
            WordWrap wrap(&tracker, BufferSize(998, 78));
            write(wrap, 4096);
        }
        benchmark::DoNotOptimize(sink.str().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(WordWrapAndSplitIntoMemory);

// One stage at a time over the same text, into a string.
template <typename Make>
void single(benchmark::State& state, Make make)
{
    std::string output;
    output.reserve(2 << 20);
    for (auto _ : state) {
        output.clear();
        {
            String sink(&output);
            auto stage = make(&sink);
            write(*stage, 4096);
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void SplitOnly(benchmark::State& state)
{
    single(state, [](Result* sink) { return std::make_unique<Split>(sink, 76, "\r\n"); });
}
BENCHMARK(SplitOnly);

void MergeOnly(benchmark::State& state)
{
    single(state, [](Result* sink) { return std::make_unique<Merge>(sink, " \t", " "); });
}
BENCHMARK(MergeOnly);

void ReplaceOnly(benchmark::State& state)
{
    single(state, [](Result* sink) { return std::make_unique<Replace>(sink, "\r\n", "\n"); });
}
BENCHMARK(ReplaceOnly);

void EscapeOnly(benchmark::State& state)
{
    single(state, [](Result* sink) { return std::make_unique<Escape>(sink, "\t", '\\'); });
}
BENCHMARK(EscapeOnly);

} // namespace
