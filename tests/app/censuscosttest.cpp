// What the census of a request costs the broker thread, which runs it before
// anything is charged: hostile bodies of a few MB are read in memory within
// their own size (a few copies of one value at the most, no list that grows
// with what they hold), and the census still counts them at least at what
// their build makes (or at what the request's budget lets it make).

#include "app/census.h"

#include "support/heapcounter.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

namespace Heap = TestSupport::HeapCounter;
using TestSupport::repeated;

// A request whose document has a block of `type` with `content` (JSON text
// of a string's contents) and `data`.
std::string request(std::string const& type, std::string const& content, std::string const& data = "{}")
{
    return R"({"mime":{"subject":"s","content":{"blocks":[{"type":")" + type + R"(","content":")" + content +
           R"("}]}},"data":)" + data + "}";
}

// The census of `body` and the most heap it took beyond the body itself.
Census measured(std::string const& body, int64_t& peak)
{
    auto bytes = std::make_unique<char[]>(body.size());
    std::memcpy(bytes.get(), body.data(), body.size());
    int64_t const before = Heap::restart();
    Census const census = Census::count(bytes.get(), body.size());
    peak = Heap::peakOver(before);
    return census;
}

// The nodes a request's parses may build (toolbox/limits.h).
constexpr uint64_t nodeBudget = 250000;

TEST(CensusCost, HostileBodiesAreReadWithinTheirSize)
{
    struct Case {
        char const* name;
        std::string body;
        // What the build makes at the least: the census must count as much.
        uint64_t nodes;
    };
    size_t const mb = size_t(1) << 20;
    Case const cases[] = {
        // One tag of millions of attributes without values, and tags
        // opened inside tags.
        {"attributes", request("html", "<a" + repeated(" b", 4 * mb) + ">"), 1},
        {"open tags", request("html", repeated("<a ", 3 * mb) + ">"), 1},
        // Loops left open, far beyond what a template may nest.
        {"open loops", request("text", repeated("{foreach $l as $x}", 400000), R"({"l":[1,2]})"), 0},
        // Deep and wide markup. A parse refuses markup so deep before it
        // builds any (for its depth and the work it takes): the census
        // counts it only as far as the work a parse may take goes.
        {"deep", request("html", repeated("<div>", 2 * mb)), 1},
        {"wide", request("html", repeated("<b>x</b>", mb)), nodeBudget},
        {"closing paragraphs", request("html", repeated("</p>", mb)), nodeBudget},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t peak = 0;
        Census const census = measured(c.body, peak);
        // Copies of one value (its decoded text, the scanner's buffer) and
        // little else.
        EXPECT_LE(peak, static_cast<int64_t>(2 * c.body.size() + 8 * mb));
        EXPECT_GE(census.markup.elements + census.markup.attributes + census.markup.texts, c.nodes);
    }
}

} // namespace
