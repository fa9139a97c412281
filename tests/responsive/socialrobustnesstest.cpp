// Hostile share, follow and video blocks: JSON items changed by truncating,
// flipping bits, splicing and swapping values, read at several versions and
// in a narrow column, personalised, rewritten, prepared with and without
// embedded pictures and written out; and mutated video addresses and
// profile identifiers. Nothing may crash, leak or hang; the only failures
// allowed are the blocks' own problem texts, and no size is ever negative.

#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "responsive/platforms/base.h"
#include "responsive/platforms/dummy.h"
#include "responsive/platforms/videoproviders.h"
#include "socialservices.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::VideoProviders;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::LocalServices;
using ResponsiveTest::markup;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;
namespace Platform = Quillmere::Responsive::Platform;

namespace {

using SocialRobustness = LocalServices;

// Starting texts for the mutator, each well-formed JSON so that a lightly changed copy can still
// get past the parser. Usual settings are mixed with awkward ones: a platform named twice, a size
// of "-5", a null platform, and margins or paddings of 300 to 700 that can use up the room a block
// has.
std::vector<std::string> const corpus = {
    R"({"type":"share","platforms":["twitter","facebook","linkedin","googleplus","twitter2","x"],
        "link":{"url":"http://p.example/{$name}?a=1","title":"T {$name}","attributes":{"target":"_blank"}},
        "description":"D + 100%25 {$name}","label":"Share {$name}","font":{"color":"#000"},"align":"center",
        "icon":{"size":24,"type":"roundedcorners"},"twitter":{"via":"{$name}","hashtags":["a","b",1]},
        "facebook":{"appid":"1","redirect_uri":"http://r.example/","attributes":{"rel":"me"}},"margin":10})",
    R"({"type":"share","platforms":["twitter","twitter"],"url":"http://own.example/","title":"x",
        "attributes":{"rel":"x"},"icon":{"size":"-5"},"padding":{"left":300}})",
    R"({"type":"follow","platforms":{"twitter":"@{$name}","facebook":{"identifier":"page","attributes":{"rel":"me"}},
        "linkedin":"https://www.linkedin.example/in/a b","googleplus":"+g","m":"https://m.example/@a"},
        "label":"Follow","icon":{"size":40,"type":"Square"},"align":5,"margin":{"left":600}})",
    R"({"type":"follow","platforms":{"twitter":{"identifier":5},"x":null},"icon":{"size":0}})",
    R"({"type":"video","url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1","align":"center","embed":true,
        "link":{"url":"http://l.example/","title":"{$name}","css":{"color":"red"}},
        "rewrite":{"links":[{"params":{"v":"{$name}"}}]},"margin":20,"padding":{"left":700}})",
    R"({"type":"video","source":"https://vimeo.com/channels/staffpicks/{$id}","embed":"false"})",
};

// Values to swap, grouped by kind: general values, block types, platform names, and texts or
// addresses. The quotes belong to the strings, so swapping whole values keeps the JSON well
// formed. Some numbers lie just outside integer ranges: 4294967297 is 2^32 + 1 and becomes 1 when
// cut to 32 bits, and -2147483649 is one below the smallest 32-bit integer.
Mutator::Classes const classes = {
    {"10", "-5", "0", "2.5", "\"15\"", "true", "null", "[]", "{}", "4294967297", "-2147483649", "\"\"",
     "9223372036854775807"},
    {"\"share\"", "\"follow\"", "\"video\""},
    {"\"twitter\"", "\"facebook\"", "\"linkedin\"", "\"googleplus\"", "\"twitter2\"", "\"x/../y\"", "\"\""},
    {"\"{$name}\"", "\"{$id}\"", "\"{if}\"", "\"http://a.example/\"", "\"https://youtu.be/dQw4w9WgXcQ\"",
     "\"https://vimeo.com/12\"", "\"mailto:a@b\"", "\"@acme\"", "\"+g\""},
};

// Several of these open an object or array without closing it; run() skips a text that the parser
// refuses for it.
std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "\"platforms\":{", "\"platforms\":[",
                                         "\"icon\":{\"size\":", "\"link\":{", "\"url\":", "\"attributes\":{",
                                         "\"embed\":", "\n"};

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("id", Karvolin::VariantValue(76979871L));
    return data;
}

// Looks for a minus sign directly after a size, as an attribute or in a style: width="-5" and
// width:-5px fail, margin-left:-5px passes. The pattern may match inside a longer name, so
// line-height:-1 and max-width:-1px fail too.
void expectNoNegativeSize(std::string const& text)
{
    static std::regex const negative(R"((width|height|colspan)="-|(width|height):-)");
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
}

// Lets a step end with std::runtime_error and nothing else: a std::out_of_range or std::bad_alloc
// passes through and fails the test.
template <typename Step>
void allowProblem(Step const& step)
{
    try {
        step();
    } catch (std::runtime_error const&) {
    }
}

// Takes one item through the whole path in each context. Creating, personalising and rewriting
// stand outside allowProblem, so an exception there is a failure. The element is made afresh from
// the item for each context, whereas rules is shared by all of them.
void exercise(Value const& item, Karvolin::Data const& data, LinkSettings& rules, bool personalise)
{
    for (auto const& context : {document(28), document(25), document(20), column(40, 24)}) {
        std::shared_ptr<Element const> element = Element::create(context, item);
        if (personalise) element = element->personalize(&data);
        allowProblem([&] { (void)element->compile(true); });
        allowProblem([&] { (void)element->json(); });
        // On a null result the current element stays in use and goes on to prepare.
        if (auto changed = element->modify(rules)) element = changed;
        allowProblem([&] { (void)element->json(); });
        for (unsigned flags : {0u, OutputFlags::embed | OutputFlags::lenient, OutputFlags::webVersion}) {
            TestResources resources;
            resources.serve(ResponsiveTest::icons + "Rounded/twitter.png", "TW", "image/png");
            // Declared outside the step so that it outlives the lambda. It stays null when prepare
            // throws, and then there is nothing to write out for these flags.
            std::shared_ptr<Quillmere::Responsive::Generator const> generator;
            allowProblem([&] { generator = element->prepare(&resources, flags); });
            if (!generator) continue;
            TestMIME mime;
            // Runs unguarded: once there is a generator, even a std::runtime_error here fails the
            // test.
            generator->prepare(mime);
            // Row and cell are guarded separately, so a problem text from the row does not keep
            // the cell from being tried.
            allowProblem([&] {
                expectNoNegativeSize(
                    markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); }));
            });
            allowProblem([&] {
                expectNoNegativeSize(
                    markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, context->width()); }));
            });
        }
    }
}

// The count is of texts drawn, not of blocks exercised, since a text that does not parse uses up
// its turn. The seed sets the mutator's sequence.
void run(uint32_t seed, size_t count)
{
    Karvolin::Data const data = recipient();
    LinkSettings rules(Version(28), Parsed(R"([{"params":{"doc":"{$id}"}},{"protocol":"https"}])").value());
    // Takes the address of data, which is declared earlier and so is destroyed after these
    // settings.
    LinkSettings personal(rules, &data);
    Mutator mutator(corpus, seed, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value item;
        try {
            item = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(text);
        // Turns 0, 3, 6 and so on are personalised; in the others the block is compiled with its
        // placeholders still in place.
        exercise(item, data, personal, i % 3 == 0);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST_F(SocialRobustness, MutatedBlocks1)
{
    run(21, 600);
}

TEST_F(SocialRobustness, MutatedBlocks2)
{
    run(22, 600);
}

TEST_F(SocialRobustness, MutatedVideoAddressesAndIdentifiers)
{
    std::vector<std::string> const addresses = {
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10s", "youtu.be/dQw4w9WgXcQ",
        "http://www.youtube-nocookie.com/embed/dQw4w9WgXcQ/x", "https://vimeo.com/groups/shorts/videos/76979871",
        "www.vimeo.com/channels/staffpicks/1", "HTTPS://Twitter.EXAMPLE/a b?x=%41+1#f", "@acme", "+g",
    };
    // The zero byte is built with an explicit length, because the literal "\0" read as a C string
    // would give an empty token.
    Mutator mutator(addresses, 23,
                    {.tokens = {"/", "?", "&", "%", "+", "@", ":", "//", "watch?v=", "youtu.be/", "vimeo.com/",
                                "channels/", "videos/", "\n", std::string(1, '\0')}});
    std::vector<std::unique_ptr<Platform::Base const>> platforms;
    for (char const* name : {"twitter", "facebook", "linkedin", "googleplus"})
        platforms.push_back(Platform::Base::create(Version(28), name, Value()));
    for (size_t i = 0; i < 4000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(text);
        auto const found = VideoProviders::instance().parse(text);
        if (found) {
            // What a provider accepts is a plain identifier in the address.
            EXPECT_NE(text.find(found->identifier()), std::string::npos);
            EXPECT_EQ(found->identifier().find_first_not_of(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                      std::string::npos);
            // With position 0, rfind can match only at the very start, which makes this a prefix
            // test.
            EXPECT_EQ(found->address().rfind(ResponsiveTest::thumbnails, 0), 0u);
        }
        Value const settings(text);
        // c_str() is read only up to the first zero byte, while settings is built from the whole
        // string, so the two can differ for a text with a zero byte inside.
        Platform::Dummy const dummy(Version(28), text.c_str(), settings);
        (void)dummy.follow(nullptr);
        (void)dummy.icon(text.c_str());
        for (auto const& platform : platforms) {
            Platform::Dummy const identified(Version(28), "x", settings);
            (void)identified.follow(nullptr);
            (void)platform->icon(text.c_str());
        }
        if (::testing::Test::HasFailure()) return;
    }
}
