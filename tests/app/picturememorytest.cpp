// A picture's read stays within the room its request has left, whatever its
// headers say, and an ordinary picture is read. Against the daemon as it
// runs (the Release daemon and the sanitized one, see CMakeLists.txt): each
// picture is served by the tests' server with a type that takes it past the
// daemon's own header readers to MagickWand, and the daemon's resident peak
// is held to its memory limit and the slack the README states.

#include "servicefixture.h"

#include "support/pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace
