/*
 * Runs an input through a chain of filter stages in differently sized pieces and checks that the
 * output does not depend on the cutting. The input is split into views, each is appended to the
 * front stage, and the stages are then destroyed before the sink is read. One path collects into a
 * String with unstable input, the other into a Memory with input declared stable.
 */
#include "feed.h"

#include "filter/memory.h"
#include "filter/string.h"

#include <gtest/gtest.h>
#include <random>

namespace FilterTest {

std::vector<std::string_view> cut(std::string_view text, Cut how, unsigned seed)
{
    // The pieces are views into text, so its bytes must outlive them. Empty text gives one empty
    // piece for Whole and none for the other cuts, so append is then not called at all.
    std::vector<std::string_view> pieces;
    switch (how) {
    case Cut::Whole:
        pieces.push_back(text);
        break;
    case Cut::Bytes:
        for (size_t i = 0; i < text.size(); ++i) pieces.push_back(text.substr(i, 1));
        break;
    case Cut::Random:
    case Cut::WithEmpty: {
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> length(1, 7);
        for (size_t i = 0; i < text.size();) {
            // The last piece is clipped to what is left: with 3 bytes remaining, a drawn length of
            // 5 gives 3.
            size_t n = std::min(length(random), text.size() - i);
            pieces.push_back(text.substr(i, n));
            if (how == Cut::WithEmpty) pieces.push_back(text.substr(i + n, 0));
            i += n;
        }
        break;
    }
    }
    return pieces;
}

namespace {

void run(Builder const& build, Quillmere::Filter::Result* sink, std::string_view input, Cut how, unsigned seed,
         bool flush, bool stable)
{
    Stages stages = build(sink);
    for (std::string_view piece : cut(input, how, seed)) stages.front()->append(piece.data(), piece.size(), stable);
    if (flush) stages.front()->flush();
    // Destroying from front to back keeps the later stages and the sink alive for anything a stage
    // still writes as it goes.
    for (auto& stage : stages) stage.reset();
}

} // namespace

std::string feed(Builder const& build, std::string_view input, Cut how, unsigned seed, bool flush)
{
    std::string output;
    Quillmere::Filter::String sink(&output);
    run(build, &sink, input, how, seed, flush, false);
    return output;
}

std::string feedStable(Builder const& build, std::string_view input, Cut how, unsigned seed, bool flush)
{
    // The input's own bytes stay alive until the Memory has been read.
    std::string text(input);
    Quillmere::Filter::Memory sink;
    run(build, &sink, text, how, seed, flush, true);
    return sink.str();
}

void expectAllWays(Builder const& build, std::string_view input, std::string_view expected, bool flush)
{
    struct Way {
        Cut how;
        unsigned seed;
        char const* name;
    };
    static Way const ways[] = {
        {Cut::Whole, 1, "whole"},    {Cut::Bytes, 1, "byte by byte"}, {Cut::Random, 1, "random cut 1"},
        {Cut::Random, 2, "random cut 2"}, {Cut::Random, 3, "random cut 3"}, {Cut::WithEmpty, 4, "with empty calls"},
    };
    for (Way const& way : ways) {
        SCOPED_TRACE(way.name);
        // EXPECT rather than ASSERT lets the remaining ways run after a mismatch, which shows
        // whether only certain cuts fail.
        EXPECT_EQ(feed(build, input, way.how, way.seed, flush), expected);
        EXPECT_EQ(feedStable(build, input, way.how, way.seed, flush), expected) << "(stable input into a Memory)";
    }
}

} // namespace FilterTest
