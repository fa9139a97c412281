// What imports and feeds bring into a request keeps the bounds of a
// request's body: imported JSON is measured before it is parsed and charged
// to the request's budget; a feed is measured before it is parsed, and its
// items and their descriptions before any is cleaned. Texts far beyond the
// bounds are refused at once.

#include "htmlcreation.h"
#include "localserver.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/feedblock.h"
#include "responsive/blocks/loadinggenerator.h"
#include "responsive/document.h"
#include "responsive/outputflags.h"
#include "responsive/restrictions.h"
#include "support.h"
#include "toolbox/budget.h"

#include "support/repeated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Container;
using Quillmere::Responsive::FeedBlock;
using Quillmere::Responsive::LoadingGenerator;
using Quillmere::Responsive::Restrictions;
using Quillmere::Toolbox::Budget;
using ResponsiveTest::block;
using ResponsiveTest::outerrow;
using ResponsiveTest::TestResources;

using TestSupport::repeated;

namespace {

// An object whose member "a" is an array of `count` zeros (values: the
// object, the array and the zeros); cheap to make at any size.
std::string zeros(size_t count)
{
    std::string list = "0,";
    list.reserve(2 * count);
    while (list.size() < 2 * count) list.append(list, 0, std::min(list.size(), 2 * count - list.size()));
    list.back() = ']';
    return R"({"a":[)" + list + "}";
}

// An object of `count` members named by their number.
std::string members(size_t count)
{
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    return text + "}";
}

std::string const importUrl = "http://b.example/blocks.json";
std::string const feedUrl = "http://feeds.example/news.rss";

// The problems a conversion collects from an import of `text`.
std::vector<std::string> importProblems(std::string const& text)
{
    TestResources resources;
    resources.serve(importUrl, text, "application/json");
    block(R"({"type":"import","url":")" + importUrl + "\"}")->prepare(&resources, 0);
    return resources.problems;
}

// An RSS 2.0 feed around `items`.
std::string rss(std::string const& items)
{
    return R"(<?xml version="1.0"?><rss version="2.0"><channel><title>T</title>)" + items + "</channel></rss>";
}

std::string item(std::string const& description)
{
    return "<item><title>t</title><link>http://n.example/</link><description><![CDATA[" + description +
           "]]></description></item>";
}

// The generator of a feed block (showing `blocks`) over `feed`, and the
// problems its load raised.
std::shared_ptr<LoadingGenerator const> feedOf(std::string const& feed, std::vector<std::string>& problems,
                                               std::string const& blocks = R"(["heading","html"])")
{
    TestResources resources;
    resources.serve(feedUrl, feed, "application/rss+xml");
    auto const generator = block(R"({"type":"feed","url":")" + feedUrl + R"(","blocks":)" + blocks + "}")
                               ->prepare(&resources, 0);
    problems = resources.problems;
    return std::dynamic_pointer_cast<LoadingGenerator const>(generator);
}

} // namespace

TEST(LoadBound, ImportedJsonKeepsTheRequestBound)
{
    // Each text is refused after one pass over its bytes; the largest are
    // tens of MB, refused in well under a second.
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
    std::string const values = "Import: JSON text holds more than 1000000 values";
    std::string const comparisons =
        "Import: JSON text holds objects of too many members: more than 200000000 member comparisons";
    // 20,001 members: 20,001 * 20,000 / 2 = 200,010,000 comparisons.
    std::vector<Case> const cases = {
        {"a million and one values", zeros(999999), values},
        {"sixteen million numbers", zeros(16000000), values},
        {"an object of 20,001 members", members(20001), comparisons},
        {"an object of 200,000 members", members(200000), comparisons},
    };
    for (Case const& test : cases) {
        ASSERT_EQ(importProblems(test.text), std::vector<std::string>{test.problem}) << test.label;
    }
}

TEST(LoadBound, ImportedValuesChargeTheRequestBudget)
{
    // The array, the object and its two strings: four values an import.
    std::string const blocks = R"([{"type":"text","content":"imported"}])";
    std::string const three = R"({"type":"container","blocks":[)" + repeated(R"({"type":"import","url":")" + importUrl +
                                                                         R"("},)",
                                                                         2) +
                              R"({"type":"import","url":")" + importUrl + R"("}]})";
    struct Case {
        char const* label;
        uint64_t limit; // 0: no budget installed
        std::vector<std::string> problems;
        size_t shown;
    };
    std::vector<Case> const cases = {
        {"no budget", 0, {}, 3},
        {"room for all three", 12, {}, 3},
        {"room for two", 11, {"Request budget: loaded JSON holds more than 11 values"}, 2},
    };
    for (Case const& test : cases) {
        Budget budget(Budget::Limits{.values = test.limit});
        TestResources resources;
        resources.serve(importUrl, blocks, "application/json");
        std::shared_ptr<Quillmere::Responsive::Generator const> generator;
        {
            Budget::Scope const scope(test.limit != 0 ? &budget : nullptr);
            generator = block(three)->prepare(&resources, 0);
        }
        EXPECT_EQ(resources.problems, test.problems) << test.label;
        // Written outside the budget: once exceeded, it fails all later work.
        std::string const written = outerrow(*generator);
        size_t shown = 0;
        for (size_t at = written.find("imported"); at != std::string::npos; at = written.find("imported", at + 1)) {
            ++shown;
        }
        EXPECT_EQ(shown, test.shown) << test.label;
        EXPECT_EQ(budget.exceeded(), !test.problems.empty()) << test.label;
    }
}

TEST(LoadBound, ABudgetProblemEndsTheConversion)
{
    // Two imports over real HTTP, with room for one: the budget's problem
    // is the conversion's, and with force the conversion goes on without
    // the second import's blocks.
    ResponsiveTest::LocalServer server;
    server.serve("/a.json", R"([{"type":"text","content":"alpha import"}])", "application/json");
    server.serve("/b.json", R"([{"type":"text","content":"beta import"}])", "application/json");
    std::string const document = R"({"subject":"Hello {$name}","text":"Hi {$name}",
        "from":{"name":"Sender","address":"sender@example.org"},"to":["{$email}"],
        "content":{"blocks":[{"type":"import","url":")" +
                                 server.url("/a.json") + R"("},{"type":"import","url":")" + server.url("/b.json") +
                                 R"("}]}})";
    auto const read = ResponsiveTest::read(document, R"({"name":"Ann","email":"ann@example.net"})");
    std::string const problem = "Request budget: loaded JSON holds more than 6 values";
    {
        Budget budget(Budget::Limits{.values = 6});
        Budget::Scope const scope(&budget);
        try {
            read.html(Restrictions(), 0);
            ADD_FAILURE() << "no problem";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()), problem);
        }
        EXPECT_EQ(budget.problem(), problem);
    }
    // With force the conversion answers; the budget fails whatever the
    // request would still do, and never both imports are shown.
    Budget budget(Budget::Limits{.values = 6});
    Budget::Scope const scope(&budget);
    std::string const html = read.html(Restrictions(), Quillmere::Responsive::OutputFlags::lenient);
    bool const first = html.find("alpha import") != std::string::npos;
    bool const second = html.find("beta import") != std::string::npos;
    EXPECT_FALSE(first && second) << html;
    EXPECT_EQ(budget.problem(), problem);
}

TEST(LoadBound, FeedsBeyondTheirBounds)
{
    struct Case {
        char const* label;
        std::string feed;
        std::string problem;
    };
    std::string const in = " in " + feedUrl;
    std::string const deep = "Feed: a description nested too deeply: more than 1000 levels" + in;
    std::vector<Case> const cases = {
        {"1,001 items", rss(repeated("<item><title>t</title></item>", 1001)), "Feed: more than 1000 items" + in},
        {"a description of 1,000,001 bytes", rss(item(std::string(1000001, 'x'))),
         "Feed: a description of more than 1000000 bytes" + in},
        {"a description nested 1,001 deep", rss(item("<p>a</p>") + item(repeated("<div>", 1001) + "x")), deep},
        {"a description of 39,000 nested divisions with scripts",
         rss(item(repeated("<div><script>x()</script>", 39000))), deep},
        {"markup of the feed beyond the reader's bounds", rss(repeated("<a/>", 200000)),
         "Feed: more than 200000 XML nodes" + in},
        {"an element of 100,000 attributes", rss("<item" + repeated(" a=\"\"", 100000) + "/>"),
         "Feed: an element of more than 256 attributes" + in},
        {"a feed of more than 16,000,000 bytes", rss(item(std::string(16000000, 'x'))),
         "Feed: more than 16000000 bytes" + in},
        {"10,000 items", rss(repeated("<item/>", 10000)), "Feed: more than 1000 items" + in},
    };
    for (Case const& test : cases) {
        std::vector<std::string> problems;
        auto const generator = feedOf(test.feed, problems);
        ASSERT_EQ(problems, std::vector<std::string>{test.problem}) << test.label;
        EXPECT_EQ(generator->container(), nullptr) << test.label;
        EXPECT_EQ(outerrow(*generator), "") << test.label;
    }

    // The address in a problem has no user information.
    TestResources resources;
    std::string const secret = "http://user:secret@feeds.example/news.rss";
    resources.serve(secret, rss(repeated("<item/>", 1001)), "application/rss+xml");
    block(R"({"type":"feed","url":")" + secret + "\"}")->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{"Feed: more than 1000 items" + in});
}

TEST(LoadBound, FeedsAtTheirBounds)
{
    std::vector<std::string> problems;
    // A thousand items.
    auto const many = feedOf(rss(repeated("<item><title>t</title></item>", 1000)), problems, R"(["heading"])");
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_NE(many->container(), nullptr);
    EXPECT_EQ(many->container()->children().size(), 1999u);

    // A description 1000 levels deep is cleaned and shown.
    std::string const deep = repeated("<div>", 999) + "<b onclick=\"x()\">deep</b>";
    auto const shown = feedOf(rss(item(deep)), problems, R"(["html"])");
    EXPECT_EQ(problems, std::vector<std::string>{});
    std::string const written = outerrow(*shown);
    EXPECT_NE(written.find("<b>deep</b>"), std::string::npos);
    EXPECT_EQ(written.find("onclick"), std::string::npos);
}
