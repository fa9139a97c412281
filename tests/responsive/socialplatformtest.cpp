// Social platforms: which class each name makes, icon addresses in every
// style, share request addresses with their variables encoded, profile
// addresses (prefixes, dropped "@" and "+", full addresses normalised), the
// Facebook and Twitter settings, and the checks on the service addresses.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/linkcontainer.h"
#include "responsive/platforms/base.h"
#include "responsive/platforms/dummy.h"
#include "responsive/platforms/facebook.h"
#include "responsive/platforms/serviceaddresses.h"
#include "responsive/platforms/twitter.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::LinkContainer;
using Quillmere::Responsive::ServiceAddresses;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;
using ResponsiveTest::local;
using ResponsiveTest::LocalServices;
namespace Platform = Quillmere::Responsive::Platform;

namespace {

// The platform of `name` with the settings `settings` (JSON text), a dummy
// for a name no service has.
std::unique_ptr<Platform::Base const> platform(char const* name, std::string const& settings = "null",
                                               uint64_t version = 28)
{
    // create() gives null for a name that no service has, and the dummy then takes its place.
    // Tests that care about the null itself call create() directly.
    auto made = Platform::Base::create(Version(version), name, json(settings));
    if (!made) made = std::make_unique<Platform::Dummy const>(Version(version), name, json(settings));
    return made;
}

// Data with a filled variable and one that is set but empty, so that an empty rendering can be
// told from a source that is missing.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("ann"));
    data.assign("via", Karvolin::VariantValue(""));
    return data;
}

using SocialPlatform = LocalServices;

} // namespace

TEST_F(SocialPlatform, NamesAltTextsAndIcons)
{
    struct Case {
        char const* name;
        char const* type;
        char const* alt;
        std::string icon;
    };
    std::string const base = ResponsiveTest::icons;
    // Known types are matched without regard to case and written in the spelling of their folder,
    // so "ROUNDEDcorners" gives "RoundedCorners". An empty type leaves an empty path segment,
    // hence the doubled slash before googleplus.png. Another type gets a capital first letter and
    // is encoded, as "X%2Fy" shows.
    std::vector<Case> const cases = {
        {"twitter", "rounded", "Twitter", base + "Rounded/twitter.png"},
        // Another icon file for the same service.
        {"twitter2", "Rounded", "Twitter", base + "Rounded/twitter2.png"},
        {"facebook", "ROUNDEDcorners", "Facebook", base + "RoundedCorners/facebook.png"},
        {"linkedin", "sQUARE", "LinkedIn", base + "Square/linkedin.png"},
        {"googleplus", "", "Google+", base + "/googleplus.png"},
        // Names are compared exactly: these are no services.
        {"Twitter", "rounded", "Twitter", base + "Rounded/Twitter.png"},
        {"mastodon", "rounded", "mastodon", base + "Rounded/mastodon.png"},
        // A name or type from the document cannot leave its path segment.
        {"a/../b?c#d", "x/y", "a/../b?c#d", base + "X%2Fy/a%2F..%2Fb%3Fc%23d.png"},
    };
    for (Case const& test : cases) {
        auto const made = platform(test.name);
        EXPECT_STREQ(made->alt(), test.alt) << test.name;
        EXPECT_EQ(made->icon(test.type), test.icon) << test.name;
    }
    // The alternative text cannot tell this name from the real service, since a dummy shows its
    // own name, here also "Twitter". The null result is what proves that the case of the letters
    // counts.
    EXPECT_EQ(Platform::Base::create(Version(28), "Twitter", json("null")), nullptr);
    // A trailing blank is not trimmed away either.
    EXPECT_EQ(Platform::Base::create(Version(28), "twitter ", json("null")), nullptr);
    // The temporary platform lives until the end of the full expression, so the cast pointer is
    // still valid when it is compared.
    EXPECT_NE(dynamic_cast<Platform::Twitter const*>(platform("twitter2").get()), nullptr);
}

TEST_F(SocialPlatform, ShareAddresses)
{
    // The page and its title come from the block's link; the description is
    // given by the block. "+" reaches the service as a blank, "%25" as "%".
    LinkContainer const page(Version(28), json(R"({"url":"http://page.example/a?b=1&c=2","title":"T & T"})"),
                             nullptr);
    // Text that already holds escapes is not encoded a second time: "%25" stays as it is. Each of
    // the two blanks around the "+" becomes a "+" and the plus is kept, which makes the three in a
    // row below.
    std::string const text = "Hi + you 100%25";
    // The page address is encoded in full with lower case hex digits, so its own "?" and "&"
    // cannot be taken for parts of the request.
    std::string const url = "http%3a%2f%2fpage.example%2fa%3fb%3d1%26c%3d2";
    std::string const shared = "Hi+++you+100%25";

    struct Case {
        char const* name;
        std::string settings;
        std::string expected;
    };
    // The order of the variables is part of the expectation. Hashtags in an array are joined with
    // commas and other values are skipped, so ["x","y",3] becomes "x,y" and then "x%2cy". A dummy
    // has no share page and gives an empty address, even with a full address as its identifier.
    std::vector<Case> const cases = {
        {"twitter", R"({"via":"acme","hashtags":["x","y",3]})",
         local + "tweet?url=" + url + "&via=acme&text=" + shared + "&hashtags=x%2cy"},
        {"twitter", R"({"hashtags":"a,b"})", local + "tweet?url=" + url + "&text=" + shared + "&hashtags=a%2cb"},
        // No strings among the hashtags: no variable.
        {"twitter", R"({"hashtags":[1,2]})", local + "tweet?url=" + url + "&text=" + shared},
        {"twitter", R"({"hashtags":[]})", local + "tweet?url=" + url + "&text=" + shared},
        {"facebook", R"({"appid":"99","redirect_uri":"http://back.example/"})",
         local + "feed?display=popup&link=" + url + "&app_id=99&redirect_uri=http%3a%2f%2fback.example%2f" +
             "&caption=T+%26+T&description=" + shared},
        // An application id alone is discarded for the default pair.
        {"facebook", R"({"appid":"99"})",
         local + "feed?display=popup&link=" + url + "&app_id=12345&redirect_uri=http%3a%2f%2f127.0.0.1%3a8391%2fdone" +
             "&caption=T+%26+T&description=" + shared},
        {"linkedin", "null", local + "article?mini=true&url=" + url + "&title=T+%26+T&summary=" + shared},
        {"googleplus", "null", local + "gshare?url=" + url},
        {"mastodon", R"({"identifier":"https://social.example/@a"})", ""},
    };
    for (Case const& test : cases) {
        // No data is passed, so nothing is rendered for a recipient here; the next test covers
        // that.
        EXPECT_EQ(platform(test.name, test.settings)->share(page, text, nullptr), test.expected)
            << test.name << " " << test.settings;
    }

    // Without a title and a text the optional variables are left out.
    LinkContainer const bare(Version(28), json(R"("http://page.example/")"), nullptr);
    // A bare string as the link has no title, so both title and summary disappear instead of
    // staying as empty variables.
    EXPECT_EQ(platform("linkedin")->share(bare, "", nullptr),
              local + "article?mini=true&url=http%3a%2f%2fpage.example%2f");
    // The application id and its redirect are not optional: without settings the default pair is
    // still sent.
    EXPECT_EQ(platform("facebook")->share(bare, "", nullptr),
              local + "feed?display=popup&link=http%3a%2f%2fpage.example%2f&app_id=12345" +
                  "&redirect_uri=http%3a%2f%2f127.0.0.1%3a8391%2fdone");
}

TEST_F(SocialPlatform, TwitterViaRendersForTheRecipient)
{
    Karvolin::Data const data = recipient();
    LinkContainer const page(Version(28), json(R"("http://p.example/")"), nullptr);
    // The text is empty in all the calls below, so "via" follows the page address directly.
    std::string const start = local + "tweet?url=http%3a%2f%2fp.example%2f";
    // The template is rendered before it is encoded, so the recipient's value lands in the
    // address.
    EXPECT_EQ(platform("twitter", R"({"via":"{$name}"})")->share(page, "", &data), start + "&via=ann");
    // A source that renders empty still names the variable.
    EXPECT_EQ(platform("twitter", R"({"via":"{$via}"})")->share(page, "", &data), start + "&via=");
    // A template that fails is used as written; without data it is not run.
    EXPECT_EQ(platform("twitter", R"({"via":"{if}"})")->share(page, "", &data), start + "&via=%7bif%7d");
    // The braces and the dollar sign of the unrendered source are encoded like other text.
    EXPECT_EQ(platform("twitter", R"({"via":"{$name}"})")->share(page, "", nullptr), start + "&via=%7b%24name%7d");
    // A number is no source at all, so the variable is left out, in contrast to a source that
    // renders empty.
    EXPECT_EQ(platform("twitter", R"({"via":5})")->share(page, "", nullptr), start);
}

TEST_F(SocialPlatform, FollowAddresses)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* name;
        std::string settings;
        std::string expected;
    };
    // One leading sign is dropped at most, and by the service that uses it: "@@acme" becomes
    // "@acme" for Twitter, while Facebook keeps its "@" and Google+ keeps a "+" at the end. In a
    // full address the scheme and host turn to lower case, the path keeps its case and a blank
    // becomes "%20". A missing or numeric identifier leaves the bare prefix, but a dummy has no
    // prefix and gives an empty address.
    std::vector<Case> const cases = {
        {"twitter", R"("acme")", local + "tw/acme"},
        {"twitter", R"("@acme")", local + "tw/acme"},
        {"twitter", R"({"identifier":"@@acme"})", local + "tw/@acme"},
        {"twitter2", R"({"identifier":"{$name}"})", local + "tw/ann"},
        {"facebook", R"("@acme")", local + "fb/@acme"},
        {"googleplus", R"("+acme")", local + "gp/acme"},
        {"googleplus", R"("acme+")", local + "gp/acme+"},
        {"linkedin", R"({"identifier":"jane-doe"})", local + "in/jane-doe"},
        // A full address is its own profile, in normal form.
        {"twitter", R"("HTTPS://Twitter.EXAMPLE/Acme")", "https://twitter.example/Acme"},
        {"facebook", R"("http://fb.example/a page")", "http://fb.example/a%20page"},
        // Only web addresses count as full addresses.
        {"linkedin", R"("ftp://x.example/y")", local + "in/ftp://x.example/y"},
        {"twitter", "null", local + "tw/"},
        {"twitter", R"({"identifier":5})", local + "tw/"},
        {"mastodon", R"("https://social.example/@a")", "https://social.example/@a"},
        {"mastodon", R"("acme")", ""},
    };
    for (Case const& test : cases) {
        // Data is passed for all the rows, though the one with {$name} is the one it changes.
        EXPECT_EQ(platform(test.name, test.settings)->follow(&data), test.expected)
            << test.name << " " << test.settings;
    }
    // Without data, and with a template that fails, the source is used.
    EXPECT_EQ(platform("twitter", R"("{$name}")")->follow(nullptr), local + "tw/{$name}");
    EXPECT_EQ(platform("twitter", R"("{if}")")->follow(&data), local + "tw/{if}");
    // Syntax 1 below version 23.
    EXPECT_EQ(platform("twitter", R"("{$name}")", 22)->follow(&data), local + "tw/ann");
}

TEST_F(SocialPlatform, SettingsRead)
{
    // Hashtags given as one string are kept unchanged and are not split at the commas.
    auto const twitter = platform("twitter", R"({"identifier":"x","attributes":{"rel":"me"},"hashtags":"a,b,c"})");
    // A cast to a reference throws if the platform has another class, so a wrong class fails the
    // test here instead of giving a null pointer.
    EXPECT_EQ(dynamic_cast<Platform::Twitter const&>(*twitter).hashtags(), "a,b,c");
    EXPECT_TRUE(twitter->attributes().equals(json(R"({"rel":"me"})")));
    EXPECT_EQ(twitter->identifier().source(), "x");
    // A bare value is the identifier and carries no attributes.
    auto const bare = platform("facebook", R"("acme")");
    EXPECT_TRUE(bare->attributes().isNull());
    EXPECT_EQ(bare->identifier().source(), "acme");

    struct Case {
        std::string settings;
        std::string application;
        std::string redirect;
    };
    // The application id and the redirect count as a pair of strings. If one is missing, or the id
    // is the number 1 instead of "1", both are replaced by the defaults, so an id is not combined
    // with the redirect of another application.
    std::vector<Case> const cases = {
        {R"({"appid":"1","redirect_uri":"http://r.example/"})", "1", "http://r.example/"},
        {R"({"appid":"1"})", "12345", local + "done"},
        {R"({"redirect_uri":"http://r.example/"})", "12345", local + "done"},
        {R"({"appid":1,"redirect_uri":"http://r.example/"})", "12345", local + "done"},
    };
    for (Case const& test : cases) {
        auto const made = platform("facebook", test.settings);
        auto const& facebook = dynamic_cast<Platform::Facebook const&>(*made);
        EXPECT_EQ(facebook.application(), test.application) << test.settings;
        EXPECT_EQ(facebook.redirect(), test.redirect) << test.settings;
    }
}

TEST(ServiceAddresses, DefaultsPassTheirOwnCheck)
{
    ServiceAddresses const defaults;
    // install() refuses addresses that break these rules, so the built-in ones have to meet them
    // too.
    EXPECT_NO_THROW(defaults.check());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests the prefix.
    EXPECT_EQ(defaults.thumbnails.rfind("https://", 0), 0u);
}

TEST(ServiceAddresses, FaultyAddressesAreRefused)
{
    struct Case {
        char const* label;
        // A plain function pointer is enough, because the lambdas capture nothing. A row changes
        // one field, so the message can be traced to that field.
        void (*change)(ServiceAddresses&);
        char const* message;
    };
    std::vector<Case> const cases = {
        {"icons without slash", [](ServiceAddresses& a) { a.icons = "http://127.0.0.1/icons"; },
         "Service addresses: icons must end in \"/\": http://127.0.0.1/icons"},
        {"icons not on the web", [](ServiceAddresses& a) { a.icons = "ftp://127.0.0.1/"; },
         "Service addresses: icons is no web address (Unknown protocol): ftp://127.0.0.1/"},
        {"share page with a query", [](ServiceAddresses& a) { a.linkedin.share = "http://127.0.0.1/s?x=1"; },
         "Service addresses: linkedin share page must have no query or fragment: http://127.0.0.1/s?x=1"},
        {"profile without slash", [](ServiceAddresses& a) { a.googleplus.profile = "http://127.0.0.1/p"; },
         "Service addresses: googleplus profile prefix must end in \"/\": http://127.0.0.1/p"},
        {"application id", [](ServiceAddresses& a) { a.facebookApp = "12a"; },
         "Service addresses: facebook application id must be decimal digits: 12a"},
        {"no application id", [](ServiceAddresses& a) { a.facebookApp = ""; },
         "Service addresses: facebook application id must be decimal digits: "},
        {"redirect", [](ServiceAddresses& a) { a.facebookRedirect = "back"; },
         "Service addresses: facebook redirect is no web address (No protocol is set): back"},
        {"thumbnails in clear", [](ServiceAddresses& a) { a.thumbnails = "http://127.0.0.1/t/"; },
         "Service addresses: thumbnails must be an https address: http://127.0.0.1/t/"},
        {"thumbnails without slash", [](ServiceAddresses& a) { a.thumbnails = "https://127.0.0.1/t"; },
         "Service addresses: thumbnails must end in \"/\": https://127.0.0.1/t"},
    };
    for (Case const& test : cases) {
        // A fresh set of local addresses for each row keeps a fault from carrying over into the
        // next one.
        ServiceAddresses addresses = ResponsiveTest::localServices();
        test.change(addresses);
        try {
            ServiceAddresses::install(addresses);
            // Reached when install() returns without throwing. An exception that is no
            // runtime_error is not caught here and fails the test through the framework.
            ADD_FAILURE() << test.label << ": accepted";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), test.message) << test.label;
        }
        // What was in force stays in force.
        EXPECT_EQ(ServiceAddresses::current()->icons, ServiceAddresses().icons) << test.label;
    }
}

TEST(ServiceAddresses, PlatformsKeepTheAddressesTheyWereMadeWith)
{
    // The order matters: one platform is made under the local addresses, then the defaults are
    // installed, then the second is made. Both are asked after the change, so the first shows that
    // it kept what it was made with.
    ServiceAddresses::install(ResponsiveTest::localServices());
    auto const before = platform("twitter", R"("acme")");
    // An empty initialiser means the default addresses. It also leaves them in force for the tests
    // that follow.
    ServiceAddresses::install({});
    auto const after = platform("twitter", R"("acme")");
    EXPECT_EQ(before->follow(nullptr), local + "tw/acme");
    EXPECT_EQ(after->follow(nullptr), ServiceAddresses().twitter.profile + "acme");
}
