// The share block: its markup, the icon grid at several widths (never a
// division by zero), the page taken from "link" or from the block itself,
// platforms skipped and repeated, link rewriting of the service addresses
// (never of the page), personalisation, its JSON, and embedded icons with
// the problems of icons that cannot be loaded.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/shareblock.h"
#include "responsive/generator.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Element;
using Quillmere::Responsive::Link;
using Quillmere::Responsive::LinkModifier;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::ShareBlock;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::column;
using ResponsiveTest::content;
using ResponsiveTest::icons;
using ResponsiveTest::json;
using ResponsiveTest::local;
using ResponsiveTest::LocalServices;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace JSON = Quillmere::JSON;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

using ShareBlockTest = LocalServices;

// The content cell of the element prepared with `flags`.
std::string cell(Element const& element, unsigned flags = 0)
{
    TestResources resources;
    return content(*element.prepare(&resources, flags));
}

// The number of matches of `pattern` in `text`.
size_t count(std::string const& text, std::string const& pattern)
{
    std::regex const expression(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                             std::sregex_iterator()));
}

// The cells per icon row and the label's colspan.
struct Grid {
    std::vector<size_t> rows;
    std::string colspan;
    bool operator==(Grid const&) const = default;
};

Grid grid(std::string const& markup)
{
    Grid result;
    std::smatch span;
    if (std::regex_search(markup, span, std::regex(R"re(colspan="([^"]*)")re"))) result.colspan = span[1];
    // Icon rows follow the label row; each icon is one "td" with "align".
    std::regex const row(R"re(<tr>((?:(?!</tr>).)*)</tr>)re");
    bool label = true;
    for (auto it = std::sregex_iterator(markup.begin(), markup.end(), row); it != std::sregex_iterator(); ++it) {
        if (label) {
            label = false;
            continue;
        }
        std::string const cells = (*it)[1];
        result.rows.push_back(count(cells, R"(<td align=)"));
    }
    return result;
}

// A modifier that gives every link it sees a fixed address and an attribute.
class Fixer : public LinkModifier {
public:
    void replaceLink(Link& link) override
    {
        link.url(("http://fixed.example/" + std::to_string(seen++)).c_str());
        link.attribute("data-fixed", "yes");
    }
    int seen = 0;
};

} // namespace

TEST_F(ShareBlockTest, Markup)
{
    auto const share = block(R"({"type":"share","platforms":["twitter","mastodon"],"label":"Share it",
        "link":{"url":"http://p.example/","attributes":{"target":"_blank"}},"icon":{"size":24},
        "align":"center","font":{"color":"#123"}})");
    std::string const twitter = local + "tweet?url=http%3a%2f%2fp.example%2f";
    std::string const img = R"(" style="height:auto;margin-bottom:5px;margin-right:5px;margin-top:5px;width:24px;">)";
    EXPECT_EQ(cell(*share),
              R"(<td><table class="socialmedia" align="center" style="text-align:center;">)"
              R"(<tr><td colspan="2" style="color:#123;">Share it</td></tr><tr>)"
              R"(<td align="center"><a href=")" +
                  twitter + R"(" target="_blank"><img src=")" + icons +
                  R"(Rounded/twitter.png" width="24" alt="Twitter)" + img +
                  R"(</a></td>)"
                  // An unknown platform shares nothing, but still gets its link.
                  R"(<td align="center"><a href="" target="_blank"><img src=")" +
                  icons + R"(Rounded/mastodon.png" width="24" alt="mastodon)" + img + R"(</a></td>)"
                                                                                      R"(</tr></table></td>)");

    // The content cell of the row carries the alignment too.
    std::string const row = ResponsiveTest::outerrow(*share->prepare(nullptr, 0));
    EXPECT_NE(row.find(R"(align="center" style="padding-bottom:0px;padding-left:0px;padding-right:0px;)"
                       R"(padding-top:0px;text-align:center;">)"),
              std::string::npos)
        << row;

    // No platforms: the label row, always written, and one empty row.
    EXPECT_EQ(cell(*block(R"({"type":"share"})")),
              R"(<td><table class="socialmedia" align="left" style="text-align:left;">)"
              R"(<tr><td colspan="0"></td></tr><tr></tr></table></td>)");
}

TEST_F(ShareBlockTest, IconGridAtSeveralWidths)
{
    std::string const six = R"("platforms":["twitter","facebook","linkedin","googleplus","twitter2","x"])";
    struct Case {
        char const* label;
        int32_t width;
        std::string members;
        Grid expected;
    };
    std::vector<Case> const cases = {
        // 150 / (32 + 5) = 4.
        {"four a row", 150, six, {{4, 2}, "4"}},
        {"fewer icons than room", 150, R"("platforms":["twitter","facebook"])", {{2}, "2"}},
        {"exactly one row", 222, six, {{6}, "6"}},
        // 100 - 2 * 10 of margin - 2 * 15 of padding = 50: one icon of 40.
        {"margins and paddings", 100, six + R"(,"icon":{"size":40},"margin":10,"padding":15)",
         {{1, 1, 1, 1, 1, 1}, "1"}},
        // Too narrow for one icon: still one a row.
        {"narrower than an icon", 20, six, {{1, 1, 1, 1, 1, 1}, "1"}},
        {"no room at all", 0, R"("platforms":["twitter","facebook"])", {{1, 1}, "1"}},
        // Margins wider than the column: all icons in one row.
        {"negative room", 100, six + R"(,"margin":80)", {{6}, "6"}},
        // An icon of -5 pixels counts as 0 wide: 150 / 5 = 30 a row.
        {"icon size -5", 150, six + R"(,"icon":{"size":-5})", {{6}, "6"}},
        {"size as a string", 150, six + R"(,"icon":{"size":"70"})", {{2, 2, 2}, "2"}},
    };
    for (Case const& test : cases) {
        auto const share =
            Element::create(column(test.width, 28), json(R"({"type":"share",)" + test.members + "}"));
        EXPECT_EQ(grid(cell(*share)), test.expected) << test.label << "\n" << cell(*share);
    }
}

TEST_F(ShareBlockTest, SettingsRead)
{
    auto const read = [](std::string const& members) {
        auto const element = block(R"({"type":"share",)" + members + "}");
        return std::dynamic_pointer_cast<ShareBlock const>(element);
    };
    auto const defaults = read(R"("platforms":["twitter",5,null,"twitter","Facebook"])");
    ASSERT_NE(defaults, nullptr);
    // Non-strings skipped; a repeated name gives a platform and link each.
    EXPECT_EQ(defaults->images(), 3u);
    EXPECT_EQ(defaults->links().size(), 3u);
    EXPECT_NE(defaults->share().platforms()[0].get(), defaults->share().platforms()[1].get());
    EXPECT_EQ(defaults->share().size(), 32);
    EXPECT_EQ(defaults->share().align(), "left");
    EXPECT_EQ(defaults->share().iconType(), "rounded");

    auto const given = read(R"("icon":{"size":"48","type":"square"},"align":5)");
    EXPECT_EQ(given->share().size(), 48);
    EXPECT_EQ(given->share().iconType(), "square");
    EXPECT_EQ(given->share().align(), "5");
    EXPECT_EQ(read(R"("icon":{"type":"x"})")->share().size(), 32);
    EXPECT_EQ(read(R"("icon":{"size":-5})")->share().size(), 0);
    EXPECT_EQ(read(R"("platforms":{"twitter":"x"})")->images(), 0u);
}

TEST_F(ShareBlockTest, ThePageComesFromLinkOrFromTheBlock)
{
    // Without "link" the block is its own link object. (The markup writes
    // "&" as "&amp;".)
    auto const own = block(R"({"type":"share","platforms":["linkedin"],"url":"http://own.example/","title":"Own",
        "attributes":{"rel":"noopener"},"description":"D"})");
    std::string const shared = "article?mini=true&amp;url=http%3a%2f%2fown.example%2f&amp;title=Own&amp;summary=D";
    EXPECT_NE(cell(*own).find(R"(<a href=")" + local + shared + R"(" rel="noopener">)"), std::string::npos)
        << cell(*own);

    // A "link" member, even null, is the link object.
    auto const nulled = block(R"({"type":"share","platforms":["googleplus"],"url":"http://own.example/","link":null})");
    EXPECT_NE(cell(*nulled).find(R"(<a href=")" + local + R"(gshare?url=">)"), std::string::npos) << cell(*nulled);
}

TEST_F(ShareBlockTest, PersonalisedLabelDescriptionAndPage)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    auto const share = block(R"({"type":"share","platforms":["twitter"],"label":"Hi {$name}",
        "description":"for {$name}","link":{"url":"http://p.example/{$name}"}})")
                           ->personalize(&data);
    std::string const markup = cell(*share);
    EXPECT_NE(markup.find(">Hi Ann</td>"), std::string::npos) << markup;
    EXPECT_NE(markup.find(local + "tweet?url=http%3a%2f%2fp.example%2fAnn&amp;text=for+Ann\""), std::string::npos)
        << markup;

    // A label that fails stops the block unless output is lenient.
    auto const failing = block(R"({"type":"share","platforms":["twitter"],"label":"{if}"})")->personalize(&data);
    EXPECT_THROW(cell(*failing), std::runtime_error);
    EXPECT_NE(cell(*failing, OutputFlags::lenient).find(">{if}</td>"), std::string::npos);
}

TEST_F(ShareBlockTest, LinkRewritingReachesServiceAddressesOnly)
{
    auto const share = block(R"({"type":"share","platforms":["twitter","mastodon"],
        "link":{"url":"http://p.example/"}})");
    LinkSettings rules(Version(28), json(R"([{"params":{"utm":"mail"}}])"));
    auto const rewritten = share->modify(rules);
    ASSERT_NE(rewritten, nullptr);
    std::string const markup = cell(*rewritten);
    // The page inside the share address is as it was; the service address
    // gained the parameter. An empty address is left alone.
    EXPECT_NE(markup.find(R"(href=")" + local + R"(tweet?url=http%3a%2f%2fp.example%2f&amp;utm=mail")"),
              std::string::npos)
        << markup;
    EXPECT_NE(markup.find(R"(href="")"), std::string::npos) << markup;
    // The block read stays as it was.
    EXPECT_NE(cell(*share).find(R"(href=")" + local + R"(tweet?url=http%3a%2f%2fp.example%2f")"), std::string::npos);

    // Every platform link is offered, also one without an address; the
    // answer is a new block even when nothing changed.
    Fixer fixer;
    auto const fixed = share->modify(fixer);
    EXPECT_EQ(fixer.seen, 2);
    LinkSettings none(Version(28), json("[]"));
    EXPECT_NE(share->modify(none), nullptr);

    // Fixed addresses survive personalisation.
    Karvolin::Data data;
    std::string const again = cell(*fixed->personalize(&data));
    EXPECT_NE(again.find(R"(<a href="http://fixed.example/0" data-fixed="yes">)"), std::string::npos) << again;
    EXPECT_NE(again.find(R"(<a href="http://fixed.example/1" data-fixed="yes">)"), std::string::npos) << again;
}

TEST_F(ShareBlockTest, Json)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    auto const share = block(R"({"type":"share","platforms":["twitter","facebook","linkedin","googleplus"],
        "link":{"url":"http://p.example/","attributes":{"target":"_blank"}},"label":"Hi {$name}","description":"",
        "twitter":{"via":"x"},"facebook":{"attributes":{"target":"_blank"}},
        "linkedin":{"attributes":{"target":"_blank","rel":"me"}},"googleplus":"id"})")
                           ->personalize(&data);
    EXPECT_TRUE(share->json().equals(json(R"({"type":"share","platforms":["twitter","facebook","linkedin","googleplus"],
        "link":{"url":"http://p.example/","attributes":{"target":"_blank"}},"label":"Hi Ann","description":"",
        "twitter":{"via":"x"},"facebook":{},"linkedin":{"attributes":{"rel":"me"}},"googleplus":"id"})")))
        << share->json().json();

    // Attributes a modifier added appear under the platform's member, as a
    // new object where the member was none.
    Fixer fixer;
    auto const modified = share->modify(fixer);
    JSON::Value const out = modified->json();
    EXPECT_TRUE(out.get("googleplus").equals(json(R"({"attributes":{"data-fixed":"yes"}})"))) << out.json();
    EXPECT_TRUE(out.get("linkedin").equals(json(R"({"attributes":{"rel":"me","data-fixed":"yes"}})"))) << out.json();

    // Without "link" every attribute of a link differs from nothing.
    auto const own = block(R"({"type":"share","platforms":["twitter"],"attributes":{"rel":"x"}})");
    EXPECT_TRUE(own->json().get("twitter").equals(json(R"({"attributes":{"rel":"x"}})"))) << own->json().json();

    // The output is the caller's: changing it changes no block.
    JSON::Value changed = modified->json();
    changed.get("linkedin").get("attributes").set("rel", JSON::Value("changed"));
    EXPECT_TRUE(modified->json().get("linkedin").equals(json(R"({"attributes":{"rel":"me","data-fixed":"yes"}})")));
}

TEST_F(ShareBlockTest, EmbeddedIcons)
{
    auto const share = block(R"({"type":"share","platforms":["twitter","facebook","twitter"]})");
    TestResources resources;
    resources.serve(icons + "Rounded/twitter.png", "TW", "image/png");
    resources.serve(icons + "Rounded/facebook.png", "FB", "image/png");
    auto const generator = share->prepare(&resources, OutputFlags::embed);
    EXPECT_TRUE(resources.problems.empty());
    // Only the icon service was asked, once per icon.
    EXPECT_EQ(resources.requested, (std::vector<std::string>{icons + "Rounded/twitter.png",
                                                             icons + "Rounded/facebook.png",
                                                             icons + "Rounded/twitter.png"}));

    TestMIME mime;
    generator->prepare(mime);
    // One part per picture, however often it is shown.
    ASSERT_EQ(mime.parts.size(), 2u);
    EXPECT_EQ(mime.parts[0].data, "TW");
    EXPECT_EQ(mime.parts[0].name, icons + "Rounded/twitter.png");
    EXPECT_EQ(mime.parts[0].type, "image/png");
    EXPECT_TRUE(mime.parts[0].kept);
    EXPECT_EQ(mime.parts[1].data, "FB");
    std::string const markup = content(*generator);
    for (auto const& part : mime.parts) {
        std::string const cid = "src=\"cid:" + part.id.substr(1, part.id.size() - 2) + "\"";
        EXPECT_NE(markup.find(cid), std::string::npos) << markup;
    }
    EXPECT_EQ(count(markup, "src=\"cid:"), 3u);

    // The web version links the icons.
    TestResources web;
    auto const linked = share->prepare(&web, OutputFlags::embed | OutputFlags::webVersion);
    EXPECT_TRUE(web.requested.empty());
    EXPECT_EQ(count(content(*linked), "src=\"" + icons), 3u);
}

TEST_F(ShareBlockTest, IconsThatFailToLoad)
{
    auto const share = block(R"({"type":"share","platforms":["twitter","linkedin"]})");
    for (unsigned flags : {OutputFlags::embed, OutputFlags::embed | OutputFlags::lenient}) {
        TestResources resources;
        resources.serve(icons + "Rounded/twitter.png", "TW", "image/png");
        auto const generator = share->prepare(&resources, flags);
        // The block names itself in its problem.
        EXPECT_EQ(resources.problems,
                  std::vector<std::string>{"Share: Unable to retrieve image " + icons + "Rounded/linkedin.png"});
        // The message gets what arrived; nothing is thrown where no one
        // could catch it.
        TestMIME mime;
        EXPECT_NO_THROW(generator->prepare(mime));
        EXPECT_EQ(mime.parts.size(), 1u);
        // The missing icon keeps its own address.
        EXPECT_NE(content(*generator).find("src=\"" + icons + "Rounded/linkedin.png\""), std::string::npos);
    }

    // Late answers still reach the generator.
    TestResources late;
    late.deferred = true;
    auto const generator = share->prepare(&late, OutputFlags::embed);
    late.answer();
    EXPECT_EQ(late.problems.size(), 2u);

    // Icons to embed without any resources.
    EXPECT_THROW(share->prepare(nullptr, OutputFlags::embed), std::runtime_error);
}
