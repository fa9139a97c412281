// The scope of one request: whatever hands control back to the request (the
// owner's own entry, a callback the request handed out) runs with the
// request's budget and arena current, and puts back what was current
// before; a request that goes inside a nested entry leaves no arena of its
// own current behind it; a scope is entered on its loop's thread only.

#include "app/requestscope.h"

#include "event/loop.h"
#include "toolbox/budget.h"
#include "xml/arena.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using Quillmere::Toolbox::Budget;
using Quillmere::XML::Arena;

namespace {

TEST(RequestScope, EveryWayBackIntoTheRequestRunsInsideItsScope)
{
    struct Entry {
        char const* name;
        // Enters `scope` one way and runs `inside` there.
        std::function<void(RequestScope& scope, std::function<void()> const& inside)> enter;
    };
    Entry const entries[] = {
        {"entered", [](RequestScope& scope, std::function<void()> const& inside) {
             RequestScope::Entered const entered(scope);
             inside();
         }},
        {"wrapped callback", [](RequestScope& scope, std::function<void()> const& inside) {
             auto callback = scope.wrap([&inside](int value) {
                 inside();
                 return value + 1;
             });
             EXPECT_EQ(callback(1), 2);
         }},
    };
    for (Entry const& entry : entries) {
        SCOPED_TRACE(entry.name);
        // Another request's, current around the entry.
        Budget outerBudget(Budget::Limits{});
        Arena outerArena;
        Budget::Scope const outerBudgetScope(&outerBudget);
        Arena::Scope const outerArenaScope(&outerArena);

        Budget::Limits limits;
        limits.values = 10;
        RequestScope scope(limits, Quillmere::Event::MainLoop::instance());
        int ran = 0;
        entry.enter(scope, [&] {
            ++ran;
            EXPECT_EQ(Budget::current(), &scope.budget());
            EXPECT_EQ(Arena::current(), &scope.arena());
            // Work inside charges this request.
            EXPECT_THROW(Budget::charge(Quillmere::Toolbox::Limit::values, 11), Budget::Exceeded);
        });
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(scope.budget().problem(), "Request budget: loaded JSON holds more than 10 values");
        EXPECT_FALSE(outerBudget.exceeded());
        EXPECT_EQ(Budget::current(), &outerBudget);
        EXPECT_EQ(Arena::current(), &outerArena);
    }
}

// The request goes (its owner deletes itself) inside a callback that was
// entered while the scope was current already: no arena is current once it
// has gone, and the outer entry still puts back what was before it.
TEST(RequestScope, ARequestThatGoesInsideANestedEntryLeavesNoArenaCurrent)
{
    ASSERT_EQ(Arena::current(), nullptr);
    auto scope = std::make_unique<RequestScope>(Budget::Limits{}, Quillmere::Event::MainLoop::instance());
    {
        RequestScope::Entered const entered(*scope);
        auto callback = scope->wrap([&scope] { scope.reset(); });
        callback();
        EXPECT_EQ(Arena::current(), nullptr);
        // Nor its budget, gone with it.
        EXPECT_EQ(Budget::current(), nullptr);
    }
    EXPECT_EQ(Arena::current(), nullptr);
    EXPECT_EQ(Budget::current(), nullptr);
}

#ifndef NDEBUG
// A scope is its loop's thread's: entered on another, a debug build stops,
// naming the place.
TEST(RequestScopeDeathTest, AnEntryOffItsLoopsThreadStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Quillmere::Event::ThreadLoop loop;
    RequestScope scope(Budget::Limits{}, &loop);
    { RequestScope::Entered const entered(scope); }
    // Claimed by a thread that has ended since: no other thread's.
    std::thread([&loop] { loop.claim(); }).join();
    EXPECT_DEATH(RequestScope::Entered const entered(scope),
                 "requestscope.cpp:[0-9]+: .*: called off its loop's thread");
    EXPECT_DEATH(scope.budget(), "requestscope.h:[0-9]+: .*: called off its loop's thread");
}
#endif

} // namespace
