// The budget of a request bounds every template run and compilation made
// for it together: each run stays within its own bounds, and their sum
// ends at the request's.

#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"
#include "karvolin/variantvalue.h"
#include "support/repeated.h"
#include "toolbox/budget.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

using Karvolin::Buffer;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;
namespace Memory = Quillmere::Toolbox::Memory;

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

// A compile's memory counts to its request's account as the code generator
// takes it, and stops the compile as any build stops: at a look at the
// budget every few hundred calls it emits, or, before the code generator's
// finalize (its register allocation, one call that cannot stop halfway), at
// the price of it claimed from the account. Each case leaves the account
// `room` below the limit, for a template of `values` of {$name} (each some
// 2 KB of nodes to emit, and 1.3 KB more to finalize, priced at 2.5): it stops
// with the memory's problem, having taken no more than the room, give or
// take a MB (the 256 KB by which a thread's count may lag, and what the
// compile emits between two looks).
TEST(RequestBudget, ACompileStopsWithinTheRoomItsAccountHas)
{
    constexpr int64_t mb = int64_t(1) << 20;
    struct Case {
        char const* name;
        size_t values;
        int64_t room;
    };
    Case const cases[] = {
        // Some 92 MB to emit.
        {"while it emits", 45000, 40 * mb},
        // 22 MB to emit, which fit, and 13 more to finalize.
        {"before its finalize", 10000, 30 * mb},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const source = "<p>" + TestSupport::repeated("{$name}", c.values) + "</p>";
        Memory::Account account(0);
        Budget budget(Budget::Limits{});
        budget.watch(&account);
        Memory::flush();
        Memory::limit(static_cast<uint64_t>(Memory::total() + c.room));
        std::string const problem = Budget::memoryProblem();
        std::string text;
        try {
            Memory::Scope const counted(account);
            Budget::Scope const scope(&budget);
            Template const compiled(Buffer(source, 2));
        } catch (Budget::Exceeded const& error) {
            text = error.what();
        }
        Memory::flush();
        Memory::limit(0);
        EXPECT_EQ(text, problem);
        EXPECT_TRUE(budget.memoryStopped());
        EXPECT_LE(account.peak(), c.room + mb) << "peak " << account.peak() / mb << " MB";
    }
}

} // namespace
