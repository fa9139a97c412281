// Regular expressions in templates under the request's budget: matches
// whose work grows with the pattern or with the text end at the bound of
// one call (as a match the library finds too complex: regex_replace
// declines, =~ does not match) or at the request's budget (the run fails
// with the budget's text), where they once ran for minutes; a pattern past
// the length bound fails as one that does not compile; compiling counts
// against the budget too. Ordinary patterns give what they always gave.

#include "karvolin/boundedregex.h"
#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"
#include "karvolin/variantvalue.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;

namespace {

// The limits the service gives every request (app/operation.cpp), with a
// deadline far enough away that only the counted bounds decide.
Budget::Limits requestLimits()
{
    return Budget::Limits{.steps = 10000000,
                          .bytes = uint64_t(256) << 20,
                          .operations = 1000000,
                          .loads = 1000,
                          .values = 1000000,
                          .seconds = 3600};
}

// The output of `text` (syntax 2) run once with `data` under `budget`, or
// the run's failure.
std::string render(std::string const& text, Data const& data, Budget& budget)
{
    Budget::Scope scope(&budget);
    try {
        Template const compiled(Buffer(text, 2));
        return compiled.process(data, "raw");
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

std::string render(std::string const& text, Data const& data)
{
    Budget budget(requestLimits());
    return render(text, data, budget);
}

Data with(std::vector<std::pair<char const*, VariantValue>> const& values)
{
    Data data;
    for (auto const& [name, value] : values) data.assign(name, value);
    return data;
}

// A pattern whose comment makes it long: Boost's own bound on one search
// grows with the pattern's length squared.
std::string commented(size_t comment, char const* rest)
{
    return "(?#" + std::string(comment, 'x') + ")" + rest;
}

TEST(RegexBound, PatternLongerThanTheBoundFailsToCompile)
{
    // 20 KB: Boost would try 30 * 20,000^2 states before it gave up.
    std::string const pattern = commented(19988, "(a|a)*b");
    ASSERT_EQ(pattern.size(), 19999u);
    Data const data = with({{"t", VariantValue(std::string(30, 'a'))}, {"p", VariantValue(pattern)}});
    // regex_replace declines, as for any pattern that does not compile.
    EXPECT_EQ(render("<p>{$t|regex_replace:'" + pattern + "':'x'}</p>", data), "<p>" + std::string(30, 'a') + "</p>");
    // =~ fails the run, written in the template or taken from the data.
    EXPECT_EQ(render("<p>{if $t =~ '" + pattern + "'}m{/if}</p>", data), "RunTimeError: Invalid regular expression");
    EXPECT_EQ(render("<p>{if $t =~ $p}m{/if}</p>", data), "RunTimeError: Invalid regular expression");

    // One byte within the bound compiles.
    std::string const longest = commented(Karvolin::BoundedRegex::maximumPattern - 5, "a");
    ASSERT_EQ(longest.size(), Karvolin::BoundedRegex::maximumPattern);
    EXPECT_EQ(render("{if $t =~ '" + longest + "'}m{/if}", data), "m");
    EXPECT_EQ(render("{if $t =~ '" + longest + "b'}m{/if}", data), "RunTimeError: Invalid regular expression");
}

TEST(RegexBound, WorkThatGrowsWithThePatternEndsAtTheBoundOfOneCall)
{
    // Within the length bound, Boost's own limit would still let the first
    // try 1,000 * 4,008^2 states (minutes); the second tries few states, but
    // each recursion copies 1,500 groups in and out (a minute and a half).
    // Each call stops after its own bound.
    std::string groups;
    for (int i = 0; i < 1500; ++i) groups += "()";
    struct Case {
        std::string pattern;
        size_t text;
    };
    for (Case const& test : {Case{commented(4000, "(?:a|a)*b"), 1000}, Case{"(a)" + groups + "(?:(?1)|(?1))*b", 30}}) {
        ASSERT_LE(test.pattern.size(), Karvolin::BoundedRegex::maximumPattern);
        std::string const text(test.text, 'a');
        Data const data = with({{"t", VariantValue(text)}, {"p", VariantValue(test.pattern)}});
        Budget budget(requestLimits());
        EXPECT_EQ(render("{$t|regex_replace:'" + test.pattern + "':'x'}", data, budget), text);
        EXPECT_EQ(render("{if $t =~ $p}m{else}n{/if}", data, budget), "n");
        EXPECT_FALSE(budget.exceeded()) << budget.problem();
    }
}

TEST(RegexBound, WorkThatGrowsWithTheTextEndsAtTheBoundOfOneCall)
{
    // At each of 1,000,000 positions the possessive repeat runs to the end
    // of the text and gives nothing back: Boost counts one state for each
    // run and never reaches its limit (minutes).
    std::string const text(1000000, 'a');
    Data const data = with({{"t", VariantValue(text)}});
    Budget budget(requestLimits());
    EXPECT_EQ(render("{$t|regex_replace:'.a*+Y':'x'}", data, budget), text);
    EXPECT_EQ(render("{if $t =~ '.a*+Y'}m{else}n{/if}", data, budget), "n");
    EXPECT_FALSE(budget.exceeded()) << budget.problem();
}

TEST(RegexBound, CallsAddUpToTheRequestsBudget)
{
    // Each call stops at its own bound of 1,000,000 steps; a request of
    // 3,000,000 steps passes its budget in the third.
    std::string const pattern = commented(4000, "(?:a|a)*b");
    VariantValue::Vector list(20, VariantValue(1L));
    Data const data = with({{"t", VariantValue(std::string(1000, 'a'))}, {"list", VariantValue(list)}});
    std::string const failure = "RunTimeError: Request budget: more than 3000000 template steps";
    for (std::string const& text : {"{foreach $list as $x}{if $t =~ '" + pattern + "'}m{/if}{/foreach}",
                                    "{foreach $list as $x}{$t|regex_replace:'" + pattern + "':'x'|strlen}{/foreach}"}) {
        Budget::Limits limits = requestLimits();
        limits.steps = 3000000;
        Budget budget(limits);
        EXPECT_EQ(render(text, data, budget), failure);
    }
}

TEST(RegexBound, BudgetThatRunsOutInsideOneCallEndsTheRun)
{
    Data const data = with({{"t", VariantValue(std::string(1000000, 'a'))}});
    // The last: nothing follows the modifier that declined.
    for (char const* text : {"{if $t =~ '.a*+Y'}m{/if}", "{$t|regex_replace:'.a*+Y':'x'|strlen}",
                             "{$t|regex_replace:'.a*+Y':'x'}", "{$x = $t|regex_replace:'.a*+Y':'x'}"}) {
        Budget budget(Budget::Limits{.steps = 100000});
        EXPECT_EQ(render(text, data, budget), "RunTimeError: Request budget: more than 100000 template steps") << text;
        EXPECT_EQ(budget.problem(), "Request budget: more than 100000 template steps") << text;
    }
}

TEST(RegexBound, CompilingCountsAgainstTheBudget)
{
    // Patterns that Boost compiles in time that grows with their length
    // squared, a different one for every item.
    VariantValue::Vector patterns;
    for (int i = 0; i < 20; ++i) {
        std::string pattern;
        while (pattern.size() < 4000) pattern += "a?";
        patterns.emplace_back(pattern + std::to_string(i));
    }
    Data const data = with({{"t", VariantValue("a")}, {"list", VariantValue(patterns)}});
    // Each charges 1 + n + n^2 / 16 steps: the third passes 3,000,000.
    Budget budget(Budget::Limits{.steps = 3000000});
    EXPECT_EQ(render("{foreach $list as $p}{if $t =~ $p}m{/if}{/foreach}", data, budget),
              "RunTimeError: Request budget: more than 3000000 template steps");
}

// Each level a recursion enters makes Boost walk back over the levels
// below it: over 100,000 `a` these patterns cost seconds before Boost runs
// out of its backtracking stack, while they try a few states and move over
// one character a level.
char const* const recursive[] = {"a(?R)?b", "(a(?1)?b)", "a(?:(?R)|c)?b"};

// Boost's refusal of a match that is too complex.
char const* const tooComplex = "The complexity of matching the regular expression exceeded predefined bounds.";

TEST(RegexBound, DeepRecursionEndsAtTheBoundOfOneCall)
{
    std::string const text(100000, 'a');
    for (char const* pattern : recursive) {
        Karvolin::BoundedRegex const regex(pattern);
        for (bool const replacing : {true, false}) {
            // The call stops as too complex once it has done the work of
            // one call, before Boost runs out of its backtracking stack
            // (a refusal too, but only after seconds), and within twice
            // that bound.
            Budget budget(Budget::Limits{.steps = 2 * Karvolin::BoundedRegex::maximumSteps});
            Budget::Scope const scope(&budget);
            try {
                if (replacing) regex.replace(text, "x", text.size());
                else regex.search(text);
                ADD_FAILURE() << pattern << " ended without a refusal";
            } catch (std::runtime_error const& error) {
                EXPECT_TRUE(std::string_view(error.what()).starts_with(tooComplex)) << pattern << ": " << error.what();
            }
            EXPECT_FALSE(budget.exceeded()) << pattern << ": " << budget.problem();
        }
    }
}

TEST(RegexBound, RecursionWithinTheBoundKeepsItsResults)
{
    // Nested 2,000 deep: the walks back over the levels cost up to half
    // the bound of one call, many times what the states and positions do.
    std::string const as(2000, 'a');
    std::string const bs(2000, 'b');
    struct Case {
        char const* pattern;
        std::string text;
        std::string replaced;
        bool whole;
    };
    std::vector<Case> const cases = {
        {recursive[0], as + bs, "x", true},
        {recursive[1], as + bs, "x", true},
        {recursive[2], as + "c" + bs, "x", true},
        {recursive[2], as + bs, "x", true},
        // One b short: the leftmost match starts at the second a.
        {recursive[0], as + bs.substr(1), "ax", false},
        {recursive[1], "c" + as + bs + "c", "cxc", false},
    };
    // Each call under a budget of the bound of one call, which it never
    // needs to pass (Budget::Exceeded would end the test).
    auto const withinTheBound = [](auto const& call) {
        Budget budget(Budget::Limits{.steps = Karvolin::BoundedRegex::maximumSteps});
        Budget::Scope const scope(&budget);
        return call();
    };
    for (Case const& row : cases) {
        Karvolin::BoundedRegex const regex(row.pattern);
        EXPECT_EQ(withinTheBound([&] { return regex.replace(row.text, "x", row.text.size()); }), row.replaced)
            << row.pattern;
        EXPECT_TRUE(withinTheBound([&] { return regex.search(row.text); })) << row.pattern;
        EXPECT_EQ(withinTheBound([&] { return regex.match(row.text); }), row.whole) << row.pattern;
    }
}

// The steps that `call` charges, under a budget of ten calls' bound.
template <class Call>
uint64_t stepsOf(Call const& call)
{
    uint64_t constexpr limit = 10 * Karvolin::BoundedRegex::maximumSteps;
    Budget budget(Budget::Limits{.steps = limit});
    Budget::Scope const scope(&budget);
    call();
    return limit - budget.left(Quillmere::Toolbox::Limit::steps);
}

TEST(RegexBound, LazyRecursionChargesTheLinksItWalksFarApart)
{
    // A whole match without its groups makes Boost's repeats lazy: a
    // recursion then leaves the links of its chain hundreds of bytes
    // apart, where a greedy one keeps them side by side, and walking them
    // takes three to five times as long per link once the chain is deep.
    // The same depth (half again the links) costs the lazy chain more than
    // twice the steps of the greedy one, whichever way it was made lazy;
    // the greedy chain costs what it always cost (one step for every 32
    // links).
    std::string const text(2000, 'a');
    std::vector<std::string> groups;
    Karvolin::BoundedRegex const greedy("(?:a(?R)?)");
    Karvolin::BoundedRegex const lazy("(?:a(?R)?\?)");
    bool whole = false;
    uint64_t const compact = stepsOf([&] { whole = greedy.match(text, groups); });
    EXPECT_TRUE(whole);
    for (auto const& call : std::vector<std::function<bool()>>{[&] { return greedy.match(text); },
                                                               [&] { return lazy.match(text, groups); }}) {
        uint64_t const spread = stepsOf([&] { whole = call(); });
        EXPECT_TRUE(whole);
        EXPECT_GT(spread, 2 * compact) << spread << " against " << compact;
    }
    // 2,000 levels walk some 2000^2 links: some 125,000 steps at one for
    // every 32.
    EXPECT_GT(compact, 100000u);
    EXPECT_LT(compact, 200000u);
}

TEST(RegexBound, DeepRecursionInALoopRunsOutTheRequestsBudget)
{
    // Twenty calls that each stop at the bound of one call: the request's
    // steps run out about halfway.
    VariantValue::Vector numbers;
    for (long i = 0; i < 20; ++i) numbers.emplace_back(i);
    Data const data = with({{"t", VariantValue(std::string(100000, 'a'))}, {"k", VariantValue(numbers)}});
    Budget budget(requestLimits());
    EXPECT_EQ(render("<p>{foreach $k as $i}{$t|regex_replace:'a(?R)?b':'x'|strlen}{/foreach}</p>", data, budget),
              "RunTimeError: Request budget: more than 10000000 template steps");
}

// What a pattern gives with regex_replace (pattern and format written in
// the template) and with =~ (the pattern written in the template and taken
// from the data); the expectations follow Boost's Perl syntax and format
// rules: `.` takes a line feed, ^ and $ hold at every line, bytes are
// characters (UTF-8 letters are two or more of them), case-insensitivity
// folds ASCII letters only.
struct Ordinary {
    char const* pattern;
    char const* format;
    char const* text;
    char const* replaced;
    bool found;
};

TEST(RegexBound, OrdinaryPatternsKeepTheirResults)
{
    std::vector<Ordinary> const cases = {
        {R"((\w+)@(\w+)\.com)", "$2 at $1", "mail ada@example.com now", "mail example at ada now", true},
        {"cat|dog", "pet", "cat and dog and bird", "pet and pet and bird", true},
        {"[aeiou]", "", "education", "dctn", true},
        {R"(^\s+|\s+$)", "", "  padded text  ", "padded text", true},
        {R"((\w)\1)", "<$1$1>", "bookkeeper", "b<oo><kk><ee>per", true},
        {R"((\d+)-(\d+))", R"(\2-\1)", "call 555-1234", "call 1234-555", true},
        {"(?i)hello", "Hi", "HELLO hello HeLLo", "Hi Hi Hi", true},
        {"hello", "Hi", "HELLO", "HELLO", false},
        {"é+", "e", "cafééé crème", "cafeee crème", true},
        {"(?i)ÄBC", "x", "äbc", "äbc", false},
        {R"([^\x00-\x7F]+)", "?", "naïve café", "na?ve caf?", true},
        {R"((?<year>\d{4})-(?<month>\d{2}))", "$+{month}/$+{year}", "on 2024-05", "on 05/2024", true},
        {R"(\bcat\b)", "dog", "cat concat cat.", "dog concat dog.", true},
        {"(a)|b", "[$1]", "ab", "[a][]", true},
        {R"(\d+)", "$$&", "a1", "a$&", true},
        {R"((\w+))", R"(\u$1)", "hello world", "Hello World", true},
        {"a.c", "X", "a\nc abc", "X X", true},
        {"^b", "X", "a\nb", "a\nX", true},
        {"x*", "-", "abc", "-a-b-c-", true},
        {R"(\Qa.b\E)", "X", "a.b axb", "X axb", true},
        {"[[:upper:]]+", "_", "ABC def GHi", "_ def _i", true},
        {R"((?=\d{3}))", "#", "12345", "#1#2#345", true},
        {"(?<!a)b", "X", "ab cb b", "ab cX X", true},
        {"colou?r", "color", "colour and color", "color and color", true},
        {"^$", "X", "", "X", true},
        {"z", "y", "abc", "abc", false},
    };
    for (Ordinary const& row : cases) {
        Data const data = with({{"text", VariantValue(row.text)}, {"pattern", VariantValue(row.pattern)}});
        std::string const literal = std::string("'") + row.pattern + "'";
        EXPECT_EQ(render("{$text|regex_replace:" + literal + ":'" + row.format + "'}", data), row.replaced)
            << row.pattern;
        char const* const found = row.found ? "1" : "0";
        EXPECT_EQ(render("{if $text =~ " + literal + "}1{else}0{/if}", data), found) << row.pattern;
        EXPECT_EQ(render("{if $text =~ $pattern}1{else}0{/if}", data), found) << row.pattern;
    }
}

TEST(RegexBound, PatternsThatDoNotCompileFailAsBefore)
{
    for (char const* pattern : {"(", "[", "a{2,1}", "*a", "(?<n>x"}) {
        Data const data = with({{"text", VariantValue("abc")}, {"pattern", VariantValue(pattern)}});
        EXPECT_EQ(render(std::string("{$text|regex_replace:'") + pattern + "':'x'}", data), "abc") << pattern;
        EXPECT_EQ(render(std::string("{if $text =~ '") + pattern + "'}1{/if}", data),
                  "RunTimeError: Invalid regular expression")
            << pattern;
        EXPECT_EQ(render("{if $text =~ $pattern}1{/if}", data), "RunTimeError: Invalid regular expression")
            << pattern;
    }
}

} // namespace
