// The link object of a block: where the address comes from, parameters
// added to the rendered address (null skipped, numbers as their text, only
// on web addresses), the "a" element it writes, its JSON, and the
// copy-on-write handle through which modifiers rewrite it.

#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/containerlink.h"
#include "responsive/link.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Responsive;
using HtmlElement = Quillmere::Html::Dom::Element;
using Quillmere::JSON::Value;
using ResponsiveTest::json;
using ResponsiveTest::markup;

namespace {

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("id", Karvolin::VariantValue(42L));
    return data;
}

std::shared_ptr<LinkContainer const> container(char const* link, Karvolin::Data const* data = nullptr)
{
    return std::make_shared<LinkContainer const>(Version(28), json(link), data);
}

// The "a" element the container writes, its style first as the blocks do.
std::string anchor(LinkContainer const& link)
{
    return markup([&link](HtmlElement& parent) {
        HtmlElement a(parent, "a");
        link.readOnly().css(a);
        link.attributes(a);
    });
}

std::string text(char const* value)
{
    return value == nullptr ? "(null)" : value;
}

} // namespace

TEST(LinkContainer, AddressAndParameters)
{
    struct Case {
        char const* link;
        char const* href;
    };
    Case const cases[] = {
        {R"({"url":"http://u.example/","href":"http://h.example/"})", "http://u.example/"},
        {R"({"href":"http://h.example/"})", "http://h.example/"},
        {R"("http://plain.example/x")", "http://plain.example/x"},
        // A member "url" wins even when it holds nothing.
        {R"({"url":null,"href":"http://h.example/"})", ""},
        {"null", ""},
        {R"({"title":"no address"})", ""},
        // Parameters in the object's order; null skipped; other values as
        // their JSON text; every earlier variable of the name replaced.
        {R"({"url":"http://a.example/p?x=1&utm=old&y=2&utm=older",
             "params":{"utm":"new","skip":null,"n":5,"flag":true,"list":[1]}})",
         "http://a.example/p?x=1&y=2&utm=new&n=5&flag=true&list=%5b+1+%5d"},
        {R"({"url":"http://a.example","params":{"q":"a b","e":""}})", "http://a.example/?q=a+b&e="},
        // Only web addresses get parameters; the rest is written as rendered.
        {R"({"url":"www.example.com/x","params":{"a":"1"}})", "www.example.com/x"},
        {R"({"url":"mailto:ann@example.com","params":{"subject":"Hi"}})", "mailto:ann@example.com"},
        {R"({"url":"http://a.example:99999/","params":{"a":"1"}})", "http://a.example:99999/"},
        // Empty or null parameters leave the address exactly as written.
        {R"({"url":"HTTP://A.example/ b","params":{}})", "HTTP://A.example/ b"},
        {R"({"url":"HTTP://A.example/ b","params":{"a":null}})", "http://a.example/%20b"},
    };
    for (Case const& test : cases) {
        auto const link = container(test.link);
        EXPECT_EQ(link->link().url(nullptr), test.href) << test.link;
        EXPECT_STREQ(link->attribute("href"), test.href) << test.link;
        EXPECT_EQ(link->link().valid(nullptr), link->link().address().source() != "") << test.link;
    }
}

TEST(LinkContainer, RendersItsTemplatesWithTheData)
{
    Karvolin::Data const data = recipient();
    auto const read = container(R"({"url":"http://a.example/{$name}","title":"For {$name}","params":{"id":"{$id}"}})");
    LinkContainer const personal(*read, &data);
    // Parameter values are no templates.
    EXPECT_EQ(personal.link().url(&data), "http://a.example/Ann?id=%7b%24id%7d");
    EXPECT_STREQ(personal.attribute("title"), "For Ann");
    // The container read from JSON renders nothing.
    EXPECT_STREQ(read->attribute("title"), "For {$name}");

    // A template that fails renders as its source.
    LinkContainer const broken(*container(R"({"url":"http://a.example/{$name","title":"{if}"})"), &data);
    EXPECT_EQ(broken.link().url(&data), "http://a.example/{$name");
    EXPECT_STREQ(broken.attribute("title"), "{if}");
    EXPECT_FALSE(broken.compile(true));
    EXPECT_THROW(broken.compile(false), std::runtime_error);
    EXPECT_TRUE(personal.compile(false));

    // An address that renders empty is no valid link.
    Karvolin::Data empty;
    LinkContainer const none(*container(R"({"url":"{$missing}"})"), &empty);
    EXPECT_FALSE(none.link().valid(&empty));
    EXPECT_TRUE(personal.link().valid(&data));
}

TEST(LinkContainer, AttributesKeepTheirTexts)
{
    auto const link = container(R"({"url":"http://a.example/","params":{"a":"1"},"title":"T",
                                    "attributes":{"class":"btn","n":3,"o":{"k":1},"z":null}})");
    char const* href = link->attribute("href");
    char const* title = link->attribute("title");
    EXPECT_STREQ(link->attribute("class"), "btn");
    EXPECT_STREQ(link->attribute("n"), "3");
    EXPECT_EQ(link->attribute("z"), nullptr);
    EXPECT_EQ(link->attribute("target"), nullptr);
    // Texts handed out stay readable while the container lives.
    (void)link->attribute("href");
    EXPECT_STREQ(href, "http://a.example/?a=1");
    EXPECT_STREQ(title, "T");
}

TEST(LinkContainer, WritesTheAnchorElement)
{
    struct Case {
        char const* link;
        char const* markup;
    };
    Case const cases[] = {
        // The rendered address replaces an attribute "href" where it stands;
        // null attributes and style properties are left out.
        {R"({"url":"http://a.example/","params":{"q":"1"},"attributes":{"class":"btn","href":"x","n":3,"z":null},
             "css":{"color":"red","font-size":12,"margin":null}})",
         R"(<a class="btn" href="http://a.example/?q=1" n="3" title="" style="color:red;font-size:12;"></a>)"},
        // No address, no title: both written empty.
        {"null", R"(<a href="" title=""></a>)"},
        {R"({"title":"Shop","attributes":"no object","css":[1]})", R"(<a href="" title="Shop"></a>)"},
    };
    for (Case const& test : cases) EXPECT_EQ(anchor(*container(test.link)), test.markup) << test.link;
}

TEST(LinkContainer, JsonHoldsOnlyWhatHasContent)
{
    struct Case {
        char const* link;
        char const* expected;
    };
    Case const cases[] = {
        {R"({"href":"http://a.example/","params":{"a":"1","b":null},"title":"T","attributes":{"k":"v"},"css":{"c":"d"}})",
         R"({"url":"http://a.example/?a=1","params":{"a":"1","b":null},"title":"T","attributes":{"k":"v"}})"},
        {R"({"url":"","title":"","params":{},"attributes":{}})", "{}"},
        {R"({"title":"only"})", R"({"title":"only"})"},
        {R"("http://plain.example/")", R"({"url":"http://plain.example/"})"},
        {"null", "{}"},
    };
    for (Case const& test : cases) {
        Value const result = container(test.link)->json();
        EXPECT_TRUE(result.equals(json(test.expected))) << test.link << " -> " << result.json();
    }
}

TEST(ContainerLink, ReadsWithoutCopyingAndWritesACopy)
{
    auto const original = container(R"({"url":"http://a.example/","params":{"p":"1"},"title":"T",
                                        "attributes":{"class":"btn","n":3}})");
    ContainerLink impl(original);
    Link link(&impl, "label");
    EXPECT_STREQ(link.url(), "http://a.example/?p=1");
    EXPECT_STREQ(link.attribute("class"), "btn");
    std::vector<std::string> seen;
    link.attributes([&seen](char const* name, char const* value) { seen.push_back(text(name) + "=" + text(value)); });
    // Only string attributes are reported, after the address and title.
    EXPECT_EQ(seen, (std::vector<std::string>{"href=http://a.example/?p=1", "title=T", "class=btn"}));
    EXPECT_EQ(impl.copy(), nullptr);

    link.url("http://b.example/?p=1&q=2");
    link.attribute("class", "new");
    link.removeAttribute("title");
    ASSERT_NE(impl.copy(), nullptr);
    // The copy has the new address without parameters, an empty title and
    // its own attributes.
    EXPECT_TRUE(
        impl.copy()->json().equals(json(R"({"url":"http://b.example/?p=1&q=2","attributes":{"class":"new","n":3}})")))
        << impl.copy()->json().json();
    EXPECT_EQ(anchor(*impl.copy()), R"(<a class="new" n="3" href="http://b.example/?p=1&amp;q=2" title=""></a>)");
    // The block's container is untouched.
    EXPECT_TRUE(original->json().equals(
        json(R"({"url":"http://a.example/?p=1","params":{"p":"1"},"title":"T","attributes":{"class":"btn","n":3}})")))
        << original->json().json();
}

TEST(ContainerLink, RemovingTheAddressLeavesItEmpty)
{
    auto const original = container(R"({"url":"http://a.example/","attributes":{"href":"kept?"}})");
    ContainerLink impl(original);
    impl.removeAttribute("href");
    // Removing "href" empties the address and drops an attribute of that name.
    EXPECT_STREQ(impl.url(), "");
    EXPECT_FALSE(Link(&impl, nullptr));
    EXPECT_EQ(anchor(*impl.copy()), R"(<a href="" title=""></a>)");

    // A null value for another attribute hides it.
    ContainerLink other(original);
    other.attribute("target", "_blank");
    other.attribute("target", nullptr);
    EXPECT_EQ(other.attribute("target"), nullptr);
    EXPECT_FALSE(original->attributes().contains("target"));
}

TEST(ContainerLink, RulesRewriteABlockLink)
{
    // The whole road of a block link through the document's rules: the
    // modifier reads the address with the link's own parameters and writes
    // the result, which the copy then holds as its plain address.
    Karvolin::Data const data = recipient();
    LinkSettings const read(Version(28), json(R"([{"contains":"shop","params":{"who":"{$name}"}}])"));
    LinkSettings const rules(read, &data);
    LinkContainer const personal(*container(R"({"url":"http://Shop.example/{$id}","params":{"src":"mail"}})"), &data);
    auto const shared = std::make_shared<LinkContainer const>(personal);

    ContainerLink impl(shared);
    Link link(&impl, "Buy");
    ASSERT_TRUE(link);
    rules.replaceLink(link);
    ASSERT_NE(impl.copy(), nullptr);
    EXPECT_STREQ(impl.copy()->attribute("href"), "http://shop.example/42?src=mail&who=Ann");
    // Adding parameters wrote the address in normal form already.
    EXPECT_STREQ(shared->attribute("href"), "http://shop.example/42?src=mail");

    // A link the rules do not select stays the block's own.
    ContainerLink other(container(R"({"url":"http://news.example/"})"));
    Link untouched(&other, nullptr);
    rules.replaceLink(untouched);
    EXPECT_EQ(other.copy(), nullptr);
}

TEST(ContainerLink, WrittenAddressIsNotRenderedAgain)
{
    // Recipient data that looks like template code must stay text: the
    // rules read the rendered address and write it back, and that text is
    // the finished address.
    Karvolin::Data data = recipient();
    data.assign("name", Karvolin::VariantValue("{$id}"));
    LinkSettings const rules(LinkSettings(Version(28), json(R"([{"params":{"t":"1"}}])")), &data);
    LinkContainer const personal(*container(R"({"url":"http://a.example/{$name}","title":"{$name}"})"), &data);
    ContainerLink impl(std::make_shared<LinkContainer const>(personal));
    Link link(&impl, nullptr);
    rules.replaceLink(link);
    ASSERT_NE(impl.copy(), nullptr);
    EXPECT_STREQ(impl.copy()->attribute("href"), "http://a.example/{$id}?t=1");
    EXPECT_TRUE(impl.copy()->link().valid(&data));
    EXPECT_TRUE(impl.copy()->compile(false));
}
