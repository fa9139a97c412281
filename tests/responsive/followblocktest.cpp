// The follow block: profile links per platform, icons without a link where
// the address is empty, the icon cell before and from version 26, link
// rewriting of every platform link, its JSON, and embedded icons.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/followblock.h"
#include "responsive/generator.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Element;
using Quillmere::Responsive::FollowBlock;
using Quillmere::Responsive::Link;
using Quillmere::Responsive::LinkModifier;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::icons;
using ResponsiveTest::json;
using ResponsiveTest::local;
using ResponsiveTest::LocalServices;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

using FollowBlockTest = LocalServices;

// Prepares the element with resources that live only for this call, so the requests and problems
// they collect are lost. A test that checks those has to prepare the element itself, as
// EmbeddedIcons does.
std::string cell(Element const& element, unsigned flags = 0)
{
    TestResources resources;
    return content(*element.prepare(&resources, flags));
}

// Sets an attribute on every link it sees.
class Marker : public LinkModifier {
public:
    // The link is changed in place through the reference. Tests then look for the attribute in the
    // block that modify() returns.
    void replaceLink(Link& link) override
    {
        ++seen;
        link.attribute("data-seen", "1");
    }
    // Counts over the life of the object and is never reset, so a test that expects an exact
    // number needs a fresh Marker.
    int seen = 0;
};

} // namespace

// The expected cells are put together from shared pieces, so that the two versions differ only in
// where the spacing sits: on the picture at 25, on an inner table cell at 26.
TEST_F(FollowBlockTest, IconCellsByVersion)
{
    // The leading @ is dropped from the identifier: "@acme" becomes the profile address tw/acme.
    // For mastodon "acme" yields no address, so that icon stands for the unlinked case.
    std::string const item = R"({"type":"follow","platforms":{"twitter":"@acme","mastodon":"acme"},"icon":{"size":20},
        "label":"Follow us"})";
    std::string const style = R"(style="height:auto;width:20px;")";
    // The cells are compared as whole strings, so the order of the properties counts too: they are
    // written alphabetically.
    std::string const margins = R"(style="height:auto;margin-bottom:5px;margin-right:5px;margin-top:5px;width:20px;")";
    // The label takes a row of its own above the icons, and its colspan equals the number of
    // platforms, two here. The item sets no "align", yet the table is aligned left.
    std::string const head = R"(<td><table class="socialmedia" align="left" style="text-align:left;">)"
                             R"(<tr><td colspan="2">Follow us</td></tr><tr>)";

    // Below 26: the picture in the cell, spaced by its margins. An empty
    // address gets no link at all.
    std::string const twitter = R"(<img src=")" + icons + R"(Rounded/twitter.png" width="20" alt="Twitter" )";
    std::string const mastodon = R"(<img src=")" + icons + R"(Rounded/mastodon.png" width="20" alt="mastodon" )";
    std::string const profile = R"(<a href=")" + local + R"(tw/acme">)";
    // 25 and 26 are the two sides of the change, so a boundary moved by one version fails one of
    // the two comparisons.
    EXPECT_EQ(cell(*block(item, 25)), head + R"(<td align="left">)" + profile + twitter + margins + "></a></td>" +
                                          R"(<td align="left">)" + mastodon + margins + "></td></tr></table></td>");

    // From 26: a table cell of its own holds the picture and the spacing.
    std::string const box = R"(<table><tr><td style="padding-bottom:5px;padding-right:5px;padding-top:5px;">)";
    // The link sits inside the inner table cell and encloses just the picture, so the padding
    // around the icon is not part of the link.
    EXPECT_EQ(cell(*block(item, 26)), head + R"(<td align="left">)" + box + profile + twitter + style +
                                          "></a></td></tr></table></td>" + R"(<td align="left">)" + box + mastodon +
                                          style + "></td></tr></table></td></tr></table></td>");
}

TEST_F(FollowBlockTest, SettingsRead)
{
    // Takes the members without outer braces and adds the type in front. The cast gives a null
    // pointer for any other kind of block, and the calls below use the result without a check.
    auto const read = [](std::string const& members) {
        return std::dynamic_pointer_cast<FollowBlock const>(block(R"({"type":"follow",)" + members + "}"));
    };
    // Platforms in the object's order; an array names none.
    auto const follow = read(R"("platforms":{"linkedin":"jane","twitter":{"identifier":"acme","attributes":
        {"rel":"me"}}},"align":"right")");
    // Has to stop the test on failure, because the next lines index the list.
    ASSERT_EQ(follow->links().size(), 2u);
    // Both spellings of a platform lead to an address: a plain string is the identifier itself, an
    // object holds it under "identifier" next to its attributes.
    EXPECT_STREQ(follow->links()[0]->url(), (local + "in/jane").c_str());
    EXPECT_STREQ(follow->links()[1]->url(), (local + "tw/acme").c_str());
    EXPECT_EQ(follow->images(), 2u);
    // The item names no icon type, so this is the default, and it is also the folder in the
    // picture's address below.
    EXPECT_EQ(follow->follow().iconType(), "Rounded");
    EXPECT_EQ(read(R"("platforms":["twitter"])")->images(), 0u);
    // The default style gives the same address as the share block's.
    EXPECT_NE(cell(*follow).find(icons + "Rounded/linkedin.png"), std::string::npos);
    // A platform's own attributes end up on its link, after the href.
    EXPECT_NE(cell(*follow).find(R"(<a href=")" + local + R"(tw/acme" rel="me">)"), std::string::npos) << cell(*follow);
}

TEST_F(FollowBlockTest, PersonalisedIdentifiersAndRewriting)
{
    Karvolin::Data data;
    data.assign("account", Karvolin::VariantValue("ann"));
    // Each identifier is a template. "{$account}" becomes "ann" before the address is built, which
    // gives tw/ann; "page" has no variable and stays as it is.
    auto const follow = block(R"({"type":"follow","platforms":{"twitter":"{$account}","facebook":"page"}})");
    auto const personal = follow->personalize(&data);
    EXPECT_NE(cell(*personal).find(R"(href=")" + local + R"(tw/ann")"), std::string::npos) << cell(*personal);

    // The rule has no condition on the address, so it applies to both platforms. It works on the
    // personalised block, which is why the result holds tw/ann together with utm=mail.
    LinkSettings rules(Version(28), json(R"([{"params":{"utm":"mail"}}])"));
    auto const rewritten = personal->modify(rules);
    // modify() can return a null pointer when nothing was changed, so this check has to come
    // before the result is used.
    ASSERT_NE(rewritten, nullptr);
    std::string const markup = cell(*rewritten);
    EXPECT_NE(markup.find(R"(href=")" + local + R"(tw/ann?utm=mail")"), std::string::npos) << markup;
    EXPECT_NE(markup.find(R"(href=")" + local + R"(fb/page?utm=mail")"), std::string::npos) << markup;

    // Every link is offered, also one without an address.
    Marker marker;
    auto const marked = block(R"({"type":"follow","platforms":{"twitter":"a","x":"b"}})")->modify(marker);
    // Both platforms are counted, one call for each. The search below is satisfied by a single
    // marked link.
    EXPECT_EQ(marker.seen, 2);
    EXPECT_NE(cell(*marked).find(R"(data-seen="1")"), std::string::npos);
}

TEST_F(FollowBlockTest, Json)
{
    // One platform in each spelling, and an empty label. In the JSON the short form "acme" comes
    // back as an object with empty attributes, and the empty label is kept rather than left out.
    auto const follow = block(R"({"type":"follow","label":"","platforms":{"twitter":"acme",
        "facebook":{"identifier":"fb","attributes":{"rel":"me"}}}})");
    EXPECT_TRUE(follow->json().equals(json(R"({"type":"follow","label":"","platforms":{
        "twitter":{"identifier":"acme","attributes":{}},
        "facebook":{"identifier":"fb","attributes":{"rel":"me"}}}})")))
        << follow->json().json();

    Marker marker;
    auto const marked = follow->modify(marker);
    // Attributes set by a modifier are part of the copy's JSON, next to those the item already
    // had: "rel" stays and "data-seen" joins it.
    EXPECT_TRUE(marked->json().get("platforms").equals(json(R"({
        "twitter":{"identifier":"acme","attributes":{"data-seen":"1"}},
        "facebook":{"identifier":"fb","attributes":{"rel":"me","data-seen":"1"}}})")))
        << marked->json().json();

    // The output is the caller's: changing it changes no platform.
    auto out = follow->json();
    // If json() handed out the attributes the block itself works with, this write would turn
    // rel="me" into rel="changed" in the markup checked next.
    out.get("platforms").get("facebook").get("attributes").set("rel", Quillmere::JSON::Value("changed"));
    EXPECT_NE(cell(*follow).find(R"(rel="me")"), std::string::npos);

    // Platforms that are no object are written into nothing.
    EXPECT_TRUE(block(R"({"type":"follow","platforms":[1]})")
                    ->json()
                    .equals(json(R"({"type":"follow","platforms":[1]})")));
}

TEST_F(FollowBlockTest, EmbeddedIcons)
{
    auto const follow = block(R"({"type":"follow","platforms":{"twitter":"a","facebook":"b"}})");
    TestResources resources;
    // Only one of the two icons is served, so a single run covers both an icon that arrives and
    // one that fails.
    resources.serve(icons + "Rounded/twitter.png", "TW", "image/png");
    auto const generator = follow->prepare(&resources, OutputFlags::embed);
    // Icons are requested while the block is prepared, in the order of the platforms. The failed
    // one is already reported by then, before any MIME message is involved.
    EXPECT_EQ(resources.requested,
              (std::vector<std::string>{icons + "Rounded/twitter.png", icons + "Rounded/facebook.png"}));
    // The block names itself in its problem.
    EXPECT_EQ(resources.problems,
              std::vector<std::string>{"Follow: Unable to retrieve image " + icons + "Rounded/facebook.png"});
    TestMIME mime;
    // A missing icon must not stop the message from being built: it simply adds no part.
    EXPECT_NO_THROW(generator->prepare(mime));
    ASSERT_EQ(mime.parts.size(), 1u);
    EXPECT_EQ(mime.parts[0].data, "TW");
    std::string const& id = mime.parts[0].id;
    std::string const markup = content(*generator);
    // The first and last characters of the part's id are cut off, since a Content-ID is enclosed
    // in angle brackets and a cid: address is written without them.
    EXPECT_NE(markup.find("src=\"cid:" + id.substr(1, id.size() - 2) + "\""), std::string::npos) << markup;
    // The icon that could not be loaded still points to its web address.
    EXPECT_NE(markup.find("src=\"" + icons + "Rounded/facebook.png\""), std::string::npos) << markup;
}
