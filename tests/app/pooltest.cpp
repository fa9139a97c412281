// A pool of two daemons on one queue, fed every bound's input three times
// and the deadline's once: each request is answered exactly once, with its
// bound's problem, and no daemon ends (none is dropped by the broker, none
// aborts), whatever the requests cost.
//
// Which bound a request meets must not depend on the machine's speed. The
// deadline's input waits instead of working: 400 pictures of a server that
// never answers, each given up after its own 10 seconds, and fetched two at
// a time (the download client's connections to one host), so some 2,000
// seconds of waiting that no machine shortens, far past the deadline.
// Every other input meets its own bound by work that is counted, not timed
// (steps, values, nodes, ...), or, for the download, after its own 10
// seconds; each daemon takes one request at a time, so none waits behind
// another's work, and the deadline, 120 seconds, is some thirty times the
// costliest of them (the steps, about 4 seconds under the sanitizers on an
// idle machine). A deadline input that works (a layout of more blocks than
// the deadline allows) would finish on a fast machine, and a short deadline
// would be met first by a costly input on a slow one; waiting costs no
// processor either, so the long deadline leaves the machine to the others.

#include "servicefixture.h"
#include "support/repeated.h"

#include <gmock/gmock.h>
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

// Ten blocks, each replacing with a pattern of its own of 4,096 bytes, the
// longest that compiles: 1 + 4,096 + 4,096^2 / 16 = 1,052,673 steps each,
// so the tenth passes the request's 10,000,000. The patterns are this
// round's own: a daemon that kept another round's would charge nothing
// for them.
std::string compiles(int round)
{
    std::string blocks;
    for (int i = 0; i < 10; ++i) {
        std::string const tag = "(?#" + std::to_string(round) + "." + std::to_string(i) + ".";
        std::string const pattern = tag + std::string(4096 - tag.size() - 2, 'x') + ")a";
        blocks += (i == 0 ? "" : ",") + text("<p>{$t|regex_replace:'" + pattern + "':'x'}</p>");
    }
    return document(blocks, R"(,"data":{"t":"a"})");
}

// The deadline of every request: some thirty times the costliest input's
// work (see above).
constexpr unsigned seconds = 120;

// Each input by name, and the problem its bound answers with.
using Inputs = std::map<std::string, std::pair<std::string, std::string>>;

// The pictures, feeds and JSON the inputs load, served by `assets`.
void serve(AppTest::AssetServer& assets)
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
}

// `count` image blocks of the pictures at `path` of `assets`, each its own.
std::string pictures(AppTest::AssetServer& assets, std::string const& path, int count)
{
    std::string blocks;
    for (int i = 0; i < count; ++i) {
        blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"image","src":)") +
                  AppTest::quoted(assets.url(path + "?n=" + std::to_string(i))) + "}";
    }
    return blocks;
}

// Twelve formatting elements, three of each (all that the list of active
// ones keeps), closed by a div and reopened for each text after it: 36
// elements the parsers make for every two nodes of the text's own, so three
// blocks pass the request's 200,000 elements well within its 250,000 nodes
// (68,400 elements and some 72,000 nodes a block).
std::string reopened()
{
    std::string html = "<div>";
    for (char const* tag : {"b", "i", "u", "s", "em", "strong", "small", "big", "tt", "code", "strike", "font"}) {
        html += repeated(std::string("<") + tag + ">", 3);
    }
    html += "</div>" + repeated("<div>x</div>", 1900);
    std::string blocks;
    for (int i = 0; i < 3; ++i) {
        blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"html","content":)") + AppTest::quoted(html) + "}";
    }
    return blocks;
}

// Every bound's input, loading from `assets`.
Inputs boundsInputs(AppTest::AssetServer& assets)
{
    std::string members = "{";
    for (int i = 0; i < 20001; ++i) members += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    members += "}";
    std::string const loops = "{foreach $big as $a}{foreach $k150 as $b}{$x = $a}{/foreach}{/foreach}x";
    std::string const loopData = R"(,"data":{"big":[)" + numbers(1000) + R"(],"k150":[)" + numbers(150) + "]}";

    // A pattern past the 4,096 bytes does not compile: regex_replace leaves
    // its text, =~ fails the template.
    std::string const longPattern = "(?#" + std::string(19988, 'x') + ")(a|a)*b";
    std::string const regexData = R"(,"data":{"t":")" + std::string(30, 'a') + "\"}";

    std::string const picture = assets.url("/held/p/picture.png");
    return {
        {"values", {document("", R"(,"data":{"list":[)" + numbers(1000001) + "]}"),
                    "JSON text holds more than 1000000 values"}},
        {"members", {members, "JSON text holds objects of too many members: more than 200000000 member comparisons"}},
        // The 1001st bracket, at offset 1000.
        {"deep", {std::string(1001, '['), "JSON text nested too deeply at offset 1000"}},
        // Three operations a line: the 100,001st is the output of line
        // 33,334, counted at the line break that ends it.
        {"operations", {document(text(repeated("{$name}\n", 40000)), R"(,"data":{"name":"Ann"})"),
                        "Personalization: Compile error at line 33335: Too many operations"}},
        {"steps", {document(repeated(text(loops) + ",", 39) + text(loops), loopData),
                   "Request budget: more than 10000000 template steps"}},
        {"loads", {document(pictures(assets, "/missing.png", 1001)), "Request budget: more than 1000 loads"}},
        // A picture whose server never answers: its download ends after its
        // own 10 seconds, long before the request's deadline.
        {"download", {document(R"({"type":"image","src":)" + AppTest::quoted(picture) + "}"),
                      "Image: Invalid image " + picture}},
        {"nesting", {document(R"({"type":"html","content":)" + AppTest::quoted(repeated("<div>", 1001)) + "}"),
                     "HTML: nested too deeply: more than 1000 levels"}},
        {"elements", {document(reopened()), "Request budget: HTML reopens more than 200000 elements"}},
        {"nodes", {document(R"({"type":"html","content":)" + AppTest::quoted(repeated("<i></i>", 260000)) + "}"),
                   "Request budget: HTML makes more than 250000 nodes"}},
        // The size is what was written when it passed the limit.
        {"answer", {document(text(std::string(3 << 20, 'w'))), "Answer too large: [0-9]+ bytes, more than 2097152"}},
        {"feed", {document(R"({"type":"feed","url":)" + AppTest::quoted(assets.url("/many.rss")) + "}"),
                  "Feed: more than 1000 items in " + assets.url("/many.rss")}},
        {"entities", {document(R"({"type":"feed","url":)" + AppTest::quoted(assets.url("/entities.rss")) + "}"),
                      "Feed: an entity declaration in " + assets.url("/entities.rss")}},
        {"import", {document(R"({"type":"import","url":)" + AppTest::quoted(assets.url("/values.json")) + "}"),
                    "Import: JSON text holds more than 1000000 values"}},
        {"regex-length", {document(text("<p>{$t|regex_replace:'" + longPattern + "':'x'}</p>") + "," +
                                       text("<p>{if $t =~ '" + longPattern + "'}m{/if}</p>"),
                                   regexData),
                          "Personalization: RunTimeError: Invalid regular expression"}},
        // The body is each round's own (compiles()).
        {"regex-compiles", {"", "Request budget: more than 10000000 template steps"}},
        // Sent once, after the first round: while one daemon waits for its
        // deadline, the other goes on with the rest.
        {"deadline",
         {document(pictures(assets, "/held/waiting/picture.png", 400)),
          "Request deadline: not done after " + std::to_string(seconds) + " seconds"}},
    };
}

} // namespace

TEST_F(ServiceTest, APoolOfTwoDaemonsAnswersEveryBoundsInputOnce)
{
    serve(assets);
    Inputs const inputs = boundsInputs(assets);
    std::vector<std::string> ids;
    for (int round = 0; round < 3; ++round) {
        for (auto const& [name, input] : inputs) {
            if (name == "deadline") continue;
            ids.push_back(name + "-" + std::to_string(round));
            send(name == "regex-compiles" ? compiles(round) : input.first, ids.back());
        }
        if (round == 0) {
            ids.push_back("deadline-0");
            send(inputs.at("deadline").first, ids.back());
        }
    }
    std::vector<std::string> const options = {"--request-timeout", std::to_string(seconds), "--answer-limit", "2M"};
    auto one = start(1, options);
    auto two = start(1, options);
    ASSERT_TRUE(answered(ids, 600)) << one->errors() << two->errors();
    // Every request once, each with its bound's problem.
    std::map<std::string, int> seen;
    for (auto const& reply : client.replies) {
        std::string const id = reply.correlationID.value_or("");
        ++seen[id];
        std::string const name = id.substr(0, id.rfind('-'));
        ASSERT_EQ(inputs.count(name), 1u) << id;
        EXPECT_EQ(reply.code, 500) << id << ": " << reply.body.substr(0, 200);
        if (name == "answer") {
            EXPECT_THAT(reply.body, ::testing::MatchesRegex(inputs.at(name).second)) << id;
        } else {
            EXPECT_EQ(reply.body, inputs.at(name).second) << id;
        }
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
