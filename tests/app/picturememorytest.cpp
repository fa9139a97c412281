// A picture's read stays within the room its request has left, whatever its
// headers say, and an ordinary picture is read. Against the daemon as it
// runs (the Release daemon and the sanitized one, see CMakeLists.txt): each
// picture is served by the tests' server with a type that takes it past the
// daemon's own header readers to MagickWand, and the daemon's resident peak
// is held to its memory limit and the slack the README states.

#include "servicefixture.h"

#include "support/memorygroup.h"
#include "support/pictures.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using AppTest::ServiceTest;
using namespace TestSupport::Pictures;

namespace {

constexpr uint64_t megabyte = uint64_t(1) << 20;

std::string text(Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The options of a daemon with `limit` (as given) as its memory limit.
std::vector<std::string> limited(std::string const& limit)
{
    return {"--memory-limit", limit, "--request-timeout", "600"};
}

std::string const forced = R"(,"force":true)";

class PictureMemoryTest : public ServiceTest {
protected:
    // Sends a request of the picture at `url`, and the same forced, and
    // checks that the first fails with the picture's problem and the
    // second is answered with its message; the daemon's log then.
    std::string refusedPicture(AppTest::Daemon& daemon, std::string const& url)
    {
        send(AppTest::picture(url), "plain");
        send(AppTest::picture(url, forced), "forced");
        EXPECT_TRUE(answered({"plain", "forced"}, 300)) << daemon.errors();
        expectAnswers({"plain"}, false, "Image: Invalid image " + url);
        expectAnswers({"forced"}, true);
        return daemon.errors();
    }

    // Checks that no request was answered with the budget's text, and that
    // the daemon's peak stayed within `limit` and the slack.
    void expectWithin(AppTest::Daemon& daemon, uint64_t idle, uint64_t limit)
    {
        auto const page = metricsWhen(daemon, [](auto const&) { return true; });
        EXPECT_EQ(AppTest::sample(page, "glimmerant_memory_refused"), 0);
        AppTest::expectPeakWithin(daemon, idle, limit);
    }

    // Moves `daemon` (at rest) into `group`, which from then on counts it
    // and every process it starts; what the group holds then, from which
    // its peak is counted. Skips the test where there is no group.
    uint64_t counted(TestSupport::MemoryGroup& group, AppTest::Daemon& daemon)
    {
        if (!group.available() || !group.add(daemon.pid())) return 0;
        uint64_t const idle = group.current();
        group.resetPeak();
        return idle;
    }

    // Checks that the peak of `group` (the daemon and every process it
    // started) stayed within `limit` and the slack over `idle`, as the
    // daemon's own does (AppTest::expectPeakWithin).
    void expectGroupWithin(TestSupport::MemoryGroup const& group, AppTest::Daemon const& daemon, uint64_t idle,
                           uint64_t limit)
    {
        uint64_t const peak = group.peak();
        uint64_t const over = peak - std::min(peak, idle);
        RecordProperty("group_peak_over_idle_MiB", std::to_string(over >> 20));
        uint64_t const shadow = sanitized(daemon) ? limit / 2 : 0;
        EXPECT_LE(over, limit + shadow + 48 * megabyte)
            << "the daemon and its processes: peak " << (peak >> 20) << " MiB, idle " << (idle >> 20) << " MiB";
    }

    // Checks that every request of `ids` was answered once, with a message
    // where `message`, else with `problem`.
    void expectAnswers(std::vector<std::string> const& ids, bool message, std::string const& problem = "")
    {
        for (std::string const& id : ids) {
            auto const found = replies(id);
            ASSERT_EQ(found.size(), 1u) << id;
            std::string const shown = found[0].body.substr(0, 200);
            if (message) {
                EXPECT_TRUE(AppTest::isMessage(found[0])) << id << ": " << shown;
            } else {
                EXPECT_EQ(found[0].code, 500) << id << ": " << shown;
                EXPECT_EQ(found[0].body, problem) << id;
            }
        }
    }
};

// A GIF of 11 KB whose ping sees one frame of 1 by 1 and whose read finds a
// frame of 4000 by 4000 hidden in its data (160 MB of pixels), served as a
// bitmap, under memory-limit 100M: the read is refused its pixels, and the
// picture, which alone would pass the limit, is a problem of its own (the
// request forced past it is answered with its message). Its read took 160
// MB before, and the request the budget's text.
TEST_F(PictureMemoryTest, AFrameThatItsHeadersHideIsReadWithinTheRoomLeft)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("100M"), idle);
    assets.serve("/hidden.gif", text(gifHidingAFrame(4000, 4000)), "image/bmp");
    std::string const url = assets.url("/hidden.gif");
    std::string const errors = refusedPicture(*daemon, url);
    EXPECT_NE(errors.find("request plain: Image: Invalid image " + url + " (" + url +
                          ": refused for memory: its read took more than the "),
              std::string::npos)
        << errors;
    expectWithin(*daemon, idle, 100 * megabyte);
}

// Eight such pictures at once under memory-limit 300M, each request forced
// and waiting for its picture until the daemon has all eight in hand: every
// one is answered with its message once (read whole where the room left
// allows, else refused, and built again or without it), within the limit
// and the slack.
TEST_F(PictureMemoryTest, EightHiddenFramesAtOnceStayWithinTheLimit)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("300M"), idle);
    assets.holdUntilReleased();
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("hidden-" + std::to_string(i));
        assets.serve("/held/" + ids.back() + ".gif", text(gifHidingAFrame(4000, 4000)), "image/bmp");
        send(AppTest::picture(assets.url("/held/" + ids.back() + ".gif"), forced), ids.back());
    }
    // All eight in progress, their pictures asked for (two at a time from
    // one server).
    auto const inHand = [&](auto const& page) {
        return AppTest::sample(page, "glimmerant_active") == long(ids.size()) && assets.held() >= 1;
    };
    ASSERT_TRUE(inHand(metricsWhen(*daemon, inHand, 300))) << daemon->errors();
    assets.release();
    ASSERT_TRUE(answered(ids, 600)) << daemon->errors();
    expectAnswers(ids, true);
    expectWithin(*daemon, idle, 300 * megabyte);
}

// Pictures of every format whose headers tell less than their frames hold
// (the image library's tests measure each read), all at once under
// memory-limit 100M, forced: each answered once with its message, none with
// the budget's text, within the limit and the slack.
TEST_F(PictureMemoryTest, PicturesWhoseHeadersLieStayWithinTheLimit)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("100M"), idle);
    std::string const jpeg = AppTest::fixture("image/gray.jpg");
    std::vector<std::string> ids;
    for (Liar const& liar : liars(Bytes(jpeg.begin(), jpeg.end()))) {
        ids.push_back("liar-" + std::to_string(ids.size()));
        assets.serve("/" + ids.back(), text(liar.bytes), "image/x-liar");
        send(AppTest::picture(assets.url("/" + ids.back()), forced), ids.back());
    }
    ASSERT_TRUE(answered(ids, 600)) << daemon->errors();
    expectAnswers(ids, true);
    expectWithin(*daemon, idle, 100 * megabyte);
}

// A picture whose read alone passes the limit is a problem of that picture,
// as one that cannot be fetched is: a TIFF of 4000 by 3000 RGB in one
// strip, priced some 360 MB, under memory-limit 300M. Without "force" the
// request fails with the picture's problem, forced it is answered with its
// message without the picture, and the log says the picture was refused
// for memory, with its price and the limit.
TEST_F(PictureMemoryTest, APictureTooLargeForTheLimitIsAProblemOfThatPicture)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("300M"), idle);
    assets.serve("/large.tif", text(tiff({4000, 3000, 3, 8, 5, 2})), "image/tiff");
    std::string const url = assets.url("/large.tif");
    std::string const errors = refusedPicture(*daemon, url);
    EXPECT_NE(errors.find("request plain: Image: Invalid image " + url + " (" + url + ": refused for memory: priced "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find(" bytes, which with its request passes the limit of 314572800 bytes)"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("not a picture"), std::string::npos) << errors;
    expectWithin(*daemon, idle, 300 * megabyte);
}

// Ordinary TIFFs under the default limit: an A4 page scanned at 300 dpi
// (8-bit grey, LZW, one strip: 133 MiB to read) and a photograph of 2000
// by 1500 RGB (51 MB). Both were priced at 384 bytes a pixel, the A4 page
// at 3.3 GB, and refused with the budget's text.
TEST_F(PictureMemoryTest, OrdinaryTiffsAreReadUnderTheDefaultLimit)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon({"--request-timeout", "600"}, idle);
    assets.serve("/scan.tif", text(tiff({2480, 3508, 1, 8, 5, 1})), "image/tiff");
    assets.serve("/photo.tif", text(tiff({2000, 1500, 3, 8, 5, 2})), "image/tiff");
    send(AppTest::picture(assets.url("/scan.tif")), "scan");
    send(AppTest::picture(assets.url("/photo.tif")), "photo");
    ASSERT_TRUE(answered({"scan", "photo"}, 300)) << daemon->errors();
    expectAnswers({"scan", "photo"}, true);
}

// The measuring processes a daemon runs now (by their program's name).
std::vector<pid_t> measuringProcesses(AppTest::Daemon const& daemon)
{
    std::vector<pid_t> found;
    std::ifstream children("/proc/" + std::to_string(daemon.pid()) + "/task/" + std::to_string(daemon.pid()) +
                           "/children");
    pid_t child = 0;
    while (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("glimmerant-meas", 0) == 0) found.push_back(child);
    }
    return found;
}

// Whether the process `pid` runs still (not gone, nor ended and waiting
// for its parent).
bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::size_t const end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// Every picture whose decode runs away beneath the pixel caches, in the
// libraries under MagickWand (TestSupport::Pictures::runaways(): texts and a
// colour profile that inflate to a gigabyte, in a PNG and an icon's entry,
// JPEGs whose coefficients take gigabytes, in a TIFF of 16000 by 8 and
// alone), at once under memory-limit 100M, each request forced, and the
// first once more without force: each answered once (with its message, or
// the picture's problem), the daemon alive, and the peak of the daemon and
// of its measuring processes within the limit and the slack. The text's
// ping took 2 GB inside the daemon, the JPEG's read 2 GB.
TEST_F(PictureMemoryTest, RunawayDecodesStayWithinTheLimit)
{
    TestSupport::MemoryGroup group;
    if (!group.available()) GTEST_SKIP() << group.why();
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("100M"), idle);
    uint64_t const groupIdle = counted(group, *daemon);
    // Each served with a type that takes it to MagickWand.
    std::vector<std::string> ids;
    for (Runaway const& runaway : runaways()) {
        ids.push_back("runaway-" + std::to_string(ids.size()));
        assets.serve("/" + ids.back(), text(runaway.bytes), "image/x-png");
        send(AppTest::picture(assets.url("/" + ids.back()), forced), ids.back());
    }
    // The first, a PNG whose text inflates to a gigabyte.
    std::string const url = assets.url("/runaway-0");
    send(AppTest::picture(url), "plain");
    ASSERT_TRUE(answered(ids, 600) && answered({"plain"}, 600)) << daemon->errors();
    expectAnswers(ids, true);
    expectAnswers({"plain"}, false, "Image: Invalid image " + url);
    EXPECT_NE(daemon->errors().find("request plain: Image: Invalid image " + url + " (" + url +
                                    ": refused for memory: its ping took more than the "),
              std::string::npos)
        << daemon->errors();
    EXPECT_FALSE(daemon->wait(0)) << "the daemon ended";
    expectWithin(*daemon, idle, 100 * megabyte);
    expectGroupWithin(group, *daemon, groupIdle, 100 * megabyte);
}

// Eight PNGs at once whose text inflates to 100 MB, under memory-limit
// 300M, each request forced and waiting for its picture until the daemon
// has all eight in hand: each answered with its message once, the daemon
// and its measuring processes within the limit and the slack.
TEST_F(PictureMemoryTest, EightTextsAtOnceStayWithinTheLimit)
{
    TestSupport::MemoryGroup group;
    if (!group.available()) GTEST_SKIP() << group.why();
    uint64_t idle = 0;
    auto const daemon = warmDaemon(limited("300M"), idle);
    uint64_t const groupIdle = counted(group, *daemon);
    assets.holdUntilReleased();
    Bytes const comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    std::string const picture = text(pngCarrying("zTXt", comment, 100 * 1000 * 1000));
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back("text-" + std::to_string(i));
        assets.serve("/held/" + ids.back() + ".png", picture, "image/x-png");
        send(AppTest::picture(assets.url("/held/" + ids.back() + ".png"), forced), ids.back());
    }
    auto const inHand = [&](auto const& page) {
        return AppTest::sample(page, "glimmerant_active") == long(ids.size()) && assets.held() >= 1;
    };
    ASSERT_TRUE(inHand(metricsWhen(*daemon, inHand, 300))) << daemon->errors();
    assets.release();
    ASSERT_TRUE(answered(ids, 600)) << daemon->errors();
    expectAnswers(ids, true);
    expectWithin(*daemon, idle, 300 * megabyte);
    expectGroupWithin(group, *daemon, groupIdle, 300 * megabyte);
}

// A picture is measured off the daemon's loop: while an animated WebP of a
// hundred frames of 4000 by 4000 (a few KB; its ping decodes every frame,
// tens of seconds) is being measured, a small request is answered; the
// picture is then refused for time (its processor time is bounded), and
// its request, forced, answered with its message. The loop was held for the
// whole ping before, and every other request with it.
TEST_F(PictureMemoryTest, APictureBeingMeasuredHoldsNoRequestBack)
{
    auto const daemon = start(100, {"--request-timeout", "600"});
    assets.serve("/frames.webp", text(webpOfLargeFrames(4000, 4000, 100)), "image/webp");
    std::string const url = assets.url("/frames.webp");
    send(AppTest::picture(url, forced), "frames");
    auto const measuring = [](auto const& page) { return AppTest::sample(page, "glimmerant_pictures_measuring") == 1; };
    ASSERT_TRUE(measuring(metricsWhen(*daemon, measuring, 120))) << daemon->errors();
    send(AppTest::htmlBlock("<p>small</p>"), "small");
    ASSERT_TRUE(answered({"small"}, 120)) << daemon->errors();
    // Answered while the picture is measured still.
    EXPECT_TRUE(measuring(metricsWhen(*daemon, [](auto const&) { return true; })));
    expectAnswers({"small"}, true);
    ASSERT_TRUE(answered({"frames"}, 600)) << daemon->errors();
    expectAnswers({"frames"}, true);
    EXPECT_NE(daemon->errors().find("request frames: Image: Invalid image " + url + " (" + url +
                                    ": refused for time: its ping took more than the "),
              std::string::npos)
        << daemon->errors();
}

// A request that ends while its picture is measured (its deadline, 5 s)
// leaves nothing running for it: the process measuring the picture is ended
// with it. Its ping went on for tens of seconds on the daemon's loop
// before, past the request's answer.
TEST_F(PictureMemoryTest, APictureOfAnEndedRequestIsNotMeasuredOn)
{
    auto const daemon = start(100, {"--request-timeout", "5"});
    assets.serve("/frames.webp", text(webpOfLargeFrames(4000, 4000, 100)), "image/webp");
    send(AppTest::picture(assets.url("/frames.webp")), "frames");
    auto const measuring = [](auto const& page) { return AppTest::sample(page, "glimmerant_pictures_measuring") == 1; };
    ASSERT_TRUE(measuring(metricsWhen(*daemon, measuring, 120))) << daemon->errors();
    std::vector<pid_t> const processes = measuringProcesses(*daemon);
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_TRUE(answered({"frames"}, 120)) << daemon->errors();
    expectAnswers({"frames"}, false, "Request deadline: not done after 5 seconds");
    auto const idle = [](auto const& page) { return AppTest::sample(page, "glimmerant_pictures_measuring") == 0; };
    ASSERT_TRUE(idle(metricsWhen(*daemon, idle, 60))) << daemon->errors();
    // Killed: it goes once it has given its memory back.
    EXPECT_TRUE(runUntil([&] { return !running(processes[0]); }, 60)) << "the measuring process runs on";
}

} // namespace
