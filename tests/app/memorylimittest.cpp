// The memory limit holds for whatever a request builds and loads, counted
// as it is built rather than foreseen: for each construct whose build makes
// far more than its body says (a template's escaping, what an import
// loads, an alias named like its loop's item or key, a loop's item written
// after its loop, a loop writing into the subject), eight requests at once
// against memory-limit 300M, each waiting for a picture from the tests'
// HTTP server so that the daemon has them all in hand: seven of a size
// that one alone builds well within the limit, and one that alone would
// hold far more than the limit. The daemon's peak stays within the limit
// (give or take 64 MB, and under the address sanitizer what it adds to
// every block), every request is answered once: the seven with their
// messages (one stopped because the others held the rest is built again),
// the large one with the budget's text.

#include "servicefixture.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using AppTest::ServiceTest;
using AppTest::status;
using TestSupport::repeated;

namespace {

constexpr uint64_t megabyte = uint64_t(1) << 20;
// The limit the daemons of these tests run with, as given and in bytes.
constexpr char const* limitOption = "300M";
constexpr uint64_t limit = 300 * megabyte;

// What a request gets that alone would hold more than the limit.
std::string const overLimit = "Request budget: more than " + std::to_string(limit) + " bytes of memory";

// `count` copies of `piece` in a JSON array.
std::string array(std::string const& piece, size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += piece;
    }
    return text + "]";
}

// A request whose document (version 28, of the subject `subject`) holds a
// picture from `folder` and then `blocks`, with `data`.
std::string request(std::string const& folder, std::string const& blocks, std::string const& data,
                    std::string const& subject = "Limit")
{
    return R"({"mime":{"version":28,"subject":)" + AppTest::quoted(subject) + R"(,"to":["ann@example.net"],)" +
           R"("content":{"blocks":[{"type":"image","src":)" + AppTest::quoted(folder + "picture.png") + "}," + blocks +
           R"(]}},"data":)" + data + "}";
}

// A text block of `content`.
std::string text(std::string const& content)
{
    return R"({"type":"text","content":)" + AppTest::quoted(content) + "}";
}

// A construct of the table: its name, how a request of it is made whose
// loads lie in `folder` of the server (`size`: how much of it), how much
// makes a request that alone builds well within the limit, and how much
// one that alone holds far more.
struct Body {
    char const* name;
    std::string (*make)(std::string const& folder, size_t size);
    size_t within;
    size_t beyond;
};

// One request of each construct, of a size.
namespace Constructs {

// Text blocks of `content` each.
std::string blocks(std::string const& content, size_t count)
{
    std::string list;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) list += ',';
        list += text(content);
    }
    return list;
}

// `count` quotes in the data, written escaped (six bytes each) by as many
// blocks as keep each run within its 64 MiB of text: 4,000,000 quotes a
// block.
std::string quotes(size_t count) { return R"({"name":"Ann","v":")" + repeated("\\\"", count) + R"("})"; }
size_t quoteBlocks(size_t count) { return (count + 3999999) / 4000000; }
std::string escapeMode(std::string const& folder, size_t count)
{
    return request(folder, blocks("{escape}<p>{$v}</p>", quoteBlocks(count)), quotes(count / quoteBlocks(count)));
}
std::string escapeModifier(std::string const& folder, size_t count)
{
    return request(folder, blocks("<p>{$v|escape}</p>", quoteBlocks(count)), quotes(count / quoteBlocks(count)));
}

// `count` spacer blocks (17 bytes each), imported from the server.
std::string spacers(size_t count) { return array(R"({"type":"spacer"})", count); }
std::string spacersFile(size_t count) { return "spacers" + std::to_string(count) + ".json"; }
std::string import(std::string const& folder, size_t count)
{
    return request(folder, R"({"type":"import","url":)" + AppTest::quoted(folder + spacersFile(count)) + "}",
                   R"({"name":"Ann"})");
}

// A value of 10 KB written `count` times in all, by as many blocks as keep
// each run within its text (3,000 times a block).
std::string value() { return std::string(10000, 'v'); }
size_t loopBlocks(size_t count) { return (count + 2999) / 3000; }
std::string items(size_t count)
{
    return R"({"name":"Ann","items":)" + array("1", count / loopBlocks(count)) + R"(,"v":")" + value() + R"("})";
}

// Assigned to the loop's item, or to its key.
std::string aliasOfItem(std::string const& folder, size_t count)
{
    return request(folder, blocks("<p>{foreach $items as $i}{$i = $v}{$i}{/foreach}</p>", loopBlocks(count)),
                   items(count));
}
std::string aliasOfKey(std::string const& folder, size_t count)
{
    return request(folder,
                   blocks("<p>{foreach $items as $k => $i}{assign $v to $k}{$k}{/foreach}</p>", loopBlocks(count)),
                   items(count));
}

// A loop's last item, written after the loop.
std::string itemAfterLoop(std::string const& folder, size_t count)
{
    std::string const content =
        "<p>{foreach $big as $z} {/foreach}" + repeated("{$z}", count / loopBlocks(count)) + "</p>";
    return request(folder, blocks(content, loopBlocks(count)), R"({"name":"Ann","big":["a",")" + value() + R"("]})");
}

// Written into the subject by a loop (one template: at most 6,700 times).
std::string subjectLoop(std::string const& folder, size_t count)
{
    return request(folder, text("<p>Hello {$name}</p>"),
                   R"({"name":"Ann","items":)" + array("1", count) + R"(,"v":")" + value() + R"("})",
                   "{foreach $items as $i}{$v}{/foreach}");
}

} // namespace Constructs

class MemoryLimitTest : public ServiceTest, public ::testing::WithParamInterface<Body> {
protected:
    // The daemon against memory-limit 300M, freed memory going back at once
    // as the daemon's own allocator does (the sanitizer would otherwise
    // keep it in quarantine), warmed by one request; its resident size
    // then. Its downloads wait as long as the test holds them.
    std::unique_ptr<AppTest::Daemon> warmDaemon(uint64_t& idle)
    {
        std::string options = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        if (char const* before = std::getenv("ASAN_OPTIONS")) options = std::string(before) + ":" + options;
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        auto daemon =
            start(100, {"--memory-limit", limitOption, "--request-timeout", "600", "--download-timeout", "86400"});
        unsetenv("ASAN_OPTIONS");
        send("[]", "warm");
        EXPECT_TRUE(answered({"warm"}, 60)) << daemon->errors();
        idle = status(daemon->pid(), "VmRSS");
        std::ofstream(("/proc/" + std::to_string(daemon->pid()) + "/clear_refs").c_str()) << "5";
        return daemon;
    }
};

TEST_P(MemoryLimitTest, EightAtOnceStayWithinTheLimit)
{
    Body const& body = GetParam();
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle);
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    for (size_t count : {body.within, body.beyond}) {
        assets.serve("/held/" + Constructs::spacersFile(count), Constructs::spacers(count), "application/json");
    }
    // The large one among the others, so that some are in hand before it
    // and some after.
    std::string const large = "beyond";
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(i == 3 ? large : "within-" + std::to_string(i));
        send(body.make(assets.url("/held/" + ids.back() + "/"), i == 3 ? body.beyond : body.within), ids.back());
    }
    // Those it takes wait for their pictures; the rest wait in the queue,
    // and any answered before its picture came is done. Nothing more comes
    // to it while they wait.
    metricsWhen(*daemon, [&](auto const& page) { return settled(page, ids, assets); }, 600);
    runUntil([] { return false; }, 2);
    assets.release();
    EXPECT_TRUE(answered(ids, 300)) << daemon->errors();
    // Sent after all the others, so answered after them: none more comes.
    send("[]", "last");
    EXPECT_TRUE(answered({"last"}, 120)) << daemon->errors();
    for (std::string const& id : ids) {
        auto const found = replies(id);
        EXPECT_EQ(found.size(), 1u) << id;
        if (found.empty()) continue;
        std::string const shown = found[0].body.substr(0, 200);
        if (id == large) {
            EXPECT_EQ(found[0].code, 500) << id << ": " << shown;
            EXPECT_TRUE(found[0].body == overLimit) << id << ": " << shown;
        } else {
            EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << shown;
        }
    }
    AppTest::expectPeakWithin(*daemon, idle, limit);
}

// Alone at the peak, on the Release build before counting (MiB over idle):
// an escaped text of 1,000,000 quotes 63, of 8,000,000 445; 4,000
// imported spacers 73, 40,000 707; a loop's alias written 1,000 times 62,
// 9,000 times 531 (its item after the loop 63 and 531); the subject
// written 500 times 66, 6,000 times 459.
Body const bodies[] = {
    {"EscapeMode", Constructs::escapeMode, 1000000, 8000000},
    {"EscapeModifier", Constructs::escapeModifier, 1000000, 8000000},
    {"Import", Constructs::import, 4000, 40000},
    {"AliasOfALoopsItem", Constructs::aliasOfItem, 1000, 9000},
    {"AliasOfALoopsKey", Constructs::aliasOfKey, 1000, 9000},
    {"ItemAfterItsLoop", Constructs::itemAfterLoop, 1000, 9000},
    {"SubjectWrittenByALoop", Constructs::subjectLoop, 500, 6000},
};

INSTANTIATE_TEST_SUITE_P(Constructs, MemoryLimitTest, ::testing::ValuesIn(bodies),
                         [](::testing::TestParamInfo<Body> const& info) { return std::string(info.param.name); });

} // namespace
