// Embedded items: the kinds read from the document, the Content-ID read
// from "id" when the item is prepared (and every way it can be invalid),
// the order in which an online item's problems are found, failed downloads,
// types left to detection, and items loaded from a local HTTP server on a
// private loop.

#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "localserver.h"
#include "responsive/defaultresources.h"
#include "responsive/embedded.h"
#include "responsive/embeddeditem.h"
#include "responsive/errors.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "responsive/rawembeddeditem.h"
#include "responsive/restrictions.h"
#include "responsive/wrappedresources.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::DefaultResources;
using Quillmere::Responsive::Embedded;
using Quillmere::Responsive::EmbeddedItem;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::RawEmbeddedItem;
using Quillmere::Responsive::Restrictions;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::WrappedResources;
using Quillmere::Responsive::OutputFlags::lenient;
using ResponsiveTest::json;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;

namespace {

// Runs the call and gives its outcome as one string, so a table can hold the expected message or
// "none" in the same column. Only std::runtime_error is turned into text; an exception of another
// type leaves this function and fails the test.
template <typename Call>
std::string problem(Call&& call)
{
    try {
        call();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "none";
}

} // namespace

TEST(EmbeddedItems, KindsFromTheDocument)
{
    // Of the eight entries three become items. <a@x> has both members and "data" wins, so it is
    // raw; the numeric "data" of <b@x> does not count, so its "url" makes it an online item. <c@x>
    // has neither member, and the entries that are no objects are passed over.
    Embedded const embedded(Version(28), json(R"([
        {"data":"QQ==","url":"http://x.example/ignored","id":"<a@x>"},
        {"data":5,"url":"http://x.example/b","id":"<b@x>"},
        {"id":"<c@x>"}, "text", [1], 2, null,
        {"data":"Qg==","id":"<d@x>"}])"));
    ASSERT_EQ(embedded.items.size(), 3u);
    std::vector<std::string> ids;
    std::vector<bool> raw;
    for (auto const& item : embedded.items) {
        ids.push_back(item->settings().id());
        // The pointer form of the cast gives null for another kind instead of throwing, so each
        // item yields a true or false to compare.
        raw.push_back(dynamic_cast<RawEmbeddedItem const*>(item.get()) != nullptr);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"<a@x>", "<b@x>", "<d@x>"}));
    EXPECT_EQ(raw, (std::vector<bool>{true, false, true}));
    // An object in place of the array gives no items, even though it would be a valid item itself.
    EXPECT_TRUE(Embedded(Version(28), json(R"({"data":"QQ=="})")).items.empty());
}

TEST(EmbeddedItems, ContentIds)
{
    struct Case {
        char const* label;
        std::string id;   // the member "id" as JSON, or empty for none
        // The text also selects the branch below: a value starting with "Invalid" is expected as
        // the thrown message, anything else as the id of the finished part.
        std::string cid;  // the Content-ID, or the problem
    };
    // The message quotes the id as it was given, blanks included, and a missing or null id is
    // quoted as nothing. The second row needs the delimiter x because its text contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    Case const cases[] = {
        {"plain", R"("<logo@x.example>")", "<logo@x.example>"},
        {"blanks and a comment", R"x(" \t <logo@x.example> (the logo)")x", "<logo@x.example>"},
        {"no brackets", R"("logo@x.example")", "Invalid content-id: logo@x.example"},
        {"not closed", R"("<logo@x.example")", "Invalid content-id: <logo@x.example"},
        {"text before", R"("a <logo@x.example>")", "Invalid content-id: a <logo@x.example>"},
        {"empty", R"("")", "Invalid content-id: "},
        {"blank", R"("   ")", "Invalid content-id:    "},
        {"a number", "5", "Invalid content-id: 5"},
        {"none", "", "Invalid content-id: "},
        {"null", "null", "Invalid content-id: "},
    };
    for (Case const& test : cases) {
        // The row "empty" holds two quote characters and so still writes an "id" member; only the
        // row "none" has an empty string here and leaves the member out. For "a number" the result
        // is ,"id":5.
        std::string const id = test.id.empty() ? "" : R"(,"id":)" + test.id;
        // Each id is tried on a raw and an online item, as both must follow the same rules. "QQ=="
        // is base64 for "A", the same content the address serves, so the checks of the part hold
        // for either kind.
        for (std::string const& item : {R"({"data":"QQ==")" + id + "}", R"({"url":"http://x.example/a")" + id + "}"}) {
            auto const embedded = EmbeddedItem::create(Version(28), json(item));
            TestResources resources;
            resources.serve("http://x.example/a", "A", "image/png");
            std::shared_ptr<Generator const> generator;
            std::string const thrown = problem([&] { generator = embedded->prepare(&resources, 0); });
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (test.cid.rfind("Invalid", 0) == 0) {
                EXPECT_EQ(thrown, test.cid) << test.label << " " << item;
                // Nothing is loaded for an item that cannot be embedded.
                EXPECT_TRUE(resources.requested.empty()) << test.label;
                continue;
            }
            // Must stop the test on failure: if prepare threw, generator is still null and the
            // lines below would dereference it.
            ASSERT_EQ(thrown, "none") << test.label << " " << item;
            TestMIME mime;
            generator->prepare(mime);
            ASSERT_EQ(mime.parts.size(), 1u) << test.label;
            EXPECT_EQ(mime.parts[0].id, test.cid) << test.label;
            EXPECT_EQ(mime.parts[0].data, "A") << test.label;
            EXPECT_TRUE(mime.parts[0].kept) << test.label;
        }
    }
}

TEST(EmbeddedItems, OnlineProblems)
{
    // "empty" is assigned but blank, so an address made of it alone is present in the document and
    // renders to nothing.
    Karvolin::Data data;
    data.assign("empty", Karvolin::VariantValue(""));
    data.assign("name", Karvolin::VariantValue("Ann"));
    struct Case {
        char const* label;
        std::string item;
        unsigned flags;
        // Problems appear in two places: prepared is what prepare() throws, or "none", while
        // loaded is what is reported to the resources afterwards, empty when nothing is.
        std::string prepared, loaded;
        size_t parts;
    };
    // In the row with user information the message names the address with {$name} rendered and
    // me:pw@ removed, so a password does not reach the report. The lenient row expects the same
    // failed load to go unreported, and still no part.
    Case const cases[] = {
        // The address is checked before the id.
        {"empty address, bad id", R"({"url":"{$empty}","id":"bad"})", 0, "Embedded: Item without url.", "", 0},
        {"failed", R"({"url":"http://x.example/none.png","id":"<a@x>"})", 0, "none",
         "Embedded: Unable to retrieve item http://x.example/none.png", 0},
        {"failed, lenient", R"({"url":"http://x.example/none.png","id":"<a@x>"})", lenient, "none", "", 0},
        {"failed, user information", R"({"url":"http://me:pw@x.example/{$name}.png","id":"<a@x>"})", 0, "none",
         "Embedded: Unable to retrieve item http://x.example/Ann.png", 0},
        {"loaded", R"({"url":"http://x.example/{$name}.png","id":"<a@x>","name":"{$name}.png"})", 0, "none", "", 1},
    };
    for (Case const& test : cases) {
        auto const item = EmbeddedItem::create(Version(28), json(test.item))->personalize(&data);
        TestResources resources;
        resources.serve("http://x.example/Ann.png", "PNG", "image/png");
        // Stays null in the row where prepare() throws, hence the test of the pointer before it is
        // used below.
        std::shared_ptr<Generator const> generator;
        EXPECT_EQ(problem([&] { generator = item->prepare(&resources, test.flags); }), test.prepared) << test.label;
        // Comparing the whole list also catches a problem reported twice or one that was not
        // expected.
        EXPECT_EQ(resources.problems,
                  test.loaded.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.loaded})
            << test.label;
        TestMIME mime;
        if (generator) generator->prepare(mime);
        ASSERT_EQ(mime.parts.size(), test.parts) << test.label;
        // Only the row "loaded" gets past here; its name is a template too, so "{$name}.png" must
        // arrive as "Ann.png".
        if (test.parts == 0) continue;
        EXPECT_EQ(mime.parts[0].name, "Ann.png");
        EXPECT_EQ(mime.parts[0].type, "image/png");
        EXPECT_EQ(mime.parts[0].data, "PNG");
    }
}

TEST(EmbeddedItems, RawNamesAndTypes)
{
    struct Case {
        char const* label;
        std::string item;
        std::string name, type;
        // Tells whether the part was given a type at all, which an empty type string alone would
        // not show.
        bool typed;
    };
    Case const cases[] = {
        {"all given", R"({"data":"QQ==","id":"<a@x>","name":"a.png","type":"image/png"})", "a.png", "image/png", true},
        // No name: a part whose file name is empty.
        {"no name", R"({"data":"QQ==","id":"<a@x>","type":"image/png"})", "", "image/png", true},
        // No type: the message detects it from the bytes.
        {"no type", R"({"data":"QQ==","id":"<a@x>","name":"a.png"})", "a.png", "", false},
        {"number as type", R"({"data":"QQ==","id":"<a@x>","type":7})", "", "7", true},
    };
    for (Case const& test : cases) {
        auto const item = EmbeddedItem::create(Version(28), json(test.item));
        TestMIME mime;
        // A raw item carries its own bytes, so it is prepared without resources.
        item->prepare(nullptr, 0)->prepare(mime);
        ASSERT_EQ(mime.parts.size(), 1u) << test.label;
        EXPECT_EQ(mime.parts[0].name, test.name) << test.label;
        EXPECT_EQ(mime.parts[0].type, test.type) << test.label;
        EXPECT_EQ(mime.parts[0].typed, test.typed) << test.label;
        EXPECT_EQ(mime.parts[0].data, "A") << test.label;
    }

    // A name that fails to render leaves the item out with the problem.
    Karvolin::Data data;
    // The template "{if}" does not compile, which compile() reports by returning false rather than
    // by throwing.
    auto const item = EmbeddedItem::create(Version(28), json(R"({"data":"QQ==","id":"<a@x>","name":"{if}"})"));
    EXPECT_FALSE(item->compile(true));
    TestMIME mime;
    // Personalizing and preparing the item must still succeed, as an exception here would fail the
    // test; the bad name surfaces only when the generator writes to the message.
    auto const generator = item->personalize(&data)->prepare(nullptr, 0);
    // Only the start of the message is fixed here; the words after the prefix are left open.
    EXPECT_EQ(problem([&] { generator->prepare(mime); }).rfind("Personalization: ", 0), 0u);
    EXPECT_TRUE(mime.parts.empty());
}

TEST(EmbeddedItems, FromALocalServerOnAPrivateLoop)
{
    ResponsiveTest::LocalServer server;
    server.serve("/logo.png", ResponsiveTest::png(16, 16), "");
    // The literal is interrupted to insert the server's addresses, which are known only at run
    // time. Nothing is served at /gone.png, so that download fails.
    Embedded const embedded(Version(28), json(R"([
        {"url":")" + server.url("/logo.png") + R"(","id":"<logo@x.example>","name":"logo.png"},
        {"url":")" + server.url("/gone.png") + R"(","id":"<gone@x.example>"},
        {"data":"QQ==","id":"<a@x.example>","type":"text/plain"}])"));
    // The braces matter: with parentheses this line would declare a function instead of an object.
    DefaultResources resources{Restrictions()};
    int completions = 0;
    std::vector<std::string> problems;
    // The callback writes to the two locals above by reference, so they have to outlive the run of
    // the loop.
    auto* creator = new WrappedResources(&resources, [&](Errors const& errors) {
        ++completions;
        problems = errors.messages;
    });
    std::vector<std::shared_ptr<Generator const>> generators;
    // All items are prepared before anything runs, so the downloads of the whole message belong to
    // one completion.
    for (auto const& item : embedded.items) generators.push_back(item->prepare(creator, 0));
    creator->run();
    resources.run();
    // One call for three items, with the failed download listed in it rather than reported by a
    // call of its own.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(problems, std::vector<std::string>{"Embedded: Unable to retrieve item " + server.url("/gone.png")});

    TestMIME mime;
    // The generator of the failed item exists but adds no part, so three generators leave two
    // parts and the raw item moves up to index 1.
    for (auto const& generator : generators) generator->prepare(mime);
    ASSERT_EQ(mime.parts.size(), 2u);
    EXPECT_EQ(mime.parts[0].id, "<logo@x.example>");
    EXPECT_EQ(mime.parts[0].name, "logo.png");
    EXPECT_EQ(mime.parts[0].data, ResponsiveTest::png(16, 16));
    // Sent without a type: the loader found it in the bytes.
    EXPECT_EQ(mime.parts[0].type, "image/png");
    EXPECT_EQ(mime.parts[1].id, "<a@x.example>");
}
