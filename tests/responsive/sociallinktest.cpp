// The links of social platforms as link modifiers see them: addresses
// computed per recipient until a modifier fixes one, the attributes a share
// link merges from its page and its platform, the attributes a follow link
// takes from its platform, and what reading and writing attributes does.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/followlink.h"
#include "responsive/blocks/sharelink.h"
#include "responsive/linkcontainer.h"
#include "responsive/platforms/base.h"
#include "responsive/platforms/dummy.h"
#include "responsive/template.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Responsive::FollowLink;
using Quillmere::Responsive::LinkContainer;
using Quillmere::Responsive::ShareLink;
using Quillmere::Responsive::SocialLink;
using Quillmere::Responsive::Template;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;
using ResponsiveTest::local;
using ResponsiveTest::LocalServices;
namespace Platform = Quillmere::Responsive::Platform;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs reported(SocialLink const& link)
{
    Pairs pairs;
    link.attributes([&pairs](char const* name, char const* value) { pairs.emplace_back(name, value); });
    return pairs;
}

std::unique_ptr<Platform::Base const> platform(char const* name, std::string const& settings)
{
    auto made = Platform::Base::create(Version(28), name, json(settings));
    if (!made) made = std::make_unique<Platform::Dummy const>(Version(28), name, json(settings));
    return made;
}

using SocialLinks = LocalServices;

} // namespace

TEST_F(SocialLinks, ShareLinkMergesPageAndPlatformAttributes)
{
    Template const description(Version(28), json(R"("about {$name}")"));
    LinkContainer const page(Version(28), json(R"({"url":"http://p.example/","attributes":{"target":"_blank",
        "rel":"page","n":5}})"),
                             nullptr);
    auto const twitter = platform("twitter", R"({"attributes":{"rel":"platform","class":"tw"}})");
    ShareLink const link(&description, &page, twitter.get());

    // The platform's value wins; a number is readable but not reported.
    std::string const address = local + "tweet?url=http%3a%2f%2fp.example%2f&text=about+%7b%24name%7d";
    EXPECT_EQ(reported(link), (Pairs{{"href", address}, {"target", "_blank"}, {"rel", "platform"}, {"class", "tw"}}));
    EXPECT_STREQ(link.attribute("n"), "5");
    EXPECT_EQ(link.attribute("missing"), nullptr);
    // The page's own attributes are untouched.
    EXPECT_STREQ(page.attribute("rel"), "page");

    // A page without attributes: the platform's, copied.
    LinkContainer const plain(Version(28), json(R"("http://p.example/")"), nullptr);
    ShareLink const copied(&description, &plain, twitter.get());
    EXPECT_EQ(reported(copied).size(), 3u);
    EXPECT_NE(copied.attributes().pointer(), twitter->attributes().pointer());
}

TEST_F(SocialLinks, AddressIsComputedForTheDataUntilFixed)
{
    Karvolin::Data ann, bob;
    ann.assign("name", Karvolin::VariantValue("ann"));
    bob.assign("name", Karvolin::VariantValue("bob"));
    auto const twitter = platform("twitter", R"("{$name}")");
    FollowLink const read(twitter.get());
    EXPECT_STREQ(read.url(), (local + "tw/{$name}").c_str());

    FollowLink forAnn(read, &ann);
    EXPECT_STREQ(forAnn.url(), (local + "tw/ann").c_str());
    EXPECT_FALSE(forAnn.fixed());

    forAnn.url("http://fixed.example/");
    EXPECT_TRUE(forAnn.fixed());
    // The fixed address travels with every copy, whatever its data.
    FollowLink const forBob(forAnn, &bob);
    EXPECT_STREQ(forBob.url(), "http://fixed.example/");
    EXPECT_EQ(reported(forBob), (Pairs{{"href", "http://fixed.example/"}}));
    // A null address fixes the empty one.
    forAnn.url(nullptr);
    EXPECT_STREQ(forAnn.url(), "");
}

TEST_F(SocialLinks, DummyShareLinkHasAnEmptyAddressFirst)
{
    Template const description(Version(28), json("null"));
    LinkContainer const page(Version(28), json(R"({"url":"http://p.example/","attributes":{"title":"t"}})"), nullptr);
    auto const unknown = platform("mastodon", R"({"attributes":{"rel":"me"}})");
    ShareLink const link(&description, &page, unknown.get());
    EXPECT_EQ(reported(link), (Pairs{{"href", ""}, {"title", "t"}, {"rel", "me"}}));
}

TEST_F(SocialLinks, FollowLinkAttributes)
{
    // Without attributes of its platform a link reports only its address.
    auto const bare = platform("linkedin", R"("jane")");
    FollowLink const plain(bare.get());
    EXPECT_EQ(reported(plain), (Pairs{{"href", local + "in/jane"}}));

    // The links as read share the platform's object; copies own theirs.
    auto const facebook = platform("facebook", R"({"identifier":"acme","attributes":{"rel":"me","href":"x"}})");
    FollowLink const read(facebook.get());
    EXPECT_EQ(read.attributes().pointer(), facebook->attributes().pointer());
    FollowLink copy(read, nullptr);
    copy.attribute("rel", nullptr);
    copy.attribute("data-n", "1");
    // A null attribute reads as missing and is not reported; an attribute
    // "href" of the object comes after the address.
    EXPECT_EQ(copy.attribute("rel"), nullptr);
    EXPECT_EQ(reported(copy), (Pairs{{"href", local + "fb/acme"}, {"href", "x"}, {"data-n", "1"}}));
    copy.removeAttribute("href");
    EXPECT_EQ(reported(copy), (Pairs{{"href", local + "fb/acme"}, {"data-n", "1"}}));
    // The platform's settings never changed.
    EXPECT_TRUE(facebook->attributes().equals(json(R"({"rel":"me","href":"x"})")));
}
