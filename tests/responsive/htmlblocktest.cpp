// The html block: where its HTML comes from (content, source, an address),
// the back end by version, the cell it writes, its JSON, its links rewritten
// by the document's rules and then its own (conditional comments too), its
// images rewritten, and its pictures loaded and embedded with flag 4.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/htmlblock.h"
#include "responsive/generator.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::Element;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::HtmlBlock;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// The content cell of `item` prepared with `resources`.
std::string cell(std::string const& item, uint64_t version, TestResources& resources, unsigned flags = 0)
{
    // The caller owns the resources and can look at the requests and problems after the call.
    // Flags are 0 unless given, so pictures are not embedded.
    auto const element = block(item, version);
    return content(*element->prepare(&resources, flags));
}

// The "src" values of the img elements of a text, in order.
std::vector<std::string> sources(std::string const& html)
{
    // A plain text search, not a parser: it also finds pictures inside conditional comments, which
    // the embedding test relies on.
    std::vector<std::string> result;
    std::string const marker = "src=\"";
    for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
        // Moves past the opening quote. In <img src="a.png"> the marker is found at 5, the value
        // starts at 10 and the closing quote is at 15, which gives five characters. The next
        // search starts from the value, so the loop moves forward each time and ends when no
        // marker is left.
        at += marker.size();
        result.push_back(html.substr(at, html.find('"', at) - at));
    }
    return result;
}

// Returned by value, and each test keeps it in a variable of its own, because personalize() takes
// its address.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    return data;
}

} // namespace

TEST(HtmlBlock, WhereTheHtmlComesFrom)
{
    // Besides the cell, each row states which addresses were asked for and which problems were
    // reported. That shows a source was not just ignored in the output but never loaded.
    struct Case {
        char const* label;
        std::string item;
        std::string cell;
        std::vector<std::string> requested;
        std::vector<std::string> problems;
    };
    // Content comes before source, and source before the address. The address is used only if
    // neither of the other two members exists, so even a null content prevents the load. An empty
    // address causes no request and no problem.
    std::vector<Case> const cases = {
        {"content wins over the address", R"({"type":"html","content":"<b>in</b>","url":"http://h.example/x"})",
         "<td><b>in</b></td>", {}, {}},
        {"source without content", R"({"type":"html","source":"<i>src</i>","url":"http://h.example/x"})",
         "<td><i>src</i></td>", {}, {}},
        // A member that is there counts, whatever it holds.
        {"null content still keeps the address unused", R"({"type":"html","content":null,"url":"http://h.example/x"})",
         "<td></td>", {}, {}},
        {"loaded from the address", R"({"type":"html","url":"http://h.example/x"})", "<td><u>loaded</u></td>",
         {"http://h.example/x"}, {}},
        {"an address that fails leaves the cell empty", R"({"type":"html","url":"http://h.example/none"})",
         "<td></td>", {"http://h.example/none"}, {"HTML: Unable to retrieve content http://h.example/none"}},
        {"nothing at all: only the font", R"({"type":"html","url":"","font":{"color":"#123"}})",
         R"(<td style="color:#123;"></td>)", {}, {}},
    };
    // One version from each side of 24, where the handling of the HTML changes. The source of the
    // HTML must be chosen in the same way by both.
    for (uint64_t version : {23u, 28u}) {
        for (Case const& test : cases) {
            // New for each row, since requests and problems add up over the life of the object.
            TestResources resources;
            // The other address used in the rows is not served, which makes it the one that fails.
            resources.serve("http://h.example/x", "<u>loaded</u>");
            EXPECT_EQ(cell(test.item, version, resources), test.cell) << test.label << " " << version;
            EXPECT_EQ(resources.requested, test.requested) << test.label << " " << version;
            EXPECT_EQ(resources.problems, test.problems) << test.label << " " << version;
        }
    }
}

TEST(HtmlBlock, LateLoadReplacesTheHtml)
{
    Karvolin::Data const data = recipient();
    TestResources resources;
    // Holds the answers back until answer() is called. It has to be set before the block is
    // prepared, because the request is made there.
    resources.deferred = true;
    resources.serve("http://h.example/Ann", "<p>late</p>");
    // The address is a template as well and is rendered before the load: "{$name}" becomes "Ann",
    // the address served above.
    auto const element = block(R"({"type":"html","url":"http://h.example/{$name}"})")->personalize(&data);
    auto const generator = element->prepare(&resources, 0);
    EXPECT_EQ(resources.requested, std::vector<std::string>{"http://h.example/Ann"});
    // The generator can be used before the load is done and writes an empty cell until then.
    EXPECT_EQ(content(*generator), "<td></td>");
    // Delivers the HTML to the generator that is already there, so the generator has to be kept
    // until the answer comes. The same call to content() then gives the loaded text.
    resources.answer();
    EXPECT_EQ(content(*generator), "<td><p>late</p></td>");
    EXPECT_TRUE(resources.problems.empty());

    // Without resources the address cannot be loaded.
    EXPECT_THROW(element->prepare(nullptr, 0), std::runtime_error);
}

TEST(HtmlBlock, VersionsAndBackEnds)
{
    // Upper case tags and an unclosed paragraph, so that parsed and rewritten HTML can be told
    // from the text as given. It is pasted into the JSON unescaped below and must therefore hold
    // no quote or backslash.
    std::string const source = "<P>one<BR>two";
    std::string const oldFont = "color:#000000;font-family:Arial, Helvetica, sans-serif;line-height:1em;";
    struct Case {
        uint64_t version;
        // The expected cell, which has the tidied HTML in every version. Only the JSON differs
        // between the back ends.
        std::string cell;
        // What json() gives back as "content".
        std::string json;
    };
    // The versions lie around the changes: 14 has a side padding of 10px that 15 lacks, 18 is
    // without the default font, and between 23 and 24 the JSON goes from tidied HTML to the source
    // text.
    Case const cases[] = {
        // Up to 17 the font has its defaults.
        {14, "<td style=\"" + oldFont + "padding-left:10px;padding-right:10px;\"><p>one<br>two</p></td>",
         "<p>one<br>two</p>"},
        {15, "<td style=\"" + oldFont + "\"><p>one<br>two</p></td>", "<p>one<br>two</p>"},
        {18, "<td><p>one<br>two</p></td>", "<p>one<br>two</p>"},
        {23, "<td><p>one<br>two</p></td>", "<p>one<br>two</p>"},
        // From 24 on the text comes back byte for byte.
        {24, "<td><p>one<br>two</p></td>", source},
        {28, "<td><p>one<br>two</p></td>", source},
    };
    for (Case const& test : cases) {
        TestResources resources;
        std::string const item = R"({"type":"html","content":")" + source + R"("})";
        // The block is built again for each of the two checks, so preparing it for the cell cannot
        // influence its JSON.
        EXPECT_EQ(cell(item, test.version, resources), test.cell) << test.version;
        EXPECT_EQ(std::string(block(item, test.version)->json().get("content").c_str()), test.json) << test.version;
    }

    // Below 15 a "text" item is HTML.
    auto const old = block(R"({"type":"text","content":"<b>x</b>"})", 14);
    // The change of type is complete: the old item also gets the default font and the side padding
    // of an html block of version 14.
    EXPECT_STREQ(old->type(), "html");
    TestResources resources;
    EXPECT_EQ(content(*old->prepare(&resources, 0)),
              "<td style=\"" + oldFont + "padding-left:10px;padding-right:10px;\"><b>x</b></td>");
}

TEST(HtmlBlock, JsonImagesAndPersonalisation)
{
    Karvolin::Data const data = recipient();
    // The quotes of the attributes are escaped for the JSON around them. The block itself sees
    // plain src="a.png".
    auto const element = block(R"({"type":"html","content":"<p>Hi {$name}<img src=\"a.png\"><img src=\"b.png\"></p>"})");
    auto const personal = element->personalize(&data);
    EXPECT_EQ(std::string(personal->json().get("content").c_str()), R"(<p>Hi Ann<img src="a.png"><img src="b.png"></p>)");
    // Unpersonalised, the template text itself is the HTML.
    EXPECT_EQ(std::string(element->json().get("content").c_str()),
              R"(<p>Hi {$name}<img src="a.png"><img src="b.png"></p>)");
    // Counts the img elements in the HTML. No picture has to be loaded for this.
    EXPECT_EQ(personal->images(), 2u);

    // A rendered address wins over the content, which stays as it was.
    auto const addressed = block(R"({"type":"html","content":"<b>x</b>","url":"http://h.example/{$name}"})");
    // No resources are passed to json(), so the address is written as text and nothing is fetched
    // from it.
    auto const json = addressed->personalize(&data)->json();
    EXPECT_STREQ(json.get("url").c_str(), "http://h.example/Ann");
    EXPECT_STREQ(json.get("content").c_str(), "<b>x</b>");

    // The error is found on the personalised block too, and with true it is reported by the return
    // value.
    EXPECT_TRUE(block(R"({"type":"html","content":"{if}"})")->personalize(&data)->compile(true) == false);
    // The address is compiled even though the content would keep it from being used, so a broken
    // template in it is still an error.
    EXPECT_THROW(block(R"({"type":"html","content":"x","url":"{if}"})")->compile(false), std::runtime_error);
}

TEST(HtmlBlock, LinksByTheDocumentThenByTheBlock)
{
    // The block's own rule matches only an address that the document's
    // rule has already rewritten: it must come second.
    std::string const item =
        R"({"type":"html","rewrite":{"links":[{"url":{"contains":"t=1"},"params":{"b":"2"}}]},)"
        R"("content":"<p><a href=\"http://a.example/\">a</a> <a href=\"http://c.example/\">c</a></p>)"
        R"(<!--[if mso]><a href=\"http://a.example/o\">o</a><![endif]-->"})";
    LinkSettings document(Version(28), json(R"([{"contains":"a.example","params":{"t":"1"}}])"));
    for (uint64_t version : {23u, 28u}) {
        auto const element = block(item, version);
        // Taken from the block and not from the item, because below 24 the JSON holds the HTML as
        // written by the parser.
        std::string const before = element->json().get("content").c_str();
        auto const changed = element->modify(document);
        ASSERT_NE(changed, nullptr) << version;
        // The & between the two parameters is written as &amp; since it stands in an attribute.
        // The link in the conditional comment gets the same treatment, although to an HTML parser
        // it is only comment text.
        EXPECT_EQ(std::string(changed->json().get("content").c_str()),
                  R"(<p><a href="http://a.example/?t=1&amp;b=2">a</a> <a href="http://c.example/">c</a></p>)"
                  R"(<!--[if mso]><a href="http://a.example/o?t=1&amp;b=2">o</a><![endif]-->)")
            << version;
        // The block it came from is as it was.
        EXPECT_EQ(std::string(element->json().get("content").c_str()), before) << version;
    }

    // The block's rules alone are enough to change it; nothing to change
    // gives no copy.
    LinkSettings none;
    // This rule has no condition, so it applies to each link of the block and does not depend on
    // what the document does.
    auto const own = block(R"({"type":"html","rewrite":{"links":[{"params":{"b":"2"}}]},)"
                           R"("content":"<a href=\"http://c.example/\">c</a>"})");
    auto const ruled = own->modify(none);
    ASSERT_NE(ruled, nullptr);
    EXPECT_STREQ(ruled->json().get("content").c_str(), R"(<a href="http://c.example/?b=2">c</a>)");
    // The document's rule needs a.example in the address and this block has no rules of its own,
    // so a null pointer comes back instead of an identical copy.
    EXPECT_EQ(block(R"({"type":"html","content":"<a href=\"http://c.example/\">c</a>"})")->modify(document), nullptr);
}

TEST(HtmlBlock, ImagesRewritten)
{
    class Cdn : public ImageModifier {
    public:
        // Sets the attribute only if the address starts with the expected prefix. An image that is
        // merely looked at must not count as changed, as the last check of this test shows.
        void replaceImage(Image& image) override
        {
            // An img without a source gives a null pointer, from which no std::string may be made.
            std::string const src = image.attribute("src") != nullptr ? image.attribute("src") : "";
            // rfind() with position 0 looks only at the start of the text, so it tests for a
            // prefix. The prefix is 17 characters long, and substr(17) leaves just "a.png" to put
            // behind the new address.
            if (src.rfind("http://i.example/", 0) == 0)
                image.attribute("src", ("http://cdn.example/" + src.substr(17)).c_str());
        }
    };
    Cdn cdn;
    auto const element =
        block(R"({"type":"html","content":"<img src=\"http://i.example/a.png\"><img src=\"http://o.example/b.png\">"})");
    auto const changed = element->modify(cdn);
    ASSERT_NE(changed, nullptr);
    // One of the two pictures is enough for a copy, and the other is carried over with its address
    // unchanged.
    EXPECT_EQ(sources(changed->json().get("content").c_str()),
              (std::vector<std::string>{"http://cdn.example/a.png", "http://o.example/b.png"}));
    // The original keeps both of its addresses.
    EXPECT_EQ(sources(element->json().get("content").c_str()),
              (std::vector<std::string>{"http://i.example/a.png", "http://o.example/b.png"}));

    auto const untouched = block(R"({"type":"html","content":"<img src=\"http://o.example/b.png\">"})");
    EXPECT_EQ(untouched->modify(cdn), nullptr);
}

TEST(HtmlBlock, PicturesEmbeddedWithFlag4)
{
    // The pictures cover an address used twice, one that fails, an img without a source and one
    // inside a conditional comment. Each of them takes a different path below.
    std::string const item =
        R"({"type":"html","content":"<p><img src=\"http://i.example/a.png\" alt=\"A\"><img src=\"http://i.example/a.png\">)"
        R"(<img src=\"http://i.example/gone.png\"><img alt=\"no source\"></p>)"
        R"(<!--[if mso]><img src=\"http://i.example/mso.png\"><![endif]-->"})";
    for (uint64_t version : {23u, 28u}) {
        // Adds the version to the message of each failure in this round, as the checks themselves
        // do not name it.
        SCOPED_TRACE(version);
        TestResources resources;
        resources.serve("http://i.example/a.png", "PNGDATA", "image/png");
        auto const element = block(item, version);
        std::string const before = element->json().get("content").c_str();
        // The loads happen in this call, so the requests and problems can be checked before the
        // message or the markup is made.
        auto const generator = element->prepare(&resources, OutputFlags::embed);

        // One load per picture with an address, also for the same address
        // twice; none for one inside a conditional comment.
        EXPECT_EQ(resources.requested, (std::vector<std::string>{"http://i.example/a.png", "http://i.example/a.png",
                                                                 "http://i.example/gone.png"}));
        EXPECT_EQ(resources.problems, std::vector<std::string>{"HTML: Unable to retrieve image http://i.example/gone.png"});

        TestMIME mime;
        generator->prepare(mime);
        // One part for each load that succeeded: two for the repeated address, none for the failed
        // one. The next lines index the list, so the test must end here if the number is wrong.
        ASSERT_EQ(mime.parts.size(), 2u);
        for (auto const& part : mime.parts) {
            EXPECT_EQ(part.data, "PNGDATA");
            EXPECT_EQ(part.type, "image/png");
            EXPECT_EQ(part.name, "http://i.example/a.png");
            EXPECT_TRUE(part.kept);
        }
        // Parts for the same address share one id, so both img elements can be written with the
        // same cid: address.
        EXPECT_EQ(mime.parts[0].id, mime.parts[1].id);
        // Without at least two characters the size - 2 below would wrap around, as the type is
        // unsigned.
        ASSERT_GT(mime.parts[0].id.size(), 2u);
        // Drops the brackets around the id, which belong to the Content-ID and not to a cid:
        // address.
        std::string const cid = "cid:" + mime.parts[0].id.substr(1, mime.parts[0].id.size() - 2);

        // Pictures that arrived are named by their cid: address; one that
        // did not keeps its own, and so does the one in the comment.
        std::string const written = content(*generator);
        // Four values for five img elements: the one without a source has none to find and is
        // given none.
        EXPECT_EQ(sources(written), (std::vector<std::string>{cid, cid, "http://i.example/gone.png",
                                                              "http://i.example/mso.png"}))
            << written;

        // The block's HTML is not the generator's: it keeps its addresses,
        // and another conversion loads them again.
        EXPECT_EQ(std::string(element->json().get("content").c_str()), before);
        TestResources again;
        again.serve("http://i.example/a.png", "PNGDATA", "image/png");
        (void)element->prepare(&again, OutputFlags::embed);
        // Three requests once more, two for the repeated address and one for the failing one.
        // Nothing is remembered in the block from the first time.
        EXPECT_EQ(again.requested.size(), 3u);

        // Without flag 4 nothing is loaded and nothing embedded.
        TestResources plain;
        // Flags other than the one for embedding do not start a load. Nothing is served here, so
        // an unwanted request would also end as a problem.
        auto const linked = element->prepare(&plain, OutputFlags::webVersion);
        EXPECT_TRUE(plain.requested.empty());
        TestMIME none;
        linked->prepare(none);
        EXPECT_TRUE(none.parts.empty());
        EXPECT_EQ(sources(content(*linked)), (std::vector<std::string>{"http://i.example/a.png", "http://i.example/a.png",
                                                                       "http://i.example/gone.png",
                                                                       "http://i.example/mso.png"}));
    }
}

// Two loads that depend on each other: the addresses of the pictures are known only after the HTML
// has arrived.
TEST(HtmlBlock, PicturesOfLoadedHtml)
{
    TestResources resources;
    resources.serve("http://h.example/x", R"(<img src="http://i.example/a.png">)");
    resources.serve("http://i.example/a.png", "GIF", "image/gif");
    auto const element = block(R"({"type":"html","url":"http://h.example/x"})");
    // Both answers come at once, because these resources are not deferred, so the pictures in the
    // loaded HTML are requested before prepare() returns.
    auto const generator = element->prepare(&resources, OutputFlags::embed);
    EXPECT_EQ(resources.requested, (std::vector<std::string>{"http://h.example/x", "http://i.example/a.png"}));
    TestMIME mime;
    generator->prepare(mime);
    ASSERT_EQ(mime.parts.size(), 1u);
    // The type of the part is the one the picture was served with.
    EXPECT_EQ(mime.parts[0].type, "image/gif");
    // at() throws if no picture was written, which fails the test instead of reading past the end
    // of the list. The comparison with 0 means that the address starts with "cid:".
    EXPECT_EQ(sources(content(*generator)).at(0).rfind("cid:", 0), 0u);
}
