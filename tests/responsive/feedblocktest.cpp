// Feed blocks: the items of an RSS feed as heading, image and html blocks
// with separators, their settings, character references, failed loads, the
// feed's texts kept as text (never template code) and its HTML cleaned,
// rendering in the block's place, expansion, and a whole feed loaded from
// an HTTP server on 127.0.0.1.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "localserver.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/feedblock.h"
#include "responsive/blocks/loadinggenerator.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Container;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::FeedBlock;
using Quillmere::Responsive::LoadingGenerator;
using ResponsiveTest::block;
using ResponsiveTest::json;
using ResponsiveTest::outerrow;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

std::string const feedUrl = "http://feeds.example/news.rss";

struct Item {
    std::string title;
    std::string link;
    std::string description;
    std::string picture; // an enclosure of type image/png when given
};

// An RSS 2.0 feed of these items; texts are written into the XML as given.
std::string rss(std::vector<Item> const& items)
{
    std::string text = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>T</title>)";
    for (Item const& item : items) {
        text += "<item><title>" + item.title + "</title><link>" + item.link + "</link>";
        if (!item.description.empty()) text += "<description>" + item.description + "</description>";
        if (!item.picture.empty()) text += R"(<enclosure type="image/png" url=")" + item.picture + R"("/>)";
        text += "</item>";
    }
    return text + "</channel></rss>";
}

std::vector<Item> const two = {
    {"One", "http://n.example/1", "<![CDATA[<p>first</p>]]>", "http://i.example/1.png"},
    {"Two", "http://n.example/2", "<![CDATA[<p>second</p>]]>", "http://i.example/2.png"},
};

// The feed block of type "feed" at `feedUrl` with further members.
std::shared_ptr<Element const> feedBlock(std::string const& members = "")
{
    return block(R"({"type":"feed","url":")" + feedUrl + "\"" + members + "}");
}

// The container the block made from `feed`.
std::shared_ptr<Container const> container(Element const& element, std::string const& feed, unsigned flags = 0)
{
    TestResources resources;
    resources.serve(feedUrl, feed, "application/rss+xml");
    // The pictures of the items are measured.
    for (char const* picture : {"http://i.example/1.png", "http://i.example/2.png"})
        resources.serve(picture, ResponsiveTest::png(60, 40), "image/png");
    auto const generator = element.prepare(&resources, flags);
    EXPECT_TRUE(resources.problems.empty()) << resources.problems.front();
    return dynamic_cast<LoadingGenerator const&>(*generator).container();
}

// The "type" of each generated block's JSON ("null" for the elements that
// write nothing).
std::vector<std::string> kinds(Container const& container)
{
    std::vector<std::string> result;
    for (auto const& child : container.children()) {
        // Some blocks write a new copy of their JSON: keep it while reading.
        Value const type = child->json().get("type");
        result.emplace_back(type.isNull() ? "null" : type.c_str());
    }
    return result;
}

// Member `name` of the JSON generated for block `index`.
std::string member(Container const& container, size_t index, char const* name)
{
    Value const value = container.children().list().at(index)->settings().json().get(name);
    return value.isNull() ? "(null)" : value.c_str();
}

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    return data;
}

std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/responsive/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(FeedBlock, ItemsBecomeBlocks)
{
    struct Case {
        char const* label;
        std::string members;
        std::vector<Item> items;
        std::vector<std::string> kinds;
    };
    std::vector<Case> const cases = {
        {"default order", "", two, {"heading", "image", "html", "separator", "heading", "image", "html"}},
        {"description first", R"(,"blocks":["html","heading"])", two, {"html", "heading", "separator", "html", "heading"}},
        // Items without pictures write nothing in their place; the
        // separators stay.
        {"pictures of items that have none", R"(,"blocks":["image"])",
         {{"A", "l", "", ""}, {"B", "l", "", ""}, {"C", "l", "", ""}}, {"null", "separator", "null", "separator", "null"}},
        {"unknown names and entries that are no names", R"(,"blocks":["heading","video",3])", {{"A", "l", "", ""}},
         {"heading", "null"}},
        {"empty list: the default", R"(,"blocks":[])", {{"A", "l", "d", ""}}, {"heading", "null", "html"}},
        {"no array: nothing", R"(,"blocks":"heading")", two, {"separator"}},
        {"no items", "", {}, {}},
        {"no RSS 2.0", "", {}, {}},
    };
    for (Case const& test : cases) {
        std::string feed = rss(test.items);
        if (test.label == std::string("no RSS 2.0")) feed = R"(<rss version="0.91"><channel><item><title>x</title></item></channel></rss>)";
        auto const made = container(*feedBlock(test.members), feed);
        ASSERT_NE(made, nullptr) << test.label;
        EXPECT_EQ(kinds(*made), test.kinds) << test.label;
    }
}

TEST(FeedBlock, GeneratedBlocks)
{
    auto const element = feedBlock(R"(,"heading":{"size":1,"align":"center"},"image":{"width":"50px"},
        "html":{"font":{"color":"red"}},"separator":{"color":"#f00"})");
    auto const made = container(*element, rss({{"Fish &amp; Chips", "http://n.example/1?a=1&amp;b=2",
                                                "<![CDATA[<p>Fish</p>]]>", "http://i.example/1.png"},
                                               {"", "http://n.example/2", "", ""},
                                               {"Third", "http://n.example/3", "", ""}}));
    ASSERT_EQ(kinds(*made), (std::vector<std::string>{"heading", "image", "html", "separator", "heading", "null",
                                                      "null", "separator", "heading", "null", "null"}));
    Value const heading = made->children().list()[0]->settings().json();
    // The settings are copied; the item's own members are set on the copy.
    EXPECT_EQ(heading.get("size").numeric(), 1);
    EXPECT_STREQ(heading.get("align").c_str(), "center");
    EXPECT_STREQ(heading.get("content").c_str(), "Fish & Chips");
    EXPECT_STREQ(heading.get("link").c_str(), "http://n.example/1?a=1&b=2");
    EXPECT_EQ(member(*made, 1, "src"), "http://i.example/1.png");
    EXPECT_EQ(member(*made, 1, "link"), "http://n.example/1?a=1&b=2");
    EXPECT_EQ(member(*made, 1, "width"), "50px");
    EXPECT_EQ(member(*made, 2, "content"), "<p>Fish</p>");
    EXPECT_STREQ(made->children().list()[2]->settings().json().get("font").get("color").c_str(), "red");
    // An empty title still gets its heading.
    EXPECT_EQ(member(*made, 4, "content"), "");
    EXPECT_EQ(member(*made, 8, "content"), "Third");
    for (size_t separator : {3u, 7u}) {
        EXPECT_EQ(member(*made, separator, "color"), "#f00");
        EXPECT_STREQ(made->children().list()[separator]->type(), "seperator");
    }
    // The block's own settings are never changed.
    EXPECT_TRUE(element->settings().json().get("heading").equals(json(R"({"size":1,"align":"center"})")));
    EXPECT_FALSE(element->settings().json().get("separator").contains("type"));

    // Without settings a heading is of size 3.
    auto const plain = container(*feedBlock(), rss({{"T", "l", "", ""}}));
    EXPECT_EQ(plain->children().list()[0]->json().get("size").numeric(), 3);
}

TEST(FeedBlock, FeedTextsStayText)
{
    Karvolin::Data data = recipient();
    // The author's own settings are templates; what the feed says is text,
    // even where it looks like template code, also code that would not
    // compile. Scripted links and pictures are left out; the description's
    // HTML is cleaned.
    auto const element = feedBlock(R"(,"image":{"alt":"For {$name}"})")->personalize(&data);
    std::string const feed = rss({{"{$name} &amp; {if $x}", "javascript:steal()",
                                   "<![CDATA[<p onclick=\"steal()\">{$name}</p><script>steal()</script>]]>",
                                   "http://i.example/{$name}.png"},
                                  {"x", "http://n.example/", "", " JavaScript:steal()"}});
    TestResources resources;
    resources.serve(feedUrl, feed, "application/rss+xml");
    // The picture's address as the feed wrote it.
    resources.serve("http://i.example/{$name}.png", ResponsiveTest::png(10, 10), "image/png");
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{});
    auto const made = dynamic_cast<LoadingGenerator const&>(*generator).container();
    ASSERT_EQ(kinds(*made), (std::vector<std::string>{"heading", "image", "html", "separator", "heading", "null",
                                                      "null"}));

    std::string const markup = outerrow(*generator);
    // The first heading has no link: its address would run a script.
    EXPECT_NE(markup.find("<h3>{$name} &amp; {if $x}</h3></td>"), std::string::npos) << markup;
    EXPECT_EQ(markup.find("<a "), markup.rfind("<a href=\"http://n.example/\"")) << markup;
    EXPECT_NE(markup.find("<p>{$name}</p>"), std::string::npos) << markup;
    EXPECT_NE(markup.find("alt=\"For Ann\""), std::string::npos) << markup;
    EXPECT_EQ(markup.find("Ann.png"), std::string::npos) << markup;
    for (char const* gone : {"javascript", "JavaScript", "steal", "<script", "onclick"})
        EXPECT_EQ(markup.find(gone), std::string::npos) << gone << " in " << markup;

    // Without data nothing is rendered, and the texts are as the feed has them.
    auto const unpersonalised = container(*feedBlock(R"(,"blocks":["heading"])"), feed);
    EXPECT_EQ(member(*unpersonalised, 0, "content"), "{$name} & {if $x}");
}

TEST(FeedBlock, DescriptionsAreCleanedForEachParser)
{
    std::string const description =
        "<![CDATA[<p>ok</p><iframe src=\"http://evil.example/\"></iframe><form action=\"/x\"><input></form>"
        "<a href=\"java&#x09;script:steal()\" onmouseover=\"steal()\">a</a><object data=\"x\"></object>"
        "<embed src=\"x\"><!--[if mso]><script>steal()</script><![endif]--><b style=\"x:expression(steal())\">b</b>]]>";
    // Before version 24 libxml2 reads the HTML, from 24 the source-preserving
    // editor: each cleans with the parser that reads it afterwards.
    for (uint64_t version : {23u, 28u}) {
        auto const element = block(R"({"type":"feed","url":")" + feedUrl + "\"}", version);
        auto const made = container(*element, rss({{"t", "", description, ""}}));
        std::string const html = member(*made, 2, "content");
        EXPECT_NE(html.find("<p>ok</p>"), std::string::npos) << version << ": " << html;
        EXPECT_NE(html.find(">a</a>"), std::string::npos) << version << ": " << html;
        for (char const* gone : {"iframe", "form", "input", "steal", "script", "object", "embed", "<!--", "mso",
                                 "href", "style"})
            EXPECT_EQ(html.find(gone), std::string::npos) << version << ": " << gone << " in " << html;
    }
}

TEST(FeedBlock, FailedLoads)
{
    auto const element = feedBlock();
    TestResources resources;
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{"Feed: Unable to retrieve feed " + feedUrl});
    EXPECT_EQ(outerrow(*generator), "");
    EXPECT_EQ(dynamic_cast<LoadingGenerator const&>(*generator).container(), nullptr);

    // The address is rendered for the recipient; without resources the
    // load fails at once.
    Karvolin::Data data = recipient();
    auto const personal = block(R"({"type":"feed","source":"http://feeds.example/{$name}.rss"})")->personalize(&data);
    TestResources other;
    personal->prepare(&other, 0);
    EXPECT_EQ(other.requested, std::vector<std::string>{"http://feeds.example/Ann.rss"});
    EXPECT_EQ(other.problems, std::vector<std::string>{"Feed: Unable to retrieve feed http://feeds.example/Ann.rss"});
    EXPECT_THROW(personal->prepare(nullptr, 0), std::runtime_error);

    // An address that fails to render is a problem unless rendering is lenient.
    auto const broken = block(R"({"type":"feed","url":"http://f.example/{if"})")->personalize(&data);
    EXPECT_THROW(broken->prepare(&other, 0), std::runtime_error);
    EXPECT_NO_THROW(broken->prepare(&other, OutputFlags::lenient));
    EXPECT_FALSE(broken->compile(true));
}

TEST(FeedBlock, RendersAsItsContainer)
{
    // At top level the items are rows of the layout, exactly as a container
    // holding the same blocks writes them; nothing before the feed arrives.
    auto const element = feedBlock(R"(,"blocks":["heading","html"])");
    TestResources resources;
    resources.deferred = true;
    resources.serve(feedUrl, rss(two), "application/rss+xml");
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(outerrow(*generator), "");
    resources.answer();
    auto const made = dynamic_cast<LoadingGenerator const&>(*generator).container();
    ASSERT_NE(made, nullptr);
    std::string const expected = outerrow(*block(R"({"type":"container","blocks":[
        {"type":"heading","size":3,"content":"One","link":"http://n.example/1"},{"type":"html","content":"<p>first</p>"},
        {"type":"separator"},
        {"type":"heading","size":3,"content":"Two","link":"http://n.example/2"},{"type":"html","content":"<p>second</p>"}]})")
                                               ->prepare(nullptr, 0));
    EXPECT_EQ(outerrow(*generator), expected);
    EXPECT_NE(expected.find("first"), std::string::npos);
}

TEST(FeedBlock, OwnVisibilityDecides)
{
    auto const element = feedBlock(R"(,"visibility":{"client":"webonly"})");
    TestResources resources;
    auto const generator = element->prepare(&resources, 0);
    EXPECT_FALSE(generator->enabled(0));
    EXPECT_TRUE(generator->enabled(OutputFlags::webVersion));
}

TEST(FeedBlock, Expand)
{
    // An address without variables is loaded and replaced by its container.
    TestResources resources;
    resources.serve(feedUrl, rss(two), "application/rss+xml");
    std::vector<std::shared_ptr<Element const>> answers;
    auto const keep = [&answers](std::shared_ptr<Element const>&& element) { answers.push_back(element); };
    auto const element = feedBlock(R"(,"blocks":["heading"])");
    element->expand(&resources, keep);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_STREQ(answers[0]->type(), "container");
    auto const& expanded = dynamic_cast<Container const&>(*answers[0]);
    ASSERT_EQ(kinds(expanded), (std::vector<std::string>{"heading", "separator", "heading"}));
    // The expanded blocks are personalised later: the feed's texts stay text.
    Karvolin::Data data = recipient();
    TestResources braces;
    braces.serve(feedUrl, rss({{"{$name}", "l", "", ""}}), "application/rss+xml");
    answers.clear();
    element->expand(&braces, keep);
    ASSERT_EQ(answers.size(), 1u);
    auto const later = answers[0]->personalize(&data);
    EXPECT_NE(outerrow(*later->prepare(nullptr, 0)).find(">{$name}<"), std::string::npos);

    // A feed that cannot be loaded answers with the block itself.
    TestResources empty;
    answers.clear();
    element->expand(&empty, keep);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], element);
    EXPECT_EQ(empty.problems, std::vector<std::string>{"Feed: Unable to retrieve feed " + feedUrl});

    // An address that depends on data not there yet is not loaded.
    auto const personal = block(R"({"type":"feed","url":"http://f.example/{$name}"})");
    TestResources none;
    answers.clear();
    personal->expand(&none, keep);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], personal);
    EXPECT_TRUE(none.requested.empty());

    // Inside a container the expansion completes once the feed arrives.
    auto const group = block(R"({"type":"container","blocks":[{"type":"text","content":"A"},
        {"type":"feed","url":")" + feedUrl + R"(","blocks":["heading"]}]})");
    TestResources later2;
    later2.deferred = true;
    later2.serve(feedUrl, rss(two), "application/rss+xml");
    answers.clear();
    group->expand(&later2, keep);
    EXPECT_TRUE(answers.empty());
    later2.answer();
    ASSERT_EQ(answers.size(), 1u);
    auto const& children = dynamic_cast<Container const&>(*answers[0]).children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_STREQ(children.list()[1]->type(), "container");
}

TEST(FeedBlock, FromLocalHttpServer)
{
    ResponsiveTest::LocalServer server;
    std::string feed = fixture("news.rss");
    ASSERT_FALSE(feed.empty());
    std::string const port = server.url("").substr(std::string("http://127.0.0.1:").size());
    for (size_t at; (at = feed.find("PORT")) != std::string::npos;) feed.replace(at, 4, port);
    server.serve("/news.rss", feed, "application/rss+xml");
    server.serve("/fish.png", ResponsiveTest::png(300, 200), "image/png");
    server.serve("/boat.png", ResponsiveTest::png(100, 50), "image/png");

    Karvolin::Data data = recipient();
    auto const element =
        block(R"({"type":"feed","url":")" + server.url("/news.rss") + R"(","separator":{"color":"#123456"}})")
            ->personalize(&data);
    ResponsiveTest::HttpResources resources;
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{});
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/news.rss", "/fish.png", "/boat.png"}));
    std::string const markup = outerrow(*generator);

    // Titles as text, with references decoded (numeric ones included).
    EXPECT_NE(markup.find("Fish &amp; Chips for {$name}"), std::string::npos) << markup;
    EXPECT_NE(markup.find("Caf\xC3\xA9 &amp; Cr\xC3\xA8me"), std::string::npos) << markup;
    EXPECT_NE(markup.find("{if $x}Boats"), std::string::npos) << markup;
    // Links trimmed and decoded; the scripted one left out.
    EXPECT_NE(markup.find("href=\"http://news.example/fish?from=rss&amp;id=1\""), std::string::npos) << markup;
    EXPECT_NE(markup.find("href=\"http://news.example/cafe\""), std::string::npos) << markup;
    // Descriptions from CDATA and from escaped markup, cleaned.
    EXPECT_NE(markup.find("<p>The <b>best</b> in town.</p>"), std::string::npos) << markup;
    EXPECT_NE(markup.find("<p>Coffee &amp; cake</p>"), std::string::npos) << markup;
    EXPECT_NE(markup.find(">boats</a>"), std::string::npos) << markup;
    // Both pictures, measured.
    EXPECT_NE(markup.find("src=\"" + server.url("/fish.png") + "\""), std::string::npos) << markup;
    EXPECT_NE(markup.find("src=\"" + server.url("/boat.png") + "\""), std::string::npos) << markup;
    // Two separators between three items.
    size_t separators = 0;
    for (size_t at = markup.find("#123456"); at != std::string::npos; at = markup.find("#123456", at + 1)) ++separators;
    EXPECT_EQ(separators, 2u);
    for (char const* gone : {"steal", "script", "iframe", "onclick", "evil", "[if mso]"})
        EXPECT_EQ(markup.find(gone), std::string::npos) << gone << " in " << markup;
}
