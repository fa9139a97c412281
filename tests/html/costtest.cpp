// The work the nesting scan charges for each family of markup
// (costfamilies.h), at both of its sizes and for each parser, against the
// instructions that parser spends on it: within a factor of 3 either way,
// a step being Steps::instructionsPerStep instructions. Charged less, a
// text would make a request's parses run far longer than its budget says;
// charged more, a text that parses in well under a second would be refused.
//
// The counts are callgrind's for the Release build of the parse as the
// service runs it (Gumbo 0.10.1 with the editor's records; libxml2 2.9.14
// in an arena), recorded by `bench/html/calibrate --table`: they change
// only with the parsers, the families or the parse entries, and are
// recorded again then. The charge changes with the scan's weights, which
// is what this holds; an instruction count is the same on any machine,
// busy or not.

#include "costfamilies.h"
#include "html/nesting.h"
#include "html/nestingtally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using Quillmere::Html::Nesting;

namespace {

struct Measured {
    char const* family;
    int parser; // 0 the editor's, 1 libxml2's fragment, 2 its document
    size_t count;
    uint64_t instructions;
};

// bench/html/calibrate --table
constexpr Measured measured[] = {
#include "costmeasured.inc"
};

TEST(HtmlCost, EveryFamilyIsChargedNearItsCost)
{
    constexpr Nesting::Parsers parsers[] = {Nesting::editor, Nesting::libxml2Fragment, Nesting::libxml2Document};
    size_t constexpr none = std::numeric_limits<size_t>::max();
    double const perStep = static_cast<double>(Quillmere::Html::Internal::Steps::instructionsPerStep);
    for (HtmlCost::Family const& family : HtmlCost::families()) {
        for (size_t count : {family.small, family.large}) {
            std::string const text = family.make(count);
            for (int parser = 0; parser < 3; ++parser) {
                std::string const label = std::string(family.name) + " x" + std::to_string(count) + ", parser " +
                                          std::to_string(parser);
                Measured const* found = nullptr;
                for (Measured const& entry : measured) {
                    if (std::strcmp(entry.family, family.name) == 0 && entry.parser == parser && entry.count == count)
                        found = &entry;
                }
                // Every family is measured: one added here is measured too.
                ASSERT_NE(found, nullptr) << label << ": not measured (bench/html/calibrate --table)";
                size_t const work = Nesting::measure(text, none, none, Nesting::Reading::Utf8, none,
                                                     parsers[parser])
                                        .work;
                double const cost = static_cast<double>(found->instructions) / perStep;
                double const ratio = static_cast<double>(work) / cost;
                EXPECT_GE(ratio, 1.0 / 3) << label << ": charged " << work << " steps for " << cost;
                EXPECT_LE(ratio, 3.0) << label << ": charged " << work << " steps for " << cost;
            }
        }
    }
}

} // namespace
