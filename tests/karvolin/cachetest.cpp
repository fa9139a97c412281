// The cache of compiled templates: a kept template renders as a fresh
// compile of its text does, for any data; texts that fail to compile fail
// again the same way and are never kept; the syntax version is part of the
// key; what is kept stays within the bound, least recently used first; a
// kept template costs the request's budget nothing; and threads share the
// cache while it evicts.

#include "support/templatedata.h"
#include "karvolin/templatecases.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/buffer.h"
#include "karvolin/cache.h"
#include "karvolin/data.h"
#include "karvolin/template.h"
#include "toolbox/budget.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Cache;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;

// The output of one run, or the text of its failure.
std::string outcome(Template const& compiled, Data const& data)
{
    try {
        return compiled.process(data, compiled.encoding());
    } catch (std::exception const& error) {
        return std::string("failed: ") + error.what();
    }
}

// The text of the failure to compile, or "compiled".
template <class Make>
std::string compileFailure(Make&& make)
{
    try {
        make();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "compiled";
}

// Data unlike the sample: other values under the same names, and names
// that the sample does not have.
Data otherData()
{
    Data data;
    data.assign("name", VariantValue("Bob"));
    data.assign("count", VariantValue(-3L));
    data.assign("price", VariantValue(0.25));
    data.assign("flag", VariantValue(false));
    data.assign("list", VariantValue(VariantValue::Vector{"z"}));
    data.assign("text", VariantValue("lazy dog"));
    data.assign("zero", VariantValue(2L));
    return data;
}

TEST(TemplateCache, KeptTemplatesRenderAsFreshCompiles)
{
    Data const sample = Glimmerant::Testing::sample();
    Data const other = otherData();
    Data const none;
    for (std::int64_t version : {1, 2}) {
        Cache cache;
        for (auto const& test : Glimmerant::Testing::cases) {
            SCOPED_TRACE(std::to_string(version) + " " + test.text);
            std::shared_ptr<Template const> const first = cache.get(test.text, version);
            std::shared_ptr<Template const> const kept = cache.get(test.text, version);
            // The same compiled template serves both.
            EXPECT_EQ(first.get(), kept.get());
            EXPECT_EQ(outcome(*kept, sample), test.expected);
            Template const fresh(Buffer(test.text, version));
            EXPECT_EQ(outcome(*kept, other), outcome(fresh, other));
            EXPECT_EQ(outcome(*kept, none), outcome(fresh, none));
            // Runs leave nothing behind: the first data again gives the first
            // output again.
            EXPECT_EQ(outcome(*kept, sample), test.expected);
            EXPECT_EQ(kept->encoding(), fresh.encoding());
            EXPECT_EQ(kept->personalized(), fresh.personalized());
        }
        Cache::Statistics const figures = cache.statistics();
        EXPECT_EQ(figures.hits, figures.misses);
        EXPECT_EQ(figures.entries, figures.misses);
        EXPECT_EQ(figures.evictions, 0u);
    }

    // A run that fails fails each time, and the template then runs again.
    Cache cache;
    Data zero;
    zero.assign("d", VariantValue(0L));
    Data two;
    two.assign("d", VariantValue(2L));
    for (int i = 0; i < 2; ++i) {
        auto const kept = cache.get("<{10 / $d}>", 2);
        EXPECT_EQ(outcome(*kept, zero), "failed: RunTimeError: Division by zero");
        EXPECT_EQ(outcome(*kept, two), "<5>");
    }
}

TEST(TemplateCache, FailedCompilesAreNotKept)
{
    struct Case {
        char const* text;
        std::int64_t version;
        char const* error;
    };
    // More operations than one template may hold.
    std::string tooMany = "{$a";
    for (int i = 0; i < 50000; ++i) tooMany += "|upper";
    tooMany += "}";
    Case const cases[] = {
        {"a {if}", 2, "Compile error at line 1: Unknown token"},
        {"{if $a}\nx", 2, "Compile error at line 2: Parse failure"},
        {"{$text =~ 'x'}", 1, "Compile error at line 1: Unknown token"},
        {"{$a +}", 2, "Compile error at line 1: Syntax error"},
        {tooMany.c_str(), 2, "Compile error at line 1: Too many operations"},
    };
    Cache cache;
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(compileFailure([&] { cache.get(test.text, test.version); }), test.error);
        }
        EXPECT_EQ(compileFailure([&] { Template const fresh(Buffer(test.text, test.version)); }), test.error);
    }
    Cache::Statistics const figures = cache.statistics();
    EXPECT_EQ(figures.entries, 0u);
    EXPECT_EQ(figures.misses, 3 * std::size(cases));
    EXPECT_EQ(figures.hits, 0u);

    // A template refused by the request's budget is not kept either: with
    // room in the budget it compiles, and only then is kept.
    std::string const text = "{$a}{$b}";
    {
        Budget budget(Budget::Limits{.operations = 1});
        Budget::Scope scope(&budget);
        EXPECT_EQ(compileFailure([&] { cache.get(text, 2); }),
                  "Request budget: more than 1 template operations compiled");
    }
    EXPECT_EQ(cache.statistics().entries, 0u);
    EXPECT_EQ(compileFailure([&] { cache.get(text, 2); }), "compiled");
    EXPECT_EQ(cache.statistics().entries, 1u);
}

TEST(TemplateCache, SyntaxVersionIsPartOfTheKey)
{
    Cache cache;
    Data data;
    data.assign("name", VariantValue("Ann"));
    // Version 1 has no "=~": the version 2 template must not serve it.
    std::string const regex = "{if $name =~ 'n'}match{/if}";
    EXPECT_EQ(outcome(*cache.get(regex, 2), data), "match");
    EXPECT_EQ(compileFailure([&] { cache.get(regex, 1); }), "Compile error at line 1: Syntax error");
    // "{ " opens literal text up to the next "}" in version 1 only.
    std::string const blank = "{ {$name}}";
    EXPECT_EQ(outcome(*cache.get(blank, 1), data), "{ {$name}}");
    EXPECT_EQ(outcome(*cache.get(blank, 2), data), "{ Ann}");
    EXPECT_EQ(outcome(*cache.get(blank, 1), data), "{ {$name}}");
    // Every version but 1 reads as version 2, and shares its entry.
    uint64_t const hits = cache.statistics().hits;
    EXPECT_EQ(outcome(*cache.get(regex, 0), data), "match");
    EXPECT_EQ(outcome(*cache.get(regex, 3), data), "match");
    EXPECT_EQ(cache.statistics().hits, hits + 2);
}

TEST(TemplateCache, StaysWithinItsBound)
{
    size_t const capacity = 256 * 1024;
    Cache cache(capacity);
    auto text = [](int number) { return "{$name} number " + std::to_string(number); };
    cache.get(text(0), 2);
    cache.get(text(1), 2);
    // Fill the cache with texts 2, 3, ... while text 0 stays in use; text 1,
    // used least recently, is the first to go.
    int number = 2;
    while (cache.statistics().evictions == 0) {
        ASSERT_LT(number, 100000) << "nothing evicted";
        cache.get(text(number++), 2);
        cache.get(text(0), 2);
        EXPECT_LE(cache.statistics().bytes, capacity);
    }
    Cache::Statistics figures = cache.statistics();
    EXPECT_EQ(figures.evictions, 1u);
    EXPECT_LT(figures.entries, static_cast<size_t>(number));
    EXPECT_GT(figures.bytes, capacity / 2);

    cache.get(text(0), 2);
    EXPECT_EQ(cache.statistics().hits, figures.hits + 1);
    // Text 1 is compiled again, and the newest texts are still kept.
    cache.get(text(1), 2);
    EXPECT_EQ(cache.statistics().misses, figures.misses + 1);
    cache.get(text(number - 1), 2);
    EXPECT_EQ(cache.statistics().hits, figures.hits + 2);

    // Many more texts still fit in the bound.
    for (int i = 0; i < 3 * number; ++i) cache.get(text(100000 + i), 2);
    figures = cache.statistics();
    EXPECT_LE(figures.bytes, capacity);
    EXPECT_GT(figures.evictions, static_cast<uint64_t>(number));

    // A template that would take more than an eighth of the bound is
    // compiled each time and not kept.
    std::string const large = "{$name}" + std::string(capacity / 8, 'x');
    Data data;
    data.assign("name", VariantValue("N"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome(*cache.get(large, 2), data), "N" + std::string(capacity / 8, 'x'));
    EXPECT_EQ(cache.statistics().misses, figures.misses + 2);
    EXPECT_EQ(cache.statistics().entries, figures.entries);

    // Clearing drops every entry; templates handed out live on.
    auto const held = cache.get(text(0), 2);
    cache.clear();
    EXPECT_EQ(cache.statistics().entries, 0u);
    EXPECT_EQ(cache.statistics().bytes, 0u);
    EXPECT_EQ(outcome(*held, data), "N number 0");
}

TEST(TemplateCache, KeptTemplatesChargeNothing)
{
    Cache cache;
    std::string const text = "{$a}{$b}{$c}";
    cache.get(text, 2);
    // A budget that has no room for any further compile.
    Budget budget(Budget::Limits{.operations = 1});
    Budget::Scope scope(&budget);
    Budget::charge(Quillmere::Toolbox::Limit::operations, 1);
    Data data;
    data.assign("b", VariantValue("B"));
    EXPECT_EQ(outcome(*cache.get(text, 2), data), "B");
    EXPECT_FALSE(budget.exceeded());
    // A text not kept yet is compiled, and charged.
    EXPECT_EQ(compileFailure([&] { cache.get("{$a}{$b}", 2); }),
              "Request budget: more than 1 template operations compiled");
}

TEST(TemplateCache, SharedBetweenThreadsWhileEvicting)
{
    // Small enough that the threads keep evicting what others still run.
    Cache cache(64 * 1024);
    int const texts = 40;
    auto text = [](int number) { return "{$name}:" + std::to_string(number) + "{if $count > 5}!{/if}"; };
    Data const data = Glimmerant::Testing::sample();
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                int const number = static_cast<int>((t * 7 + static_cast<size_t>(i) * 13) % texts);
                std::string const rendered = outcome(*cache.get(text(number), 2), data);
                std::string const expected = "Ada <&>:" + std::to_string(number) + "!";
                if (rendered != expected && failures[t].empty()) failures[t] = rendered + " for " + expected;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::string const& failure : failures) EXPECT_EQ(failure, "");
    Cache::Statistics const figures = cache.statistics();
    EXPECT_EQ(figures.hits + figures.misses, 4u * 150u);
    EXPECT_GT(figures.evictions, 0u);
    EXPECT_LE(figures.bytes, cache.capacity());
}

} // namespace
