// A pool of two daemons on one queue, fed every bound's input three times:
// each request is answered exactly once, with its bound's problem, and no
// daemon ends (none is dropped by the broker, none aborts), whatever the
// requests cost.

#include "servicefixture.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

using AppTest::fixture;
using AppTest::ServiceTest;
using TestSupport::repeated;

namespace {

// A document of `blocks` (JSON array members) with `members` after "mime".
std::string document(std::string const& blocks, std::string const& members = "")
{
    return R"({"mime":{"subject":"Pool","to":["ann@example.net"],"content":{"blocks":[)" + blocks + "]}}" + members +
           "}";
}

std::string text(std::string const& content) { return R"({"type":"text","content":)" + AppTest::quoted(content) + "}"; }

std::string numbers(size_t count)
{
    std::string list;
    list.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) list += i == 0 ? "0" : ",0";
    return list;
}

} // namespace

TEST_F(ServiceTest, APoolOfTwoDaemonsAnswersEveryBoundsInputOnce)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    std::string items;
    for (int i = 0; i < 1001; ++i) items += "<item><title>t</title><link>http://n.example/</link></item>";
    assets.serve("/many.rss", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>" + items +
                                  "</channel></rss>",
                 "application/rss+xml");
    assets.serve("/entities.rss",
                 "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY big \"" + std::string(10000, 'y') +
                     "\">]><rss version=\"2.0\"><channel><title>&big;</title></channel></rss>",
                 "application/rss+xml");
    assets.serve("/values.json", "[" + numbers(1000001) + "]", "application/json");

    std::string loads;
    for (int i = 0; i <= 1000; ++i) {
        loads += (i == 0 ? "" : ",") + std::string(R"({"type":"image","src":)") +
                 AppTest::quoted(assets.url("/missing.png?n=" + std::to_string(i))) + "}";
    }
    std::string reopened;
    for (int k = 0; k <= 446; ++k) reopened += "<div><b id=" + std::to_string(k) + "></div>";
    std::string elements;
    for (int i = 0; i < 100; ++i) elements += (i == 0 ? "" : ",") + std::string(R"({"type":"html","content":)") +
                                              AppTest::quoted(reopened) + "}";
    std::string spacers;
    for (int i = 0; i < 300000; ++i) spacers += (i == 0 ? "" : ",") + std::string(R"({"type":"spacer","height":4})");
    std::string members = "{";
    for (int i = 0; i < 20001; ++i) members += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    members += "}";
    std::string const loops = "{foreach $big as $a}{foreach $k150 as $b}{$x = $a}{/foreach}{/foreach}x";
    std::string const loopData = R"(,"data":{"big":[)" + numbers(1000) + R"(],"k150":[)" + numbers(150) + "]}";

    std::map<std::string, std::string> const inputs = {
        {"values", document("", R"(,"data":{"list":[)" + numbers(1000001) + "]}")},
        {"members", members},
        {"deep", std::string(1001, '[')},
        {"operations", document(text(repeated("{$name}\n", 40000)), R"(,"data":{"name":"Ann"})")},
        {"steps", document(repeated(text(loops) + ",", 39) + text(loops), loopData)},
        {"loads", document(loads)},
        {"deadline", document(R"({"type":"image","src":)" + AppTest::quoted(assets.url("/held/p/picture.png")) + "}")},
        {"nesting", document(R"({"type":"html","content":)" + AppTest::quoted(repeated("<div>", 1001)) + "}")},
        {"elements", document(elements)},
        {"answer", document(text(std::string(3 << 20, 'w')))},
        {"feed", document(R"({"type":"feed","url":)" + AppTest::quoted(assets.url("/many.rss")) + "}")},
        {"entities", document(R"({"type":"feed","url":)" + AppTest::quoted(assets.url("/entities.rss")) + "}")},
        {"import", document(R"({"type":"import","url":)" + AppTest::quoted(assets.url("/values.json")) + "}")},
        {"regex", document(text("<p>{$t|regex_replace:'(?#" + std::string(19988, 'x') + ")(a|a)*b':'x'}</p>"),
                           R"(,"data":{"t":")" + std::string(30, 'a') + "\"}")},
        {"spacers", document(spacers)},
    };
    std::vector<std::string> ids;
    for (int round = 0; round < 3; ++round) {
        for (auto const& [name, body] : inputs) {
            ids.push_back(name + "-" + std::to_string(round));
            send(body, ids.back());
        }
    }
    std::vector<std::string> const options = {"--request-timeout", "4", "--answer-limit", "2M"};
    auto one = start(100, options);
    auto two = start(100, options);
    ASSERT_TRUE(answered(ids, 600)) << one->errors() << two->errors();
    // Every request once, each with its bound's problem (a pattern too
    // costly to match may also be declined, leaving its text as it is).
    std::map<std::string, int> seen;
    for (auto const& reply : client.replies) {
        std::string const id = reply.correlationID.value_or("");
        ++seen[id];
        if (id.rfind("regex-", 0) == 0) continue;
        EXPECT_EQ(reply.code, 500) << id << ": " << reply.body.substr(0, 200);
    }
    for (std::string const& id : ids) EXPECT_EQ(seen[id], 1) << id;
    EXPECT_EQ(seen.size(), ids.size());
    EXPECT_EQ(waiting(), 0u);
    for (auto* daemon : {one.get(), two.get()}) {
        EXPECT_FALSE(daemon->wait(0)) << daemon->errors();
        daemon->signal(SIGTERM);
    }
    assets.release();
    for (auto* daemon : {one.get(), two.get()}) {
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
        EXPECT_EQ(daemon->errors().find("Sanitizer"), std::string::npos) << daemon->errors();
        EXPECT_EQ(daemon->errors().find("RabbitMQ connection error"), std::string::npos) << daemon->errors();
    }
}
