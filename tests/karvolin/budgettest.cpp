// The budget of a request bounds every template run and compilation made
// for it together: each run stays within its own bounds, and their sum
// ends at the request's.

#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"
#include "karvolin/variantvalue.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Karvolin::Buffer;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;

namespace {

Karvolin::Data hundred()
{
    VariantValue::Vector list;
    for (long i = 0; i < 100; ++i) list.emplace_back(i);
    Karvolin::Data data;
    data.assign("list", VariantValue(std::move(list)));
    return data;
}

// Runs `compiled` until it fails, at most `runs` times; the runs that
// succeeded and the failure's text.
std::pair<int, std::string> runUntilFailure(Template const& compiled, Karvolin::Data const& data, int runs)
{
    for (int run = 0; run < runs; ++run) {
        try {
            compiled.process(data, "raw");
        } catch (Karvolin::RunTimeError const& error) {
            return {run, error.what()};
        }
    }
    return {runs, ""};
}

TEST(RequestBudget, StepsOfAllRunsAddUp)
{
    Karvolin::Data const data = hundred();
    Template const compiled(Buffer("{foreach $list as $a}{$a}{/foreach}", 2));
    // Alone, a hundred runs are nothing to a run's own bound.
    EXPECT_EQ(runUntilFailure(compiled, data, 100).second, "");

    Budget budget(Budget::Limits{.steps = 5000});
    Budget::Scope scope(&budget);
    auto const [runs, text] = runUntilFailure(compiled, data, 100);
    EXPECT_GT(runs, 0);
    EXPECT_LT(runs, 100);
    EXPECT_EQ(text, "RunTimeError: Request budget: more than 5000 template steps");
    // The budget stays spent: the next run fails at its first step.
    EXPECT_EQ(runUntilFailure(compiled, data, 1).second, text);
    EXPECT_EQ(budget.problem(), "Request budget: more than 5000 template steps");
}

TEST(RequestBudget, TextOfAllRunsAddsUp)
{
    Karvolin::Data const data = hundred();
    Template const compiled(Buffer(std::string(1000, 'x') + "{$list|count}", 2));
    Budget budget(Budget::Limits{.bytes = 10000});
    Budget::Scope scope(&budget);
    auto const [runs, text] = runUntilFailure(compiled, data, 100);
    EXPECT_EQ(runs, 9);
    EXPECT_EQ(text, "RunTimeError: Request budget: more than 10000 bytes of template text");
}

TEST(RequestBudget, CompiledCodeAddsUp)
{
    std::string const source = "{$a}{$b}{$c}{$d}{$e}";
    // Without a budget every compilation goes through.
    for (int i = 0; i < 10; ++i) EXPECT_NO_THROW(Template(Buffer(source, 2)));

    Budget budget(Budget::Limits{.operations = 30});
    Budget::Scope scope(&budget);
    int compiled = 0;
    std::string text;
    for (int i = 0; i < 10 && text.empty(); ++i) {
        try {
            Template const made(Buffer(source, 2));
            ++compiled;
        } catch (std::runtime_error const& error) {
            text = error.what();
        }
    }
    EXPECT_GT(compiled, 0);
    EXPECT_LT(compiled, 10);
    EXPECT_EQ(text, "Request budget: more than 30 template operations compiled");
}

} // namespace
