// What a request builds stays within the daemon's memory limit: bodies
// small for what their builds make of them (markup, a value its templates
// write many times, an inline file, a template's loop, many small values),
// eight at once, each build waiting for a picture from the tests' HTTP
// server while the others come, against memory-limit 300M. What each holds
// is counted as it is built and the limit holds on those counts, so that the
// daemon's peak stays within the limit (give or take 64 MB, the slack, and
// under the address sanitizer what it adds to every block), and every
// request is answered once, with its message or the text of a bound it met.

#include "bodykinds.h"
#include "servicefixture.h"
#include "support/repeated.h"
#include "toolbox/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using AppTest::ServiceTest;
using AppTest::status;

namespace {

// `body` (a request of bodykinds.h) with a picture from `url` as its
// document's first block.
std::string withPicture(std::string body, std::string const& url)
{
    std::string const blocks = R"("blocks":[)";
    size_t const at = body.find(blocks);
    if (at == std::string::npos) return body;
    body.insert(at + blocks.size(), R"({"type":"image","src":)" + AppTest::quoted(url) + "},");
    return body;
}

// Whether a reply is a message, or a failure for a bound the request met.
bool answeredWithinBounds(RabbitTest::Reply const& reply)
{
    if (AppTest::isMessage(reply)) return true;
    return reply.body.find("too large") != std::string::npos || reply.body.find("more than") != std::string::npos ||
           reply.body.find("limit") != std::string::npos;
}

// A body of the table: its name and how it is made.
struct Body {
    char const* name;
    std::string (*make)(BodyKinds::Where);
};

class BuildMemoryTest : public ServiceTest {
protected:
    // Sends `count` requests of `make`'s body, each waiting for a picture
    // of its own from `server` (which holds pictures until released once),
    // lets the daemon take what it takes while the pictures are held, then
    // lets them come, and checks that every request is answered once within
    // `seconds` and that the daemon's peak stays within `limit` (over
    // `idle`). Answers the peak over idle.
    uint64_t sendHeld(AppTest::AssetServer& server, AppTest::Daemon& daemon, std::string (*make)(BodyKinds::Where),
                      int count, uint64_t idle, uint64_t limit, double seconds)
    {
        server.serve("/held/picture.png", AppTest::fixture("image/gradient.png"), "image/png");
        server.holdUntilReleased();
        std::string const body = make(BodyKinds::Where::document);
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back("held-" + std::to_string(warmed()) + "-" + std::to_string(i));
            send(withPicture(body, server.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        // Those it takes wait for their pictures or for memory; the rest
        // wait in the queue. Nothing more comes to it while they wait.
        metricsWhen(daemon, [&](auto const& page) { return settled(page, ids, server); }, 600);
        runUntil([] { return false; }, 2);
        server.release();
        EXPECT_TRUE(answered(ids, seconds)) << daemon.errors();
        for (std::string const& id : ids) {
            auto const found = replies(id);
            EXPECT_EQ(found.size(), 1u) << id;
            if (found.size() != 1) continue;
            EXPECT_TRUE(answeredWithinBounds(found[0])) << id << ": " << found[0].body.substr(0, 200);
        }
        return AppTest::expectPeakWithin(daemon, idle, limit);
    }
};

class BuildMemoryBodies : public BuildMemoryTest, public ::testing::WithParamInterface<Body> {};

TEST_P(BuildMemoryBodies, EightAtOnceKeepTheDaemonWithinItsLimit)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon({"--memory-limit", "300M", "--request-timeout", "600"}, idle);
    sendHeld(assets, *daemon, GetParam().make, 8, idle, uint64_t(300) << 20, 540);
}

// Ordinary bodies of 2.7 MB of small values in their data, twenty of them,
// with the default limit: the daemon starts three at a time, not a fourth
// taken on its size alone.
TEST_F(BuildMemoryTest, ManyBodiesOfSmallValuesKeepTheDaemonWithinTheDefaultLimit)
{
    uint64_t idle = 0;
    auto const daemon = warmDaemon({"--request-timeout", "600"}, idle);
    auto const smallValues = [](BodyKinds::Where) {
        return BodyKinds::Internal::request(28, "", R"({"type":"text","content":"<p>Hello {$name}</p>"})",
                                            R"({"name":"Ann","values":)" +
                                                BodyKinds::Internal::array("10", 900000) + "}");
    };
#if GLIMMERANT_ASAN || GLIMMERANT_TSAN
    // A sanitizer's parse takes seconds a body: seven show the fourth kept
    // back as well as twenty.
    int const count = 7;
#else
    int const count = 20;
#endif
    sendHeld(assets, *daemon, smallValues, count, idle, uint64_t(1) << 30, 540);
}

// Markup written with JSON escapes ("\u003cb>" for "<b>"): what the daemon
// builds is the markup the escapes stand for, 124,000 elements, as for the
// same markup written plainly.
std::string escapedMarkup(BodyKinds::Where)
{
    std::string html;
    for (int i = 0; i < 124000; ++i) html += R"(\u003cb>x\u003c/b>)";
    return BodyKinds::Internal::request(28, "", R"({"type":"html","content":")" + html + R"("})", R"({"name":"Ann"})");
}

// An 18 KB body whose loop writes a value of 10 KB once for each of 4,000
// items: 40 MB of text.
std::string loopOfAValue(BodyKinds::Where)
{
    return BodyKinds::Internal::request(28, "",
                                        R"({"type":"text","content":"<p>{foreach $items as $i}{$v} {/foreach}</p>"})",
                                        R"({"name":"Ann","items":)" + BodyKinds::Internal::array("1", 4000) +
                                            R"(,"v":")" + std::string(10000, 'v') + R"("})");
}

// Eight requests of escaped markup keep the daemon within its limit, and
// take no more than eight of the same markup written plainly (each run
// against a daemon of its own).
TEST_F(BuildMemoryTest, EscapedMarkupHoldsWhatPlainMarkupHolds)
{
    uint64_t peaks[2] = {};
    std::string (*const makes[2])(BodyKinds::Where) = {escapedMarkup, BodyKinds::Internal::html};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "escaped" : "plain");
        uint64_t idle = 0;
        auto const daemon = warmDaemon({"--memory-limit", "300M", "--request-timeout", "600"}, idle);
        // Pictures held anew for each run.
        AppTest::AssetServer server;
        peaks[i] = sendHeld(server, *daemon, makes[i], 8, idle, uint64_t(300) << 20, 540);
    }
    RecordProperty("escaped_MiB", std::to_string(peaks[0] >> 20));
    RecordProperty("plain_MiB", std::to_string(peaks[1] >> 20));
#if !GLIMMERANT_TSAN
    EXPECT_LE(static_cast<double>(peaks[0]), 1.15 * static_cast<double>(peaks[1]))
        << "escaped " << (peaks[0] >> 20) << " MiB, plain " << (peaks[1] >> 20) << " MiB";
#endif
}

// Constructs whose build makes more than their text or their data say (a
// few hundred bytes to a few MB of body each): an alias written in a loop,
// modifiers that write markup or more than they read, markup whose reading
// depends on where it stands, end tags that make elements, libxml2's
// reading of markup before version 24, and markup in the data.
namespace Constructs {

using BodyKinds::Internal::array;
using BodyKinds::Internal::request;
using TestSupport::repeated;

std::string html(int version, std::string const& content, std::string const& data = R"({"name":"Ann"})")
{
    return request(version, "", R"({"type":"html","content":")" + content + R"("})", data);
}

// 4,000 runs of an alias of a value of 10 KB.
std::string alias(BodyKinds::Where)
{
    return html(28, "{assign $v to $w}<p>{foreach $items as $i}{$w} {/foreach}</p>",
                R"({"name":"Ann","items":)" + array("1", 4000) + R"(,"v":")" + std::string(10000, 'v') + R"("})");
}

// An element and a text for each of 124,000 letters.
std::string replace(BodyKinds::Where)
{
    return html(28, R"({$v|replace:\"a\":\"<b>x</b>\"})", R"({"name":"Ann","v":")" + std::string(124000, 'a') + R"("})");
}

// Ten widths of 16 MB from a 355-byte body.
std::string indent(BodyKinds::Where)
{
    return html(28, repeated("{$v|indent:16000000}", 10), R"({"name":"Ann","v":"x"})");
}

// Markup in svg's title, which is no raw text there.
std::string svgTitle(BodyKinds::Where) { return html(28, "<svg><title>" + repeated("<b>x</b>", 124000)); }

// End tags of paragraphs that make one each.
std::string closingParagraphs(BodyKinds::Where) { return html(28, repeated("</p>", 99000)); }

// Markup in a textarea, which libxml2 reads as markup.
std::string textarea20(BodyKinds::Where) { return html(20, "<textarea>" + repeated("<b>x</b>", 124000)); }

// Markup in the data, written by a template.
std::string dataMarkup(BodyKinds::Where)
{
    return html(28, "<p>{$v}</p>", R"({"name":"Ann","v":")" + repeated("<b>x</b>", 124000) + R"("})");
}

} // namespace Constructs

Body const bodies[] = {
    {"Markup", BodyKinds::Internal::html},
    {"MarkupOfVersion20", BodyKinds::Internal::html20},
    // Written 180 times: it meets the bound of template text on its way.
    {"AValueWrittenManyTimes", [](BodyKinds::Where) { return BodyKinds::Internal::repeatedOf(60); }},
    {"AnInlineFile", BodyKinds::Internal::attachment},
    // Twenty thousand of them hold more than the limit alone, and so run
    // alone whatever they are charged: five thousand (some 215 MB) show two
    // kept apart.
    {"TextBlocksWritingAValue", [](BodyKinds::Where) { return BodyKinds::Internal::valuesOf(5000); }},
    {"ATemplateLoop", BodyKinds::Internal::loop},
    {"ALoopWritingAValue", loopOfAValue},
    {"AnAliasInALoop", Constructs::alias},
    {"AModifierWritingMarkup", Constructs::replace},
    {"AModifierWritingMore", Constructs::indent},
    {"MarkupInSvgTitle", Constructs::svgTitle},
    {"EndTagsThatMakeElements", Constructs::closingParagraphs},
    {"MarkupInATextareaOfVersion20", Constructs::textarea20},
    {"MarkupInTheData", Constructs::dataMarkup},
};

INSTANTIATE_TEST_SUITE_P(Bodies, BuildMemoryBodies, ::testing::ValuesIn(bodies),
                         [](::testing::TestParamInfo<Body> const& info) { return std::string(info.param.name); });

} // namespace
