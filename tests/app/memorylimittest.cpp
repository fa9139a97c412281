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
// the large one with the budget's text (where it is a picture too large for
// the limit by itself, with that picture's problem).

#include "servicefixture.h"

#include "openssl/sslcontext.h"
#include "support/pictures.h"
#include "support/repeated.h"
#include "support/tlsfixture.h"

#include "rebuildbodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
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
// What the daemon may keep resident beyond what it counts.
constexpr uint64_t slack = 64 * megabyte;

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
// one that alone holds far more (0: no such one, eight within).
struct Body {
    char const* name;
    std::string (*make)(std::string const& folder, size_t size);
    size_t within;
    size_t beyond;
    // Serves what a request of `size` loads, under the held folder (null:
    // nothing beside its picture).
    void (*load)(AppTest::AssetServer& assets, size_t size) = nullptr;
    // Whether it loads over TLS, from a server whose certificate the
    // daemon trusts.
    bool secure = false;
    // Whether the large one is a picture too large for the limit by
    // itself: a problem of that picture, which fails its request (not
    // forced) as a picture that cannot be fetched does, not the budget's.
    bool pictureTooLarge = false;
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
void loadSpacers(AppTest::AssetServer& assets, size_t count)
{
    assets.serve("/held/" + spacersFile(count), spacers(count), "application/json");
}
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

// Ten text blocks of `count` values each: every block's template is
// compiled for the request alone, and a compile's working memory, freed as
// it ends, is taken again by the next.
std::string compiles(std::string const& folder, size_t count)
{
    return request(folder, blocks(repeated("{$a}", count), 10), R"({"name":"Ann","a":"x"})");
}

// A picture of every format the daemon reads, run-length and animated ones
// among them: a run-length bitmap of `side` by `side` pixels (a few KB that
// decode into megabytes), and the tests' own of the other formats.
struct PictureFile {
    char const* name;
    char const* type;
};
PictureFile const pictureFiles[] = {
    {"gradient.ico", "image/x-icon"},   {"gradient.tif", "image/tiff"},       {"gradient.webp", "image/webp"},
    {"lossless.webp", "image/webp"},    {"animated.gif", "image/x-gif"},      {"baseline.jpg", "image/jpeg"},
    {"progressive.jpg", "image/jpeg"}, {"interlaced16.png", "image/png"},
};
std::string bitmapFile(size_t side) { return "bitmap" + std::to_string(side) + ".bmp"; }
void loadPictures(AppTest::AssetServer& assets, size_t side)
{
    auto const bitmap = TestSupport::Pictures::runLengthBitmap(side, side);
    assets.serve("/held/" + bitmapFile(side), std::string(bitmap.begin(), bitmap.end()), "image/bmp");
    for (PictureFile const& file : pictureFiles) {
        assets.serve(std::string("/held/") + file.name, AppTest::fixture(std::string("image/") + file.name), file.type);
    }
}
std::string pictures(std::string const& folder, size_t side)
{
    std::string list;
    for (PictureFile const& file : pictureFiles) {
        list += R"({"type":"image","src":)" + AppTest::quoted(folder + file.name) + "},";
    }
    list += R"({"type":"image","src":)" + AppTest::quoted(folder + bitmapFile(side)) + "}";
    return request(folder, list, R"({"name":"Ann"})");
}

} // namespace Constructs

class WarmDaemonTest : public ServiceTest {
protected:
    // The daemon against memory-limit 300M, warmed (warmDaemon()). Its
    // requests have `seconds` each.
    std::unique_ptr<AppTest::Daemon> warmDaemon(uint64_t& idle, char const* seconds = "600")
    {
        return ServiceTest::warmDaemon({"--memory-limit", limitOption, "--request-timeout", seconds}, idle);
    }

    // Waits until the daemon's resident size is back within the slack of
    // the limit (64 MiB) over `idle`, at most a minute: a busy machine may
    // be slow to give it its second of rest. Kept as the test's property
    // resident_over_idle_MiB. Only a daemon without a sanitizer is held to
    // it: the sanitizer's allocator keeps what it frees mapped for itself.
    void expectResidentReturns(AppTest::Daemon const& daemon, uint64_t idle)
    {
        if (sanitized(daemon)) return;
        uint64_t resident = 0;
        bool const back = runUntil(
            [&] {
                resident = status(daemon.pid(), "VmRSS");
                return resident != 0 && resident <= idle + slack;
            },
            60);
        RecordProperty("resident_over_idle_MiB", std::to_string((resident - std::min(resident, idle)) >> 20));
        EXPECT_TRUE(back) << "resident " << (resident >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
    }

    // Checks that every request of `ids` was answered once, with its
    // message, none with the budget's text, and that the daemon's peak over
    // `idle` stayed within `memory` and the slack.
    void expectBuiltOnce(AppTest::Daemon& daemon, std::vector<std::string> const& ids, uint64_t idle,
                         uint64_t memory = limit)
    {
        bool messages = true;
        for (std::string const& id : ids) {
            auto const found = replies(id);
            ASSERT_EQ(found.size(), 1u) << id;
            EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << found[0].body.substr(0, 200);
            messages = messages && AppTest::isMessage(found[0]);
        }
        EXPECT_TRUE(messages) << daemon.errors();
        auto const page = metricsWhen(daemon, [](auto const&) { return true; });
        EXPECT_EQ(AppTest::sample(page, "glimmerant_memory_refused"), 0);
        AppTest::expectPeakWithin(daemon, idle, memory);
    }

    // The eight requests of RebuildBodies::pictureAndText under
    // memory-limit 300M, each waiting for its first picture until the
    // daemon has taken what it takes and comes to rest (some stop while the
    // others hold the rest, and wait to be built again with their texts of
    // 20 MB), then the pictures: every one is answered with its message
    // once, none with the budget's text, within the limit and the slack.
    // Sends eight requests of RebuildBodies::pictureAndText, "large-0" to
    // "large-7", each showing first a picture of the tests' server that is
    // held until it is released, then `second` of its id, with a text of
    // `text` bytes; their ids.
    std::vector<std::string> eightBehindHeldPictures(std::function<std::string(std::string const&)> const& second,
                                                     size_t text)
    {
        assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
        assets.holdUntilReleased();
        std::vector<std::string> ids;
        for (int i = 0; i < 8; ++i) {
            ids.push_back("large-" + std::to_string(i));
            send(RebuildBodies::pictureAndText(assets.url("/held/" + ids.back() + "/picture.png"), second(ids.back()),
                                               text),
                 ids.back());
        }
        return ids;
    }

    // ... under `memory` (300M by default), its bitmaps of `width` by
    // `height`.
    void eightWaitingWithTheirTexts(char const* memory = limitOption, uint64_t bytes = limit,
                                    std::uint32_t width = 3000, std::uint32_t height = 3000)
    {
        uint64_t idle = 0;
        auto const daemon = ServiceTest::warmDaemon({"--memory-limit", memory, "--request-timeout", "600"}, idle);
        // Another host: its downloads do not wait behind the held pictures.
        AppTest::AssetServer bitmaps(DNS::Ip("127.0.0.2"));
        auto const bitmap = TestSupport::Pictures::runLengthBitmap(width, height);
        bitmaps.serve("/bitmap.bmp", std::string(bitmap.begin(), bitmap.end()), "image/bmp");
        std::vector<std::string> const ids =
            eightBehindHeldPictures([&](std::string const&) { return bitmaps.url("/bitmap.bmp"); }, 20000000);
        metricsWhen(*daemon, [&](auto const& page) { return settled(page, ids, assets); }, 600);
        ASSERT_TRUE(loopComesToRest(*daemon));
        EXPECT_EQ(answeredOf(ids), 0u) << "they wait for their pictures";
        assets.release();
        EXPECT_TRUE(answered(ids, 600)) << daemon->errors();
        expectBuiltOnce(*daemon, ids, idle, bytes);
    }
};

class MemoryLimitTest : public WarmDaemonTest, public ::testing::WithParamInterface<Body> {};

TEST_P(MemoryLimitTest, EightAtOnceStayWithinTheLimit)
{
    Body const& body = GetParam();
    // Over TLS: the daemon's downloads trust the tests' CA (OpenSSL's
    // default place for it, which the daemon's client contexts take).
    std::unique_ptr<Quillmere::OpenSSL::SslContext> tls;
    std::unique_ptr<AppTest::AssetServer> secure;
    if (body.secure) {
        Testing::TlsFiles const& files = Testing::TlsFiles::instance();
        ASSERT_TRUE(files.error.empty()) << files.error;
        tls = std::make_unique<Quillmere::OpenSSL::SslContext>(files.server.certificate.c_str(),
                                                                files.server.key.c_str());
        secure = std::make_unique<AppTest::AssetServer>(tls.get());
        setenv("SSL_CERT_FILE", files.ca.c_str(), 1);
    }
    AppTest::AssetServer& assets = body.secure ? *secure : this->assets;
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle);
    unsetenv("SSL_CERT_FILE");
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    for (size_t count : {body.within, body.beyond}) {
        if (body.load != nullptr && count != 0) body.load(assets, count);
    }
    // The large one among the others, so that some are in hand before it
    // and some after.
    std::string const large = "beyond";
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        bool const beyond = i == 3 && body.beyond != 0;
        ids.push_back(beyond ? large : "within-" + std::to_string(i));
        send(body.make(assets.url("/held/" + ids.back() + "/"), beyond ? body.beyond : body.within), ids.back());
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
            if (body.pictureTooLarge) {
                EXPECT_EQ(found[0].body.rfind("Image: Invalid image ", 0), 0u) << id << ": " << shown;
            } else {
                EXPECT_TRUE(found[0].body == overLimit) << id << ": " << shown;
            }
        } else {
            EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << shown;
        }
    }
    // The metrics count the one answered with the budget's text.
    auto const page = metricsWhen(*daemon, [](auto const&) { return true; });
    EXPECT_EQ(AppTest::sample(page, "glimmerant_memory_refused"), body.beyond != 0 && !body.pictureTooLarge ? 1 : 0);
    AppTest::expectPeakWithin(*daemon, idle, limit);
}

// Alone at the peak, on the Release build before counting (MiB over idle):
// an escaped text of 1,000,000 quotes 63, of 8,000,000 445; 4,000
// imported spacers 73, 40,000 707; a loop's alias written 1,000 times 62,
// 9,000 times 531 (its item after the loop 63 and 531); the subject
// written 500 times 66, 6,000 times 459. A run-length bitmap of 6000 by 6000
// is priced some 400 MB to read: a picture too large for the limit by itself.
Body const bodies[] = {
    {"EscapeMode", Constructs::escapeMode, 1000000, 8000000},
    {"EscapeModifier", Constructs::escapeModifier, 1000000, 8000000},
    {"Import", Constructs::import, 4000, 40000, Constructs::loadSpacers},
    {"AliasOfALoopsItem", Constructs::aliasOfItem, 1000, 9000},
    {"AliasOfALoopsKey", Constructs::aliasOfKey, 1000, 9000},
    {"ItemAfterItsLoop", Constructs::itemAfterLoop, 1000, 9000},
    {"SubjectWrittenByALoop", Constructs::subjectLoop, 500, 6000},
    {"TemplatesCompiledOneAfterAnother", Constructs::compiles, 30000, 0},
    {"PicturesOfEveryFormat", Constructs::pictures, 2500, 6000, Constructs::loadPictures, false, true},
    {"ImportOverTls", Constructs::import, 4000, 40000, Constructs::loadSpacers, true},
};

INSTANTIATE_TEST_SUITE_P(Constructs, MemoryLimitTest, ::testing::ValuesIn(bodies),
                         [](::testing::TestParamInfo<Body> const& info) { return std::string(info.param.name); });

// A request that makes the daemon take a lot of memory and then ends, with
// nothing else to come: its name, its body (pictures from `folder` of the
// tests' server) and the answer it gets (an empty text: a message).
struct Ending {
    char const* name;
    std::string (*make)(std::string const& folder);
    std::string answer;
};

void PrintTo(Ending const& ending, std::ostream* out) { *out << ending.name; }

namespace Endings {

// A document of one text block, with `data`.
std::string document(std::string const& data)
{
    return R"({"mime":{"version":28,"subject":"Idle","to":["ann@example.net"],)"
           R"("content":{"blocks":[{"type":"text","content":"<p>Hello {$name}</p>"}]}},"data":)" +
           data + "}";
}

// 900,000 values in its data: parsed, they alone would hold more than the
// limit, so the parse stops and the request is refused before any build.
std::string refusedWhileParsed(std::string const&)
{
    return document(R"({"name":"Ann","items":)" + array("1", 900000) + "}");
}

// No document: answered with its own JSON text once parsed, its 600,000
// values some 200 MB while they are held.
std::string answeredWithoutADocument(std::string const&) { return R"({"items":)" + array("1", 600000) + "}"; }

// A loop's alias written 9,000 times: alone far beyond the limit, stopped
// while it is built.
std::string refusedWhileBuilt(std::string const& folder) { return Constructs::aliasOfItem(folder, 9000); }

} // namespace Endings

class IdleMemoryTest : public WarmDaemonTest, public ::testing::WithParamInterface<Ending> {};

// Once the request has ended, however it ended, the daemon gives back what
// it freed, though nothing else comes that could make it look at its heap.
TEST_P(IdleMemoryTest, FreedMemoryGoesBackOnceTheDaemonIsIdle)
{
    Ending const& ending = GetParam();
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle);
    assets.serve("/idle/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    send(ending.make(assets.url("/idle/")), ending.name);
    ASSERT_TRUE(answered({ending.name}, 600)) << daemon->errors();
    auto const found = replies(ending.name);
    ASSERT_EQ(found.size(), 1u);
    std::string const shown = found[0].body.substr(0, 200);
    if (ending.answer.empty()) {
        EXPECT_FALSE(found[0].codeType) << shown;
    } else {
        EXPECT_EQ(found[0].code, 500) << shown;
        EXPECT_EQ(found[0].body, ending.answer);
    }
    // It held far more than the slack while it was in hand.
    uint64_t const peak = status(daemon->pid(), "VmHWM");
    EXPECT_GT(peak, idle + 2 * slack) << "peak " << (peak >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
    expectResidentReturns(*daemon, idle);
}

// Requests that end on the broker connection's thread alone: bodies of
// 3 MB, 72 MB together, come while the daemon's main loop is held, and
// each passes its deadline before the loop could begin it (handed on once
// on the way). The loop, let go, has nothing to begin, and no request comes
// after them: what their bodies held goes back all the same.
TEST_F(WarmDaemonTest, FreedMemoryGoesBackOnceRequestsThatNeverBeganHaveEnded)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle, "4");
    auto hold = holdLoop(*daemon);
    if (hold->refused()) GTEST_SKIP() << hold->failure();
    ASSERT_TRUE(hold->held()) << hold->failure();
    std::string const body = R"({"x":)" + AppTest::quoted(std::string(3000000, 'x')) + "}";
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        ids.push_back("unbegun-" + std::to_string(i));
        send(body, ids.back());
    }
    ASSERT_TRUE(answered(ids, 600)) << daemon->errors();
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 4 seconds") << id;
    }
    uint64_t const peak = status(daemon->pid(), "VmHWM");
    hold->release();
    EXPECT_GT(peak, idle + slack) << "peak " << (peak >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
    expectResidentReturns(*daemon, idle);
    // The heap gave the bodies' memory back, and the metrics page counts it.
    // A trim is counted once it is over, and the resident size falls while
    // it runs (on a busy machine, long before its end): the page is read
    // until the count comes.
    if (!sanitized(*daemon)) {
        auto const givenBack = [](auto const& page) {
            return AppTest::sample(page, "glimmerant_memory_given_back_bytes") > int64_t(slack);
        };
        EXPECT_TRUE(givenBack(metricsWhen(*daemon, givenBack, 600)));
    }
}

// A small document of one text block, loading nothing.
std::string const small = R"({"mime":{"version":28,"subject":"Small","to":["ann@example.net"],)"
                          R"("content":{"blocks":[{"type":"text","content":"Hello"}]}}})";

// A build stopped for memory holds nobody back, and nothing holds it back
// but room. Eight requests whose templates take far more to compile than
// their bodies tell, each waiting for its picture, beside a small one that
// waits for a picture of another server all along: some of the eight stop
// while the others hold the rest. A small request sent behind them starts
// beside them and is answered while they still wait; once their pictures
// come, those stopped are built again beside the one still waiting, and
// all eight are answered with their messages. Where time is what a stop
// costs: against the Release daemon only (the sanitized build's compiles
// take minutes).
TEST_F(WarmDaemonTest, ABuildStoppedForMemoryHoldsNobodyBack)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle);
    if (sanitized(*daemon)) GTEST_SKIP() << "measured against the Release daemon";
    AppTest::AssetServer other;
    other.holdUntilReleased();
    other.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    send(request(other.url("/held/"), text("Waits"), R"({"name":"Ann"})"), "waiting");
    ASSERT_TRUE(runUntil([&] { return other.held() >= 1; }, 120)) << daemon->errors();
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("large-" + std::to_string(i));
        send(Constructs::compiles(assets.url("/held/" + ids.back() + "/"), 30000), ids.back());
    }
    auto const stopped = [](auto const& page) {
        return AppTest::sample(page, "glimmerant_memory_built_again") >= 1;
    };
    ASSERT_TRUE(stopped(metricsWhen(*daemon, stopped, 600))) << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon));
    send(small, "small");
    EXPECT_TRUE(answered({"small"}, 300)) << daemon->errors();
    EXPECT_EQ(answeredOf(ids), 0u) << "the large ones wait for their pictures";
    assets.release();
    EXPECT_TRUE(answered(ids, 600)) << daemon->errors();
    EXPECT_EQ(answeredOf({"waiting"}), 0u);
    other.release();
    ids.push_back("small");
    ids.push_back("waiting");
    EXPECT_TRUE(answered(ids, 300)) << daemon->errors();
    expectBuiltOnce(*daemon, ids, idle);
}

// A request that fits by itself is built, however many wait beside it to
// be built again: eight requests of a 20 MB text and a run-length bitmap of
// 3000 by 3000 (some 140 MB each at its peak, alone) under memory-limit
// 300M. Before, a try that ran alone was admitted with what the others
// left, and answered with the budget's text when it stopped beside them.
TEST_F(WarmDaemonTest, EveryRequestThatFitsByItselfIsBuilt)
{
    eightWaitingWithTheirTexts();
}

// The same eight under memory-limit 150M, each with a bitmap of 3100 by
// 2900 (priced some 100 MB to read): one alone fits, beside what the
// daemon holds for itself. Each is answered with its message. Before, a
// picture was judged by itself with the process's count, which held the
// bodies of the other requests in hand (40 to 60 MB here): most were
// refused as too large for the limit (`Image: Invalid image`).
TEST_F(WarmDaemonTest, APictureIsNeverTooLargeForWhatOthersHold)
{
    eightWaitingWithTheirTexts("150M", 150 * megabyte, 3100, 2900);
}

// Requests waiting to be built again keep nobody out: eight requests of a
// text of 12 MB each (estimated at some 37 MB: in hand together, they fill
// what memory-limit 300M lets the daemon take) and a PNG of 2500 by 2500
// (priced 150 MB to read), each waiting for another picture that is held
// meanwhile. Their PNGs come once all eight are in hand: some stop while
// the others hold the rest, and wait to be built again with their texts.
// Small requests sent then are each answered while the eight wait; once
// their pictures come, each of the eight is answered with its message.
// Before, a request waiting was charged its estimate, and the daemon drew
// nothing more from the queue until the eight had ended.
TEST_F(WarmDaemonTest, RequestsWaitingToBeBuiltAgainKeepNobodyOut)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(idle);
    // Another host, held on its own; a type that takes the PNG past the
    // daemon's own reader of PNG headers.
    AppTest::AssetServer pngs(DNS::Ip("127.0.0.2"));
    auto const png = TestSupport::Pictures::pngOfSize(2500, 2500);
    pngs.serve("/held/picture.png", std::string(png.begin(), png.end()), "image/x-png");
    pngs.holdUntilReleased();
    std::vector<std::string> ids = eightBehindHeldPictures(
        [&](std::string const& id) { return pngs.url("/held/" + id + "/picture.png"); }, 12000000);
    auto const inHand = [&](auto const& page) {
        return AppTest::sample(page, "glimmerant_active") == 8 && pngs.held() >= 1;
    };
    ASSERT_TRUE(inHand(metricsWhen(*daemon, inHand, 600))) << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon));
    pngs.release();
    ASSERT_TRUE(runUntil([&] { return pngs.requests() == ids.size(); }, 600));
    // Their pictures are measured off the loop, each as a measuring process
    // is free: some stop once others hold the rest.
    auto const stopped = [](auto const& page) { return AppTest::sample(page, "glimmerant_memory_waiting_again") >= 1; };
    EXPECT_TRUE(stopped(metricsWhen(*daemon, stopped, 600))) << "some stopped while the others held the rest";
    ASSERT_TRUE(loopComesToRest(*daemon));
    for (int i = 0; i < 5; ++i) {
        std::string const id = "small-" + std::to_string(i);
        send(small, id);
        EXPECT_TRUE(answered({id}, 120)) << daemon->errors();
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(AppTest::isMessage(found[0])) << found[0].body.substr(0, 200);
    }
    EXPECT_EQ(answeredOf(ids), 0u) << "they wait for their pictures";
    assets.release();
    EXPECT_TRUE(answered(ids, 600)) << daemon->errors();
    expectBuiltOnce(*daemon, ids, idle);
}

// A request given back for memory is taken once there is room, whether or
// not another ends meanwhile. Under memory-limit 150M, request B (a text of
// 20 MB, charged its estimate of some 60 MB) waits for its held picture, and
// request A (a text of 10 MB, some 30 MB) for its held bitmap of 3000 by
// 3000 (priced some 100 MB to read: A fits alone, not beside B). A small
// document in 78 MB of white space, sent then, does not fit beside what the
// two are charged, and goes back to the queue unread. Then A's bitmap
// comes: A stops for memory and waits to be built again until B ends,
// charged only its text, and the 78 MB fit. The small document is answered
// with its message while B still waits. Before, a request given back was
// asked about again only as another came or ended: with none ending, it
// waited for B.
TEST_F(WarmDaemonTest, ARequestGivenBackIsTakenOnceThereIsRoom)
{
    uint64_t idle = 0;
    auto const daemon = ServiceTest::warmDaemon({"--memory-limit", "150M", "--request-timeout", "600"}, idle);
    // Each on a host of its own: neither download waits behind the other.
    AppTest::AssetServer held(DNS::Ip("127.0.0.2"));
    held.holdUntilReleased();
    held.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    AppTest::AssetServer bitmaps(DNS::Ip("127.0.0.3"));
    bitmaps.holdUntilReleased();
    auto const bitmap = TestSupport::Pictures::runLengthBitmap(3000, 3000);
    bitmaps.serve("/held/bitmap.bmp", std::string(bitmap.begin(), bitmap.end()), "image/bmp");
    assets.serve("/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    send(RebuildBodies::pictureAndText(held.url("/held/picture.png"), assets.url("/picture.png"), 20000000), "B");
    send(RebuildBodies::pictureAndText(assets.url("/picture.png"), bitmaps.url("/held/bitmap.bmp"), 10000000), "A");
    auto const waiting = [&](auto const& page) {
        return AppTest::sample(page, "glimmerant_active") == 2 && held.held() >= 1 && bitmaps.held() >= 1;
    };
    ASSERT_TRUE(waiting(metricsWhen(*daemon, waiting, 600))) << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon));
    // Weighed as a small request: white space costs nothing once parsed.
    send(small.substr(0, small.size() - 1) + std::string(78000000, ' ') + "}", "body");
    auto const givenBack = [](auto const& page) { return AppTest::sample(page, "glimmerant_rejected") >= 1; };
    ASSERT_TRUE(givenBack(metricsWhen(*daemon, givenBack, 600))) << daemon->errors();
    bitmaps.release();
    auto const stopped = [](auto const& page) { return AppTest::sample(page, "glimmerant_memory_waiting_again") >= 1; };
    ASSERT_TRUE(stopped(metricsWhen(*daemon, stopped, 600))) << daemon->errors();
    EXPECT_TRUE(answered({"body"}, 300)) << daemon->errors();
    EXPECT_EQ(answeredOf({"A", "B"}), 0u) << "B waits for its picture, A for B";
    held.release();
    EXPECT_TRUE(answered({"A", "B", "body"}, 600)) << daemon->errors();
    for (char const* id : {"A", "B", "body"}) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << found[0].body.substr(0, 200);
    }
}

// Tries that wait for the network are built again together, and load
// nothing twice: twenty requests that each import 2,000 html blocks and
// four pictures (some 60 MB each once built) behind a picture that the
// server holds, under memory-limit 150M. A try stopped for memory waits for
// none of its downloads, which go on, and its next try starts as soon as it
// fits once the one before waits for its downloads: while the pictures
// are held, two or more tries built again are in progress at once, each
// waiting for its picture. Once they come, all
// twenty are answered with their messages, and each picture was asked for
// once. Before, a stopped try waited for its picture, and the next one
// downloaded it again, one try built again in progress at a time.
TEST_F(WarmDaemonTest, TriesWaitingForTheNetworkAreBuiltAgainTogether)
{
    uint64_t idle = 0;
    // Their time runs while the test waits for what the daemon says (a
    // busy machine takes minutes): the deadline is none of the test's.
    auto const daemon = ServiceTest::warmDaemon({"--memory-limit", "150M", "--request-timeout", "600"}, idle);
    // Another host: its downloads do not wait behind the held pictures.
    AppTest::AssetServer imports(DNS::Ip("127.0.0.2"));
    std::string const import = RebuildBodies::serveImport(imports);
    assets.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
    assets.holdUntilReleased();
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back("import-" + std::to_string(i));
        send(RebuildBodies::importRequest(import, i, assets.url("/held/" + ids.back() + "/picture.png")),
             ids.back());
    }
    auto const rebuilt = [](auto const& page) { return AppTest::sample(page, "glimmerant_memory_built_again") >= 2; };
    ASSERT_TRUE(rebuilt(metricsWhen(*daemon, rebuilt, 600))) << daemon->errors();
    // Two or more in progress at once, those built again among them.
    auto const together = [](auto const& page) {
        return AppTest::sample(page, "glimmerant_active") - AppTest::sample(page, "glimmerant_memory_waiting_again") -
                   AppTest::sample(page, "glimmerant_memory_held") >=
               2;
    };
    EXPECT_TRUE(together(metricsWhen(*daemon, together, 600))) << daemon->errors();
    EXPECT_EQ(answeredOf(ids), 0u) << "they wait for their pictures";
    assets.release();
    EXPECT_TRUE(answered(ids, 600)) << daemon->errors();
    expectBuiltOnce(*daemon, ids, idle, 150 * megabyte);
    std::vector<std::string> const heads = assets.heads();
    for (std::string const& id : ids) {
        std::string const line = "GET /held/" + id + "/picture.png ";
        EXPECT_EQ(std::count_if(heads.begin(), heads.end(),
                                [&line](std::string const& head) { return head.rfind(line, 0) == 0; }),
                  1)
            << id;
    }
}

// A template's compile is counted and stopped as the rest of a build is:
// one html block of `<p>`, 45,000 values and `</p>` (315 KB of JSON, 90,000
// operations), whose compile alone takes some 160 MB (the code generator's
// nodes some 100, its register allocation some 60 more), under
// memory-limit 100M, on a fresh daemon and on one that has compiled
// another long template just before (whose working memory its heap keeps
// or gives back). The compile stops at a look at its budget as it emits,
// or at the price of its register allocation claimed before it, so the
// daemon's peak stays within the limit and the slack, and the request is
// answered with the budget's text: it passes the limit by itself. Before,
// the compile looked at nothing until its code was mapped, some 160 MB over
// idle.
struct LongTemplate {
    char const* name;
    // Values of a text block's template compiled before it (a request
    // answered with its message), 0 for none.
    size_t before;
};

void PrintTo(LongTemplate const& history, std::ostream* out) { *out << history.name; }

class LongTemplateTest : public WarmDaemonTest, public ::testing::WithParamInterface<LongTemplate> {
protected:
    // A document of version 28 whose one block of `type` holds `content`,
    // with the data {"name":"Ann","a":"x"}.
    static std::string block(char const* type, std::string const& content)
    {
        return R"({"mime":{"version":28,"subject":"Compile","to":["ann@example.net"],"content":{"blocks":[{"type":")" +
               std::string(type) + R"(","content":)" + AppTest::quoted(content) +
               R"(}]}},"data":{"name":"Ann","a":"x"}})";
    }
};

TEST_P(LongTemplateTest, ItsCompileStaysWithinTheLimit)
{
    constexpr uint64_t memory = 100 * megabyte;
    uint64_t idle = 0;
    auto const daemon = ServiceTest::warmDaemon({"--memory-limit", "100M", "--request-timeout", "600"}, idle);
    if (size_t const before = GetParam().before; before != 0) {
        send(block("text", repeated("{$a}", before)), "before");
        ASSERT_TRUE(answered({"before"}, 600)) << daemon->errors();
        auto const found = replies("before");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(AppTest::isMessage(found[0])) << found[0].body.substr(0, 200);
    }
    send(block("html", "<p>" + repeated("{$name}", 45000) + "</p>"), "long");
    ASSERT_TRUE(answered({"long"}, 600)) << daemon->errors();
    auto const found = replies("long");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, 500) << found[0].body.substr(0, 200);
    EXPECT_EQ(found[0].body, "Request budget: more than " + std::to_string(memory) + " bytes of memory");
    auto const page = metricsWhen(*daemon, [](auto const&) { return true; });
    EXPECT_EQ(AppTest::sample(page, "glimmerant_memory_refused"), 1);
    AppTest::expectPeakWithin(*daemon, idle, memory);
}

// 10,000 values: 20,000 operations, whose compile takes some 35 MB.
LongTemplate const longTemplates[] = {
    {"OnAFreshDaemon", 0},
    {"AfterAnotherLongTemplate", 10000},
};

INSTANTIATE_TEST_SUITE_P(Histories, LongTemplateTest, ::testing::ValuesIn(longTemplates),
                         [](::testing::TestParamInfo<LongTemplate> const& info) { return std::string(info.param.name); });

Ending const endings[] = {
    {"RefusedWhileItsBodyIsParsed", Endings::refusedWhileParsed, overLimit},
    {"AnsweredWithoutADocument", Endings::answeredWithoutADocument, ""},
    {"RefusedWhileItIsBuilt", Endings::refusedWhileBuilt, overLimit},
};

INSTANTIATE_TEST_SUITE_P(Endings, IdleMemoryTest, ::testing::ValuesIn(endings),
                         [](::testing::TestParamInfo<Ending> const& info) { return std::string(info.param.name); });

} // namespace
