// The video block and its providers: which addresses YouTube and Vimeo
// accept and what identifier they find, the sizes of picture and player in
// contexts of several widths, the markup in mail and in the web version,
// the thumbnail loaded over https and embedded, link rewriting from version
// 23 on, its JSON and its problems.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/videoblock.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/videoproviders.h"
#include "responsive/platforms/vimeo.h"
#include "responsive/platforms/youtube.h"
#include "socialservices.h"
#include "support.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Element;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::VideoBlock;
using Quillmere::Responsive::VideoProviders;
using Quillmere::Responsive::Vimeo;
using Quillmere::Responsive::YouTube;
using Quillmere::Toolbox::Budget;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;
using ResponsiveTest::LocalServices;
using ResponsiveTest::TestContext;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
using ResponsiveTest::thumbnails;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

using VideoBlockTest = LocalServices;

std::string const watch = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

std::string cell(Element const& element, unsigned flags = 0)
{
    TestResources resources;
    return content(*element.prepare(&resources, flags));
}

std::shared_ptr<Element const> video(std::string const& members, int32_t width = 580, uint64_t version = 28)
{
    return Element::create(std::make_shared<TestContext>(version, width, false),
                           json(R"({"type":"video",)" + members + "}"));
}

} // namespace

TEST_F(VideoBlockTest, AddressesRecognised)
{
    struct Case {
        std::string address;
        char const* provider; // null: refused by both
        char const* identifier;
    };
    std::vector<Case> const cases = {
        {watch + "&t=10s&list=x", "youtube", "dQw4w9WgXcQ"},
        {"youtube.com/embed/dQw4w9WgXcQ", "youtube", "dQw4w9WgXcQ"},
        {"http://www.youtube-nocookie.com/v/dQw4w9WgXcQ/", "youtube", "dQw4w9WgXcQ"},
        {"https://youtube.com/e/a_b-c_d-e_f?x", "youtube", "a_b-c_d-e_f"},
        {"https://youtu.be/dQw4w9WgXcQ?t=5", "youtube", "dQw4w9WgXcQ"},
        {"youtu.be/dQw4w9WgXcQ", "youtube", "dQw4w9WgXcQ"},
        // Ten characters, twelve, a space before, another scheme, a
        // subdomain the short host does not have.
        {"https://www.youtube.com/watch?v=dQw4w9WgXc", nullptr, nullptr},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQX", nullptr, nullptr},
        {" " + watch, nullptr, nullptr},
        {"ftp://www.youtube.com/watch?v=dQw4w9WgXcQ", nullptr, nullptr},
        {"https://www.youtu.be/dQw4w9WgXcQ", nullptr, nullptr},
        {"https://www.youtube.com/watch?x=1&v=dQw4w9WgXcQ", nullptr, nullptr},
        {"https://vimeo.com/76979871", "vimeo", "76979871"},
        {"www.vimeo.com/channels/staffpicks/76979871", "vimeo", "76979871"},
        {"http://vimeo.com/groups/Short_films/videos/1", "vimeo", "1"},
        // Nothing after the number; names only of "A" to "z".
        {"https://vimeo.com/76979871?autoplay=1", nullptr, nullptr},
        {"https://vimeo.com/76979871/", nullptr, nullptr},
        {"https://vimeo.com/channels/staff-picks/76979871", nullptr, nullptr},
        {"https://vimeo.com/groups/x/76979871", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (Case const& test : cases) {
        auto const found = VideoProviders::instance().parse(test.address);
        if (test.provider == nullptr) {
            EXPECT_FALSE(found.has_value()) << test.address;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << test.address;
        EXPECT_STREQ(found->provider().name(), test.provider) << test.address;
        EXPECT_EQ(found->identifier(), test.identifier) << test.address;
        EXPECT_EQ(found->address(), thumbnails + test.provider + "/" + test.identifier) << test.address;
    }

    // Each provider refuses in its own words.
    try {
        YouTube().parse("https://vimeo.com/1");
        ADD_FAILURE() << "accepted";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Video: This is not a YouTube video");
    }
    try {
        Vimeo().parse(watch);
        ADD_FAILURE() << "accepted";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Video: This is not a Vimeo video");
    }
    EXPECT_EQ(YouTube().embed("abc"), "https://www.youtube.com/embed/abc");
    EXPECT_EQ(Vimeo().embed("12"), "https://player.vimeo.com/video/12");
}

TEST_F(VideoBlockTest, RecognitionCountsAgainstTheRequestsBudget)
{
    // Ten million digits to match: the addresses come from documents and
    // data, and their matching is charged like any other.
    std::string const address = "https://vimeo.com/" + std::string(10000000, '7');
    {
        Budget budget(Budget::Limits{.steps = 10000000});
        Budget::Scope const scope(&budget);
        auto const found = VideoProviders::instance().parse(address);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->identifier().size(), 10000000u);
        EXPECT_FALSE(budget.exceeded()) << budget.problem();
    }
    Budget budget(Budget::Limits{.steps = 100000});
    Budget::Scope const scope(&budget);
    EXPECT_NO_THROW(VideoProviders::instance().parse(address));
    EXPECT_EQ(budget.problem(), "Request budget: more than 100000 template steps");
}

TEST_F(VideoBlockTest, SizesKeepTheAspectRatio)
{
    std::string const vimeo = R"("url":"https://vimeo.com/1")";
    std::string const youtube = R"("url":")" + watch + "\"";
    struct Case {
        char const* label;
        std::string members;
        int32_t width;
        char const* size;
    };
    std::vector<Case> const cases = {
        // 360 * 300 / 480 = 225.
        {"YouTube in 300", youtube, 300, R"(width="300" height="225")"},
        {"YouTube in 600", youtube, 600, R"(width="480" height="360")"},
        {"YouTube in 480", youtube, 480, R"(width="480" height="360")"},
        // 360 * 320 / 640 = 180.
        {"Vimeo in 320", vimeo, 320, R"(width="320" height="180")"},
        // 360 * 333 / 640 = 187.3: truncated.
        {"Vimeo in 333", vimeo, 333, R"(width="333" height="187")"},
        // 580 - 2 * 50 - 2 * 100 = 280; 360 * 280 / 480 = 210.
        {"margins and paddings", youtube + R"(,"margin":50,"padding":100)", 580, R"(width="280" height="210")"},
        // Margins wider than the context leave the natural size.
        {"no room", youtube + R"(,"margin":400)", 580, R"(width="480" height="360")"},
    };
    for (Case const& test : cases) {
        EXPECT_NE(cell(*video(test.members, test.width)).find(test.size), std::string::npos)
            << test.label << "\n"
            << cell(*video(test.members, test.width));
    }
}

TEST_F(VideoBlockTest, MailAndWebMarkup)
{
    std::string const picture = thumbnails + "youtube/dQw4w9WgXcQ";
    // Without a link of its own the picture links to the video (the link's
    // title is always written).
    EXPECT_EQ(cell(*video(R"("url":")" + watch + R"(","align":"center")")),
              R"(<td align="center"><a href=")" + watch + R"(" title=""><img src=")" + picture +
                  R"(" width="480" height="360" style="width:480px;"></a></td>)");

    // A link of its own, with style and attributes.
    EXPECT_EQ(cell(*video(R"("url":")" + watch + R"(","link":{"url":"http://l.example/","title":"T",)"
                                                 R"("css":{"color":"red"},"attributes":{"target":"_blank"}})")),
              R"(<td align="left"><a target="_blank" href="http://l.example/" title="T" style="color:red;">)"
              R"(<img src=")" + picture +
                  R"(" width="480" height="360" style="width:480px;"></a></td>)");

    struct Case {
        char const* embed;
        unsigned flags;
        bool player;
    };
    std::vector<Case> const cases = {
        {"true", OutputFlags::webVersion, true},
        // Any text counts as true, even "false".
        {R"("false")", OutputFlags::webVersion, true},
        {"1", OutputFlags::webVersion, true},
        {"0", OutputFlags::webVersion, false},
        {"false", OutputFlags::webVersion, false},
        {"{}", OutputFlags::webVersion, false},
        {"null", OutputFlags::webVersion, false},
        // Mail never gets the player.
        {"true", 0, false},
    };
    for (Case const& test : cases) {
        std::string const markup = cell(*video(R"("url":")" + watch + R"(","embed":)" + test.embed, 300), test.flags);
        if (test.player) {
            EXPECT_EQ(markup, R"(<td align="left"><iframe allowfullscreen="allowfullscreen" )"
                              R"(src="https://www.youtube.com/embed/dQw4w9WgXcQ" width="300" height="225">)"
                              R"(</iframe></td>)")
                << test.embed;
        } else {
            EXPECT_NE(markup.find("<img src=\"" + picture + "\""), std::string::npos) << test.embed << markup;
        }
    }
}

TEST_F(VideoBlockTest, AddressesRendered)
{
    Karvolin::Data data;
    data.assign("id", Karvolin::VariantValue("76979871"));
    // "source" stands in for a missing "url"; the address is a template.
    auto const personal = video(R"("source":"https://vimeo.com/{$id}")")->personalize(&data);
    EXPECT_NE(cell(*personal).find(thumbnails + "vimeo/76979871"), std::string::npos);
    EXPECT_NE(cell(*video(R"("url":"https://vimeo.com/2","source":")" + watch + "\"")).find("vimeo/2"),
              std::string::npos);

    // No provider: the block is left out with its problem.
    try {
        video(R"("url":"https://example.com/v?id=1")")->prepare(nullptr, 0);
        ADD_FAILURE() << "accepted";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Video: Invalid video URL: https://example.com/v?id=1");
    }
    EXPECT_THROW(video("\"link\":{}")->prepare(nullptr, 0), std::runtime_error);

    // A failing template: a personalisation problem, or, when lenient, its
    // source, which no provider accepts.
    auto const failing = video(R"("url":"{if}")")->personalize(&data);
    try {
        failing->prepare(nullptr, 0);
        ADD_FAILURE() << "accepted";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Personalization: ", 0), 0u) << error.what();
    }
    try {
        failing->prepare(nullptr, OutputFlags::lenient);
        ADD_FAILURE() << "accepted";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Video: Invalid video URL: {if}");
    }
    EXPECT_FALSE(failing->compile(true));
    EXPECT_THROW(failing->compile(false), std::runtime_error);
    EXPECT_FALSE(video(R"("url":")" + watch + R"(","link":{"title":"{if}"})")->compile(true));
    EXPECT_TRUE(video(R"("url":")" + watch + R"(","link":{"title":"{$x}"})")->compile(true));
}

TEST_F(VideoBlockTest, ThumbnailEmbeddedOverHttps)
{
    std::string const picture = thumbnails + "youtube/dQw4w9WgXcQ";
    auto const element = video(R"("url":")" + watch + "\"");
    TestResources resources;
    resources.serve(picture, "JPEG", "image/jpeg");
    auto const generator = element->prepare(&resources, OutputFlags::embed);
    // Only the thumbnail service was asked, over https.
    EXPECT_EQ(resources.requested, std::vector<std::string>{picture});
    EXPECT_EQ(picture.rfind("https://127.0.0.1:8392/", 0), 0u);
    EXPECT_TRUE(resources.problems.empty());

    TestMIME mime;
    generator->prepare(mime);
    ASSERT_EQ(mime.parts.size(), 1u);
    EXPECT_EQ(mime.parts[0].data, "JPEG");
    EXPECT_EQ(mime.parts[0].name, picture);
    EXPECT_EQ(mime.parts[0].type, "image/jpeg");
    EXPECT_TRUE(mime.parts[0].kept);
    std::string const& id = mime.parts[0].id;
    EXPECT_NE(content(*generator).find("<img src=\"cid:" + id.substr(1, id.size() - 2) + "\""), std::string::npos)
        << content(*generator);

    // A thumbnail that does not arrive: the problem, the picture's own
    // address, and nothing in (or thrown at) the message.
    TestResources failing;
    auto const missing = element->prepare(&failing, OutputFlags::embed | OutputFlags::lenient);
    EXPECT_EQ(failing.problems, std::vector<std::string>{"Video: Unable to retrieve video image " + picture});
    TestMIME empty;
    EXPECT_NO_THROW(missing->prepare(empty));
    EXPECT_TRUE(empty.parts.empty());
    EXPECT_NE(content(*missing).find("<img src=\"" + picture + "\""), std::string::npos);

    // The web version and mail without flag 4 load nothing.
    for (unsigned flags : {0u, OutputFlags::embed | OutputFlags::webVersion}) {
        TestResources none;
        element->prepare(&none, flags);
        EXPECT_TRUE(none.requested.empty()) << flags;
    }
    EXPECT_THROW(element->prepare(nullptr, OutputFlags::embed), std::runtime_error);
}

TEST_F(VideoBlockTest, LinkRewritingByVersion)
{
    LinkSettings rules(Version(28), json(R"([{"params":{"utm":"mail"}}])"));
    std::string const plain = R"("url":")" + watch + "\"";
    std::string const linked = plain + R"(,"link":{"url":"http://l.example/"})";

    // Up to 22 a video without a link of its own is not rewritten.
    EXPECT_EQ(video(plain, 580, 22)->modify(rules), nullptr);
    auto const old = video(linked, 580, 22)->modify(rules);
    ASSERT_NE(old, nullptr);
    EXPECT_NE(cell(*old).find(R"(<a href="http://l.example/?utm=mail" title="">)"), std::string::npos) << cell(*old);

    // From 23 the video address is rewritten and becomes the link.
    auto const current = video(plain + R"(,"rewrite":{"links":[{"params":{"own":"1"}}]})", 580, 23)->modify(rules);
    ASSERT_NE(current, nullptr);
    std::string const rewritten = watch + "&amp;utm=mail&amp;own=1";
    EXPECT_NE(cell(*current).find(R"(<a href=")" + rewritten + R"(" title="">)"), std::string::npos) << cell(*current);
    EXPECT_TRUE(current->json().get("link").equals(json(R"({"url":")" + watch + R"(&utm=mail&own=1"})")))
        << current->json().json();
    // The picture is still the video's.
    EXPECT_NE(cell(*current).find(thumbnails + "youtube/dQw4w9WgXcQ"), std::string::npos);

    // Nothing to rewrite: no copy. The block read keeps its JSON.
    LinkSettings none(Version(28), json("[]"));
    auto const mailto = video(plain + R"(,"link":{"url":"mailto:a@example.com"})");
    EXPECT_EQ(mailto->modify(rules), nullptr);
    EXPECT_TRUE(video(plain)->json().equals(json("{\"type\":\"video\"," + plain + "}")));
}
