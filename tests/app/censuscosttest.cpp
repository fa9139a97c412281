// What the census of a request costs the broker thread, which runs it before
// anything is charged: hostile bodies of a few MB are read in memory that
// does not grow with them (one member name's decoded text at the most, no
// list that grows with what they hold), and their tags are all counted.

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

TEST(CensusCost, HostileBodiesAreReadWithinTheirSize)
{
    struct Case {
        char const* name;
        std::string body;
        // The "<" of the document's strings.
        uint64_t tags;
    };
    size_t const mb = size_t(1) << 20;
    std::string aliases;
    for (int i = 0; i < 100000; ++i) {
        if (i > 0) aliases += ',';
        aliases += "\"{assign 1 to $a" + std::to_string(10000000 + i) + "}\"";
    }
    Case const cases[] = {
        // One tag of millions of attributes without values, and tags
        // opened inside tags.
        {"attributes", request("html", "<a" + repeated(" b", 4 * mb) + ">"), 1},
        {"open tags", request("html", repeated("<a ", 3 * mb) + ">"), 3 * mb},
        // Loops left open, far beyond what a template may nest, and many
        // distinct aliases, each a template of its own.
        {"open loops", request("text", repeated("{foreach $l as $x}", 400000), R"({"l":[1,2]})"), 0},
        {"aliases", R"({"mime":{"subject":"s","x":[)" + aliases + "]}}", 0},
        // Deep and wide markup, and end tags that each make an element.
        {"deep", request("html", repeated("<div>", 2 * mb)), 2 * mb},
        {"wide", request("html", repeated("<b>x</b>", mb)), 2 * mb},
        {"closing paragraphs", request("html", repeated("</p>", mb)), mb},
        // Millions of one-byte strings.
        {"one-byte strings", "[" + repeated(R"("<",)", 2 * mb) + R"("<"])", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t peak = 0;
        Census const census = measured(c.body, peak);
        // Nothing that grows with the body.
        EXPECT_LE(peak, int64_t(64) << 10);
        EXPECT_EQ(census.tags, c.tags);
    }
}

} // namespace
