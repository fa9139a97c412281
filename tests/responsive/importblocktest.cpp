// Import blocks: blocks loaded as JSON from an HTTP server on 127.0.0.1 and
// shown in the block's place, texts that are no usable JSON, imported
// blocks the output leaves out, imports inside columns, addresses per
// recipient, imports that import themselves, and expansion.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "localserver.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/importblock.h"
#include "responsive/blocks/loadinggenerator.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Responsive::Container;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::ImportBlock;
using Quillmere::Responsive::LoadingGenerator;
using ResponsiveTest::block;
using ResponsiveTest::column;
using ResponsiveTest::HttpResources;
using ResponsiveTest::json;
using ResponsiveTest::LocalServer;
using ResponsiveTest::markup;
using ResponsiveTest::outerrow;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

std::string const zero = "padding-bottom:0px;padding-left:0px;padding-right:0px;padding-top:0px;";

// A text block holding `text` in a column cell `width` pixels wide.
std::string textCell(std::string const& text, int width)
{
    return "<table width=\"100%\"><tr><td style=\"" + zero + "\"><table width=\"100%\"><tr><td width=\"" +
           std::to_string(width) + "\" style=\"" + zero + "\">" + text + "</td></tr></table></td></tr></table>";
}

std::shared_ptr<Element const> importOf(std::string const& address)
{
    return block(R"({"type":"import","url":")" + address + "\"}");
}

Karvolin::Data named(char const* name)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue(name));
    return data;
}

} // namespace

TEST(ImportBlock, FromLocalHttpServer)
{
    LocalServer server;
    server.serve("/picture.png", ResponsiveTest::png(120, 60), "image/png");
    server.serve("/blocks.json",
                 R"([{"type":"text","content":"Hello {$name}"},{"type":"image","src":")" + server.url("/picture.png") +
                     R"("}])",
                 "application/json");
    Karvolin::Data data = named("Ann");
    auto const element = importOf(server.url("/blocks.json"))->personalize(&data);
    HttpResources resources;
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{});
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/blocks.json", "/picture.png"}));

    // Two rows in the block's place, in order, written as the same blocks
    // in the document would be; the imported text is rendered for the
    // recipient (the author chose the address).
    std::string const written = outerrow(*generator);
    HttpResources again;
    std::string const expected = outerrow(*block(R"({"type":"container","blocks":[
        {"type":"text","content":"Hello Ann"},{"type":"image","src":")" + server.url("/picture.png") + R"("}]})")
                                               ->prepare(&again, 0));
    EXPECT_EQ(written, expected);
    EXPECT_LT(written.find("Hello Ann"), written.find("width=\"120\""));
}

TEST(ImportBlock, TextsThatAreNoUsableJson)
{
    struct Case {
        char const* label;
        std::string body;
        std::vector<std::string> problems;
        size_t children;
    };
    std::string const unreadable = "Import: Failed to parse the incoming json";
    std::vector<Case> const cases = {
        {"empty array", "[]", {unreadable}, 0},
        {"no JSON", "<html>not json</html>", {unreadable}, 0},
        {"trailing text", R"([{"type":"text"}] x)", {unreadable}, 0},
        {"null", "null", {unreadable}, 0},
        {"empty string", R"("")", {unreadable}, 0},
        {"empty object", "{}", {unreadable}, 0},
        {"empty body", "", {unreadable}, 0},
        // An object is no list of blocks, not even with "blocks" in it.
        {"an object", R"({"blocks":[{"type":"text","content":"x"}]})", {}, 0},
        {"a number", "5", {}, 0},
        {"unknown types write nothing", R"([{"type":"nothing"},{"type":"text","content":"t"}])", {}, 2},
    };
    LocalServer server;
    for (Case const& test : cases) {
        server.serve("/x.json", test.body, "application/json");
        HttpResources resources;
        auto const generator = importOf(server.url("/x.json"))->prepare(&resources, 0);
        EXPECT_EQ(resources.problems, test.problems) << test.label;
        auto const& loading = dynamic_cast<LoadingGenerator const&>(*generator);
        EXPECT_EQ(loading.container() ? loading.container()->children().size() : 0u, test.children) << test.label;
        if (!test.problems.empty()) {
            EXPECT_EQ(loading.container(), nullptr) << test.label;
            EXPECT_EQ(outerrow(*generator), "") << test.label;
        }
    }

    // A load that fails names the address; so does one without resources.
    HttpResources resources;
    std::string const missing = server.url("/missing.json");
    importOf(missing)->prepare(&resources, 0);
    EXPECT_EQ(resources.problems, std::vector<std::string>{"Import: Unable to retrieve json " + missing});
    EXPECT_THROW(importOf(missing)->prepare(nullptr, 0), std::runtime_error);
}

TEST(ImportBlock, ImportedBlocksKeepTheirSettings)
{
    TestResources resources;
    resources.serve("http://b.example/x.json", R"([{"type":"text","content":"mail","visibility":{"client":"mailonly"}},
        {"type":"text","content":"web","visibility":{"client":"webonly"}}])");
    auto const element = importOf("http://b.example/x.json");
    std::string const mail = outerrow(*element->prepare(&resources, 0));
    EXPECT_NE(mail.find("mail"), std::string::npos);
    EXPECT_EQ(mail.find("web"), std::string::npos);
    std::string const web = outerrow(*element->prepare(&resources, OutputFlags::webVersion));
    EXPECT_EQ(web.find("mail"), std::string::npos);
    EXPECT_NE(web.find("web"), std::string::npos);

    // The import block's own visibility decides whether they are shown.
    auto const webOnly = block(R"({"type":"import","url":"http://b.example/x.json","visibility":{"client":"webonly"}})");
    EXPECT_FALSE(webOnly->prepare(&resources, 0)->enabled(0));
}

TEST(ImportBlock, InsideAColumn)
{
    // Rows of columns among the imported blocks are left out; the others
    // are cells of the column's width.
    TestResources resources;
    resources.serve("http://b.example/x.json", R"([{"type":"text","content":"A"},
        {"type":"columns","columns":[{}]},{"type":"text","content":"B"}])");
    auto const element = Element::create(column(180), json(R"({"type":"import","source":"http://b.example/x.json"})"));
    auto const generator = element->prepare(&resources, 0);
    EXPECT_TRUE(resources.problems.empty());
    EXPECT_EQ(markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, 180); }),
              textCell("A", 180) + textCell("B", 180));

    // Inside a row of columns the same.
    auto const row = block(R"({"type":"columns","columns":[{"size":4,"blocks":[
        {"type":"import","url":"http://b.example/x.json"}]}]})");
    std::string const written = outerrow(*row->prepare(&resources, 0));
    EXPECT_NE(written.find(textCell("A", 180) + textCell("B", 180)), std::string::npos) << written;
}

TEST(ImportBlock, AddressPerRecipient)
{
    TestResources resources;
    resources.serve("http://b.example/Ann.json", R"([{"type":"text","content":"for Ann"}])");
    resources.serve("http://b.example/Bob.json", R"([{"type":"text","content":"for Bob"}])");
    auto const element = importOf("http://b.example/{$name}.json");
    for (char const* name : {"Ann", "Bob"}) {
        Karvolin::Data data = named(name);
        std::string const written = outerrow(*element->personalize(&data)->prepare(&resources, 0));
        EXPECT_NE(written.find(std::string("for ") + name), std::string::npos) << name;
    }
    EXPECT_EQ(resources.requested,
              (std::vector<std::string>{"http://b.example/Ann.json", "http://b.example/Bob.json"}));
    EXPECT_TRUE(element->compile(false));
    EXPECT_FALSE(importOf("http://b.example/{$name")->compile(true));
}

TEST(ImportBlock, ImportsThatImportThemselves)
{
    // A list that imports itself stops after a few levels with a problem
    // instead of loading for ever.
    TestResources resources;
    resources.serve("http://b.example/self.json",
                    R"([{"type":"text","content":"level"},{"type":"import","url":"http://b.example/self.json"}])");
    auto const generator = importOf("http://b.example/self.json")->prepare(&resources, 0);
    EXPECT_EQ(resources.requested.size(), size_t(ImportBlock::maximumDepth));
    EXPECT_EQ(resources.problems,
              std::vector<std::string>{"Import: Too many nested imports http://b.example/self.json"});

    // Two levels are fine.
    TestResources nested;
    nested.serve("http://b.example/outer.json",
                 R"([{"type":"text","content":"outer"},{"type":"import","url":"http://b.example/inner.json"}])");
    nested.serve("http://b.example/inner.json", R"([{"type":"text","content":"inner"}])");
    std::string const written = outerrow(*importOf("http://b.example/outer.json")->prepare(&nested, 0));
    EXPECT_TRUE(nested.problems.empty());
    EXPECT_LT(written.find("outer"), written.find("inner"));
}

TEST(ImportBlock, Expand)
{
    std::vector<std::shared_ptr<Element const>> answers;
    auto const keep = [&answers](std::shared_ptr<Element const>&& element) { answers.push_back(element); };

    TestResources resources;
    resources.serve("http://b.example/x.json", R"([{"type":"text","content":"A"}])");
    importOf("http://b.example/x.json")->expand(&resources, keep);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_STREQ(answers[0]->type(), "container");
    EXPECT_EQ(dynamic_cast<Container const&>(*answers[0]).children().size(), 1u);

    // JSON that cannot be loaded or read leaves the block in its place.
    for (char const* body : {"", "[]"}) {
        TestResources failing;
        if (*body != '\0') failing.serve("http://b.example/x.json", body);
        auto const element = importOf("http://b.example/x.json");
        answers.clear();
        element->expand(&failing, keep);
        ASSERT_EQ(answers.size(), 1u) << body;
        EXPECT_EQ(answers[0], element) << body;
        EXPECT_EQ(failing.problems.size(), 1u) << body;
    }

    // An address that depends on data not there yet is not loaded.
    TestResources none;
    auto const personal = importOf("http://b.example/{$name}.json");
    answers.clear();
    personal->expand(&none, keep);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], personal);
    EXPECT_TRUE(none.requested.empty());
}
