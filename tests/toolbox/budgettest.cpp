#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Quillmere::Toolbox::Budget;
using Quillmere::Toolbox::Limit;

namespace {

// The text a call throws, or "" when it throws nothing.
std::string thrown(std::function<void()> const& call)
{
    try {
        call();
        return "";
    } catch (Budget::Exceeded const& exceeded) {
        return exceeded.what();
    }
}

// Each limit counts what its own charge counts and ends the budget with its
// own text at the first unit beyond it; from then on every charge throws
// that first text.
TEST(Budget, EachLimitEndsTheBudgetWithItsOwnText)
{
    struct Case {
        Limit limit;
        Budget::Limits limits;
        std::string text;
    };
    std::vector<Case> const cases = {
        {Limit::steps, {.steps = 1000}, "Request budget: more than 1000 template steps"},
        {Limit::bytes, {.bytes = 1000}, "Request budget: more than 1000 bytes of template text"},
        {Limit::operations, {.operations = 1000}, "Request budget: more than 1000 template operations compiled"},
        {Limit::loads, {.loads = 1000}, "Request budget: more than 1000 loads"},
        {Limit::values, {.values = 1000}, "Request budget: loaded JSON holds more than 1000 values"},
        {Limit::elements, {.elements = 1000}, "Request budget: HTML reopens more than 1000 elements"},
        {Limit::nodes, {.nodes = 1000}, "Request budget: HTML makes more than 1000 nodes"},
        {Limit::work, {.work = 1000}, "Request budget: HTML takes more than 1000 steps to parse"},
    };
    // Every limit that charges add up to is in the table above.
    size_t totals = 0;
    for (Quillmere::Toolbox::LimitRow const& row : Quillmere::Toolbox::limitTable()) {
        totals += row.kind == Quillmere::Toolbox::LimitRow::Kind::total;
    }
    EXPECT_EQ(totals, cases.size());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Budget budget(c.limits);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(thrown([&] { budget.spend(c.limit, 1); }), "");
        EXPECT_FALSE(budget.exceeded());
        EXPECT_EQ(thrown([&] { budget.spend(c.limit, 1); }), c.text);
        EXPECT_TRUE(budget.exceeded());
        EXPECT_EQ(budget.problem(), c.text);
        // Whatever is charged next, the first problem stays the answer.
        EXPECT_EQ(thrown([&] { budget.spend(Limit::steps, 1); }), c.text);
        EXPECT_EQ(thrown([&] { budget.spend(Limit::loads, 1); }), c.text);
        EXPECT_EQ(thrown([&] { budget.check(); }), c.text);
        // Nothing more is charged: HTML asks with a charge of 0 before
        // it scans a text.
        EXPECT_EQ(thrown([&] { budget.spend(Limit::elements, 0); }), c.text);
    }
}

// Limits of 0 bound nothing.
TEST(Budget, ZeroLimitsBoundNothing)
{
    Budget budget(Budget::Limits{});
    EXPECT_EQ(thrown([&] {
                  budget.spend(Limit::steps, 1000000000);
                  budget.spend(Limit::bytes, uint64_t(1) << 40);
                  budget.spend(Limit::operations, 1000000000);
                  budget.spend(Limit::values, 1000000000);
                  budget.spend(Limit::elements, 1000000000);
                  budget.spend(Limit::nodes, UINT64_MAX);
                  budget.spend(Limit::nodes, UINT64_MAX);
                  for (int i = 0; i < 100000; ++i) budget.spend(Limit::loads, 1);
                  budget.check();
              }),
              "");
    EXPECT_FALSE(budget.exceeded());
    EXPECT_EQ(budget.left(Limit::nodes), UINT64_MAX);
}

// What is left of the nodes: a scan of HTML stops there. A figure of a scan
// that stopped early (as large as a size_t gets) still ends the budget.
TEST(Budget, NodesLeftToBuild)
{
    Budget budget(Budget::Limits{.nodes = 1000});
    EXPECT_EQ(budget.left(Limit::nodes), 1000u);
    budget.spend(Limit::nodes, 999);
    EXPECT_EQ(budget.left(Limit::nodes), 1u);
    EXPECT_EQ(thrown([&] { budget.spend(Limit::nodes, UINT64_MAX); }),
              "Request budget: HTML makes more than 1000 nodes");
    EXPECT_EQ(budget.left(Limit::nodes), 0u);
}

// The work finds the budget of the scope it runs in, and only there; the
// static charges do nothing outside any scope.
TEST(Budget, ScopesInstallAndRestore)
{
    EXPECT_EQ(Budget::current(), nullptr);
    EXPECT_EQ(thrown([] {
                  Budget::charge(Limit::steps, 100);
                  Budget::charge(Limit::bytes, 100);
                  Budget::charge(Limit::values, 100);
                  Budget::charge(Limit::operations, 100);
                  Budget::charge(Limit::elements, 100);
                  Budget::charge(Limit::nodes, 100);
                  Budget::checkCurrent();
              }),
              "");
    Budget outer(Budget::Limits{.steps = 10});
    Budget inner(Budget::Limits{.values = 10});
    {
        Budget::Scope a(&outer);
        EXPECT_EQ(Budget::current(), &outer);
        {
            Budget::Scope b(&inner);
            EXPECT_EQ(Budget::current(), &inner);
            EXPECT_EQ(thrown([] { Budget::charge(Limit::values, 11); }),
                      "Request budget: loaded JSON holds more than 10 values");
            {
                Budget::Scope none(nullptr);
                EXPECT_EQ(Budget::current(), nullptr);
                EXPECT_EQ(thrown([] { Budget::charge(Limit::steps, 100); }), "");
            }
        }
        EXPECT_EQ(Budget::current(), &outer);
        EXPECT_EQ(thrown([] { Budget::charge(Limit::steps, 11); }), "Request budget: more than 10 template steps");
    }
    EXPECT_EQ(Budget::current(), nullptr);
    EXPECT_TRUE(inner.exceeded());
    EXPECT_TRUE(outer.exceeded());
}

// Long work that charges nothing ticks: every few hundred ticks the budget
// is looked at, so a budget ended elsewhere stops such work within that
// many; without a budget ticks cost nothing and throw nothing.
TEST(Budget, TicksLookAtTheBudget)
{
    for (int i = 0; i < 1000; ++i) Budget::tick();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Budget budget(Budget::Limits{});
    budget.abandonWhen(flag, "Request deadline: not done after 60 seconds");
    Budget::Scope scope(&budget);
    for (int i = 0; i < 1000; ++i) Budget::tick();
    *flag = true;
    int ticked = 0;
    std::string const text = thrown([&] {
        for (; ticked < 1000; ++ticked) Budget::tick();
    });
    EXPECT_EQ(text, "Request deadline: not done after 60 seconds");
    EXPECT_LT(ticked, 256);
}

// A budget whose request can no longer be answered (its flag set by another
// thread) ends at its next look with the owner's text: check() at once, a
// run of steps or ticks within the few hundred between two looks, and HTML
// before it is read; the first problem stays.
TEST(Budget, AnAbandonedBudgetEndsAtItsNextLook)
{
    std::string const gone = "not answered: the connection is gone";
    struct Case {
        char const* name;
        std::function<void(Budget&)> work;
    };
    std::vector<Case> const cases = {
        {"check", [](Budget& b) { b.check(); }},
        {"steps", [](Budget& b) { for (int i = 0; i < 256; ++i) b.spend(Limit::steps, 1); }},
        {"ticks", [](Budget&) { for (int i = 0; i < 256; ++i) Budget::tick(); }},
        {"html", [](Budget& b) { b.spend(Limit::elements, 0); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Budget budget(Budget::Limits{});
        budget.abandonWhen(flag, gone);
        Budget::Scope scope(&budget);
        EXPECT_EQ(thrown([&] { c.work(budget); }), "");
        EXPECT_FALSE(budget.abandoned());
        std::thread([flag] { *flag = true; }).join();
        EXPECT_TRUE(budget.abandoned());
        EXPECT_EQ(thrown([&] { c.work(budget); }), gone);
        EXPECT_EQ(budget.problem(), gone);
        EXPECT_EQ(thrown([&] { budget.spend(Limit::loads, 1); }), gone);
    }

    // Without a flag nothing is abandoned.
    Budget plain(Budget::Limits{});
    plain.abandonWhen(nullptr, gone);
    EXPECT_FALSE(plain.abandoned());
    EXPECT_EQ(thrown([&] { plain.check(); }), "");
}

} // namespace
