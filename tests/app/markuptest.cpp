// Ordinary markup is built and hostile markup refused by what the parsers
// that read it really build and do, end to end: the real daemon against
// the local broker. A table of the kind old editors wrote (rows of cells
// whose font is never closed) is five levels deep to the HTML5 parser of a
// current html block and a level for every element of every row to
// libxml2, which reads html blocks before version 24 and every raw-HTML
// document; both build it, however many rows it has, and so does libxml2
// the deepest tree a request's nodes allow. A text that is cheap to parse
// for all its bytes (character references) is built, not refused for work
// it does not cost.

#include "filter/python.h"
#include "json/parsed.h"
#include "json/value.h"
#include "servicefixture.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AppTest::isMessage;
using AppTest::htmlBlock;
using AppTest::rawHtml;
using AppTest::ServiceTest;
using TestSupport::repeated;

namespace {

// A table of `rows` rows whose cells open a font they never close.
std::string legacyTable(size_t rows)
{
    return "<table>" + repeated("<tr><td><font face=Arial>x", rows) + "</table>";
}

// How often `needle` stands in the HTML part of each message (-1 for a
// reply without one).
std::vector<std::string> counts(std::vector<RabbitTest::Reply> const& replies, std::string const& needle)
{
    std::vector<std::string> messages;
    for (RabbitTest::Reply const& reply : replies) {
        if (!isMessage(reply)) {
            messages.emplace_back();
            continue;
        }
        Quillmere::JSON::Value const text = Quillmere::JSON::Value(Quillmere::JSON::Parsed(reply.body))["mime"];
        messages.emplace_back(text.c_str(), text.size());
    }
    return FilterTest::python(R"(
import email
from email import policy
def convert(data):
    if not data:
        return b'-1'
    m = email.message_from_bytes(data, policy=policy.default)
    return str(m.get_body(('html',)).get_content().count(')" + needle + R"(')).encode()
)",
                              messages);
}

} // namespace

TEST_F(ServiceTest, LegacyTablesAreBuiltByEveryParserThatReadsThem)
{
    struct Case {
        char const* id;
        std::string body;
        size_t rows;
    };
    // 340 rows are 1,021 levels to libxml2, 5,000 rows 15,001.
    std::vector<Case> const cases = {
        {"block", htmlBlock(legacyTable(340)), 340},
        {"block-20", htmlBlock(legacyTable(340), 20), 340},
        {"raw", rawHtml(legacyTable(340)), 340},
        {"long-block", htmlBlock(legacyTable(5000)), 5000},
        {"long-block-20", htmlBlock(legacyTable(5000), 20), 5000},
        {"long-raw", rawHtml(legacyTable(5000)), 5000},
    };
    auto const daemon = start(100, {"--request-timeout", "60"});
    std::vector<std::string> ids;
    for (Case const& test : cases) {
        send(test.body, test.id);
        ids.emplace_back(test.id);
    }
    ASSERT_TRUE(answered(ids, 120)) << daemon->errors();
    std::vector<RabbitTest::Reply> all;
    for (Case const& test : cases) {
        auto const answer = replies(test.id);
        ASSERT_EQ(answer.size(), 1u) << test.id;
        EXPECT_TRUE(isMessage(answer[0])) << test.id << ": " << answer[0].body.substr(0, 200);
        all.push_back(answer[0]);
    }
    // Every row arrives.
    std::vector<std::string> const found = counts(all, "face=");
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(found.at(i), std::to_string(cases[i].rows)) << cases[i].id;
}

// libxml2's trees nest as deep as their nodes let them: a request's budget
// of 250,000 nodes bounds them, and every walk over them (the copy of a
// block into the message, its styles, its writing) goes without a stack
// frame per level, in the daemon's 8 MiB of stack.
TEST_F(ServiceTest, TheDeepestTreesARequestMayBuildAreBuilt)
{
    size_t const depth = 245000;
    std::string const divs = repeated("<div>", depth) + "deepest";
    auto const daemon = start(100, {"--request-timeout", "60"});
    send(htmlBlock(divs, 20), "block-20");
    send(rawHtml(divs), "raw");
    // Deeper than a request's nodes let it be.
    send(htmlBlock(repeated("<div>", 251000) + "deepest", 20), "deeper");
    send(htmlBlock("<p>Offers <b>this week</b> only.</p>"), "next");
    ASSERT_TRUE(answered({"block-20", "raw", "deeper", "next"}, 120)) << daemon->errors();
    EXPECT_EQ(replies("deeper").at(0).body, "Request budget: HTML makes more than 250000 nodes");
    for (char const* id : {"block-20", "raw", "next"}) {
        auto const answer = replies(id);
        ASSERT_EQ(answer.size(), 1u) << id;
        EXPECT_TRUE(isMessage(answer[0])) << id << ": " << answer[0].body.substr(0, 200);
    }
    std::vector<std::string> const found = counts({replies("block-20").at(0), replies("raw").at(0)}, "<div");
    EXPECT_EQ(found.at(0), std::to_string(depth));
    EXPECT_EQ(found.at(1), std::to_string(depth));
}

// 15 MB of references in an html block: Gumbo reads them in well under a
// second, so the request's work budget lets them through.
TEST_F(ServiceTest, ReferencesAreChargedWhatTheyCost)
{
    std::string const references = repeated("&lt;&gt;&amp;\"", 1000000);
    auto const daemon = start(100, {"--request-timeout", "60"});
    send(htmlBlock(references), "references");
    ASSERT_TRUE(answered({"references"}, 120)) << daemon->errors();
    auto const answer = replies("references");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(isMessage(answer[0])) << answer[0].body.substr(0, 200);
    EXPECT_EQ(counts(answer, "&lt;&gt;&amp;").at(0), "1000000");
}
