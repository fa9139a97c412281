#include "toolbox/limits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

using Quillmere::Toolbox::Limit;
using Quillmere::Toolbox::LimitRow;
using Quillmere::Toolbox::Limits;
using Quillmere::Toolbox::limitTable;

namespace {

std::string readme()
{
    std::ifstream file(GLIMMERANT_README);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The README's paragraph on what a request may cost, up to the log's
// paragraph, with every run of blanks and line ends as one space.
std::string costSection()
{
    std::string const text = readme();
    size_t const begin = text.find("What a request may cost.");
    size_t const end = text.find("\nThe log:", begin);
    if (begin == std::string::npos || end == std::string::npos) return "";
    std::string flat;
    bool blank = false;
    for (char c : std::string_view(text).substr(begin, end - begin)) {
        bool const space = c == ' ' || c == '\n';
        if (!(space && blank)) flat += space ? ' ' : c;
        blank = space;
    }
    return flat;
}

// A row's problem text as the README shows it for the default: the figure
// written in, "N" for what was seen.
std::string shown(LimitRow const& row)
{
    std::string text(row.problem);
    auto put = [&](std::string const& name, std::string const& value) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    };
    put("{limit}", std::to_string(row.standard));
    put("{seen}", "N");
    put("{s}", row.standard == 1 ? "" : "s");
    return text;
}

// The README names every limit the daemon sets by default with its figure
// and problem text, and the option that sets it where there is one.
TEST(Limits, TheReadmeStatesEveryLimitWithItsFigureAndText)
{
    std::string const section = costSection();
    ASSERT_FALSE(section.empty());
    for (LimitRow const& row : limitTable()) {
        SCOPED_TRACE(std::string(row.name));
        // A row without a default is no limit of the daemon's.
        if (row.standard == 0) continue;
        EXPECT_NE(section.find("`" + shown(row) + "`"), std::string::npos) << shown(row);
        if (!row.option.empty()) {
            EXPECT_NE(section.find("`" + std::string(row.option) + "`"), std::string::npos) << row.option;
        }
    }
}

// A default as the README's table of options writes it: seconds as they
// are, a size in the largest of K, M and G that divides it.
std::string written(LimitRow const& row)
{
    if (row.form != LimitRow::Form::size) return std::to_string(row.standard);
    for (auto const& [unit, shift] : {std::pair{'G', 30}, std::pair{'M', 20}, std::pair{'K', 10}}) {
        if (row.standard % (uint64_t(1) << shift) == 0) return std::to_string(row.standard >> shift) + unit;
    }
    return std::to_string(row.standard);
}

// The README's table of options has a line for every option of a limit,
// with the limit's default.
TEST(Limits, TheReadmeListsEveryOptionOfALimitWithItsDefault)
{
    std::string const text = readme();
    size_t const table = text.find("\n| option | default | meaning |\n");
    ASSERT_NE(table, std::string::npos);
    std::string const options = text.substr(table, text.find("\n\n", table + 1) - table);
    size_t named = 0;
    for (LimitRow const& row : limitTable()) {
        if (row.option.empty()) continue;
        ++named;
        std::string const line = "\n| " + std::string(row.option) + " | " + written(row) + " | ";
        EXPECT_NE(options.find(line), std::string::npos) << line;
    }
    EXPECT_GT(named, 0u);
}

// Each row stands for its own limit and figure: the table is in the order
// of Limit, names are unique, and a row reads and writes its own field.
TEST(Limits, EachRowIsItsOwnLimit)
{
    std::set<std::string_view> names;
    Limits limits;
    uint64_t figure = 1;
    for (LimitRow const& row : limitTable()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(&Quillmere::Toolbox::limitRow(row.limit), &row);
        limits[row.limit] = figure;
        EXPECT_EQ(limits.*row.field, figure) << row.name;
        ++figure;
    }
    EXPECT_EQ(names.size(), Quillmere::Toolbox::limitCount);
    // The daemon's defaults, as the README gives them.
    Limits const standard = Limits::standard();
    EXPECT_EQ(standard.steps, 10000000u);
    EXPECT_EQ(standard.bytes, 268435456u);
    EXPECT_EQ(standard.nodes, 250000u);
    EXPECT_EQ(standard.seconds, 60u);
    EXPECT_EQ(standard.answer, 104857600u);
}

// The texts, figures written in.
TEST(Limits, ProblemTexts)
{
    using Quillmere::Toolbox::limitProblem;
    EXPECT_EQ(limitProblem(Limit::steps, 5), "Request budget: more than 5 template steps");
    EXPECT_EQ(limitProblem(Limit::seconds, 1), "Request deadline: not done after 1 second");
    EXPECT_EQ(limitProblem(Limit::seconds, 60), "Request deadline: not done after 60 seconds");
    EXPECT_EQ(limitProblem(Limit::answer, 100, 250), "Answer too large: 250 bytes, more than 100");
}

} // namespace
