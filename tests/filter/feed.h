#pragma once

#include "filter/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Feeding a filter chain its input cut in different ways, to show that a
// stage's output does not depend on where the calls begin and end.

namespace FilterTest {

// How an input is cut into calls.
enum class Cut {
    Whole,       // one call
    Bytes,       // one call per byte
    Random,      // pieces of random sizes (fixed seeds)
    WithEmpty,   // random pieces with an empty call between any two
};

// The objects of a chain from its first stage towards the sink (which is not
// among them); they are destroyed in this order.
using Stages = std::vector<std::unique_ptr<Quillmere::Filter::Result>>;

// Builds a fresh chain on the given sink.
using Builder = std::function<Stages(Quillmere::Filter::Result* sink)>;

// A builder of a chain of one stage made from the sink and `args`.
template <typename Stage, typename... Args>
Builder one(Args... args)
{
    return [=](Quillmere::Filter::Result* sink) {
        Stages stages;
        stages.push_back(std::make_unique<Stage>(sink, args...));
        return stages;
    };
}

// The pieces of `text` when cut as `how` (with `seed` for random cuts).
std::vector<std::string_view> cut(std::string_view text, Cut how, unsigned seed = 1);

// Writes `input` cut as `how` into a fresh chain over a String sink, then
// flushes when `flush` is true, destroys the chain and returns the output.
std::string feed(Builder const& build, std::string_view input, Cut how = Cut::Whole, unsigned seed = 1,
                 bool flush = false);

// The same over a Memory sink with every piece passed as stable and the text
// read after the chain is gone: a stage that passes bytes of its own buffers
// as stable shows here as garbage (or as an error of the address sanitizer).
std::string feedStable(Builder const& build, std::string_view input, Cut how, unsigned seed = 1, bool flush = false);

// Checks that every way of cutting, into both sinks, gives `expected`.
void expectAllWays(Builder const& build, std::string_view input, std::string_view expected, bool flush = false);

} // namespace FilterTest
