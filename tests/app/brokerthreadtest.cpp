// No body holds the thread that speaks to the broker: what is read there
// for a request costs time in proportion to its body, under one budget of
// work for the whole body, so that heartbeats, deliveries and answers keep
// coming whatever a body holds. A hostile request comes first, its build
// waiting for a picture from the tests' HTTP server; a small request sent
// behind it is answered while that picture is still held, so its answer
// cannot have waited for the hostile one; the hostile one is answered once
// when the picture comes, and the daemon keeps its connection throughout.
// The hostile bodies: 200,000 distinct variables assigned (a reading that
// looks each name up from the start of a list costs the square of their
// number), 30 texts of markup whose reading each take a whole budget of
// work, and 32 MB of markup in a data value that a template writes.

#include "servicefixture.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AppTest::ServiceTest;
using TestSupport::repeated;

namespace {

// A request of a document (version 28) whose first block is a picture at
// `picture`, then `blocks`, with `members` of its own (each followed by a
// comma) and `data`.
std::string request(std::string const& picture, std::string const& blocks,
                    std::string const& data = R"({"name":"Ann"})", std::string const& members = "")
{
    return R"({"mime":{"version":28,"subject":"Hostile","to":["ann@example.net"],)" + members +
           R"("content":{"blocks":[{"type":"image","src":)" + AppTest::quoted(picture) + "}" + blocks +
           R"(]}},"data":)" + data + "}";
}

// 200,000 strings of the document, each a template that assigns a variable
// of its own name (5.2 MB).
std::string distinctAliases(std::string const& picture)
{
    std::string strings;
    for (int i = 0; i < 200000; ++i) {
        strings += (i == 0 ? "\"" : ",\"") + std::string("{assign 1 to $a") + std::to_string(1000000 + i) + "}\"";
    }
    return request(picture, "", R"({"name":"Ann"})", R"("pad":[)" + strings + "],");
}

// 30 html blocks of 4,000 distinct formatting elements and 250,000 end
// tags that close nothing (31 MB).
std::string formattingEndTags(std::string const& picture)
{
    std::string content;
    for (int i = 0; i < 4000; ++i) content += "<b a=" + std::to_string(i) + ">";
    content += repeated("</i>", 250000);
    std::string const block = R"(,{"type":"html","content":)" + AppTest::quoted(content) + "}";
    return request(picture, repeated(block, 30));
}

// A data value of 32 MB of markup, written by a text block's template.
std::string markupInAValue(std::string const& picture)
{
    return request(picture, R"(,{"type":"text","content":"<p>{$v}</p>"})",
                   R"({"name":"Ann","v":")" + repeated("<b>x</b>", 4000000) + R"("})");
}

struct Body {
    char const* name;
    std::string (*make)(std::string const& picture);
    // Whether its build waits for its picture and becomes a message; else
    // a bound of its own may end it before any picture is asked for (its
    // reply may then come before the small one's), or after it (the answer
    // too large to send).
    bool message = true;
};

class BrokerThreadTest : public ServiceTest, public ::testing::WithParamInterface<Body> {};

// The bound on the small request's wait: many times what reading the
// hostile body, the hostile build's work before it waits for its picture
// and the small one's build take under the sanitizers on a busy machine.
// A minute of the broker thread costs the daemon its connection (the
// broker's heartbeat timeout).
constexpr double smallAnswered = 90;

TEST_P(BrokerThreadTest, ASmallRequestIsAnsweredWhileAHostileOneWaitsForItsPicture)
{
    // A hostile request that becomes a message waits for its picture until
    // the test lets it come, however long the small one takes on a busy
    // machine. The others end by themselves (a bound of their own, or the
    // download's time-out): a small request may wait for memory behind them.
    std::vector<std::string> options{"--request-timeout", "600"};
    if (GetParam().message) {
        options.insert(options.end(), {"--download-timeout", "86400"});
        assets.holdUntilReleased();
    }
    auto const daemon = start(100, options);
    send("[]", "warm");
    ASSERT_TRUE(answered({"warm"}, 60)) << daemon->errors();
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    send(GetParam().make(assets.url("/held/hostile/picture.png")), "hostile");
    runUntil([] { return false; }, 1);
    send(AppTest::htmlBlock("<p>Hello</p>"), "small");
    ASSERT_TRUE(answered({"small"}, smallAnswered))
        << "not answered within " << smallAnswered << " s of a request behind " << GetParam().name << "\n"
        << daemon->errors();
    // The hostile request is still waiting for its picture: the small one
    // did not wait for it.
    auto const count = [&](std::string const& id) {
        size_t found = 0;
        for (auto const& reply : client.replies) found += reply.correlationID == id ? 1 : 0;
        return found;
    };
    bool const message = GetParam().message;
    if (message) {
        EXPECT_EQ(count("hostile"), 0u);
        EXPECT_TRUE(runUntil([&] { return assets.held() >= 1; }, 120))
            << "the hostile request's picture was never asked for";
    }
    EXPECT_TRUE(AppTest::isMessage(replies("small").at(0))) << replies("small").at(0).body.substr(0, 200);
    assets.release();
    EXPECT_TRUE(answered({"hostile"}, 300)) << daemon->errors();
    if (message) {
        EXPECT_TRUE(AppTest::isMessage(replies("hostile").at(0))) << replies("hostile").at(0).body.substr(0, 200);
    }
    // Sent after the others, so answered after them: nothing more comes
    // for them.
    send("[]", "last");
    EXPECT_TRUE(answered({"last"}, 60)) << daemon->errors();
    EXPECT_EQ(count("hostile"), 1u);
    EXPECT_EQ(count("small"), 1u);
    // The daemon kept its connection all along.
    EXPECT_FALSE(daemon->wait(0).has_value());
    EXPECT_EQ(daemon->errors().find("not answered: the broker connection is gone"), std::string::npos)
        << daemon->errors();
}

Body const bodies[] = {
    {"DistinctAliases", distinctAliases},
    {"FormattingElementsAndEndTags", formattingEndTags, false},
    {"MarkupInADataValue", markupInAValue, false},
};

INSTANTIATE_TEST_SUITE_P(Bodies, BrokerThreadTest, ::testing::ValuesIn(bodies),
                         [](::testing::TestParamInfo<Body> const& info) { return std::string(info.param.name); });

} // namespace
