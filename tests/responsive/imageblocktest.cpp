// The image block: the shown width from the picture's natural size and the
// block's settings, the markup at each version, the link around the
// picture, embedding with flag 4, the problems of pictures that cannot be
// loaded or measured, link and image rewriting, and the measuring done by
// the resources.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/imageblock.h"
#include "responsive/generator.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/jsonimage.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

using Quillmere::Responsive::Dimension;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::JsonImage;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;
using ResponsiveTest::png;
using ResponsiveTest::TestContext;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// The helpers serve the picture under this address and the expected markup repeats it, so the two
// cannot drift apart.
std::string const address = "http://i.example/p.png";

// The content cell of an image block of `members` (besides type and src)
// in a context `width` wide, its picture of the natural size given.
std::string picture(std::string const& members, uint32_t naturalWidth, uint32_t naturalHeight, int32_t width = 580,
                    uint64_t version = 28, unsigned flags = 0, std::vector<std::string>* problems = nullptr)
{
    // The members are joined with a comma only when there are some, since a comma before the
    // closing brace is not valid JSON. An empty string thus gives a block with just type and src.
    auto const element = Element::create(std::make_shared<TestContext>(version, width, false),
                                         json(R"({"type":"image","src":")" + address + "\"" +
                                              (members.empty() ? "" : "," + members) + "}"));
    TestResources resources;
    resources.serve(address, png(naturalWidth, naturalHeight), "image/png");
    auto const generator = element->prepare(&resources, flags);
    // A caller that passes no vector expects no problem at all, so one that turns up fails the
    // test here instead of being lost with the resources.
    if (problems != nullptr) {
        *problems = resources.problems;
    } else {
        EXPECT_EQ(resources.problems, std::vector<std::string>{});
    }
    return content(*generator);
}

// The img element of a cell.
std::string img(std::string const& cell)
{
    size_t const at = cell.find("<img");
    // The tag ends at the first > after "<img", so attribute values in these tests must not
    // contain that character. In "<td><img a></td>" at is 4 and the > is at 10, which gives 10 + 1
    // - 4 = 7 characters.
    return at == std::string::npos ? "" : cell.substr(at, cell.find('>', at) + 1 - at);
}

} // namespace

TEST(ImageBlock, ShownWidth)
{
    struct Case {
        char const* label;
        std::string members;
        uint32_t naturalWidth, naturalHeight;
        int32_t context;
        uint64_t version;
        std::string img;
    };
    // The opening shared by all expected tags. The alt attribute is written even though no case
    // sets one.
    std::string const a = R"(<img alt="" src=")" + address + "\" ";
    // Whatever the width is derived from, it is cut to the room available last. 200% of 400 is 800
    // and becomes 600; a height of 600px on a 400 by 200 picture asks for 600 / 200 * 400 = 1200
    // and becomes 580, while the height stays 600. A pixel width is repeated in the style after
    // the cut. Version 26 also writes height:auto, and width:auto when no pixel width is given.
    std::vector<Case> const cases = {
        {"wider than the context", "", 800, 600, 600, 28, a + R"(width="600" style="border:none;">)"},
        {"narrower than the context", "", 300, 200, 600, 28, a + R"(width="300" style="border:none;">)"},
        // A percentage below 100 counts as 100.
        {"50%", R"("width":"50%")", 300, 200, 600, 28, a + R"(width="300" style="border:none;">)"},
        {"200%", R"("width":"200%")", 100, 50, 600, 28, a + R"(width="200" style="border:none;">)"},
        {"200% past the context", R"("width":"200%")", 400, 50, 600, 28, a + R"(width="600" style="border:none;">)"},
        {"pixel width past the context", R"("width":"400px")", 1000, 500, 300, 28,
         a + R"(width="300" style="border:none;width:300px;">)"},
        {"pixel width, version 26", R"("width":"400px")", 1000, 500, 300, 26,
         a + R"(width="300" style="border:none;height:auto;width:300px;">)"},
        {"nothing given, version 26", "", 300, 200, 580, 26,
         a + R"(width="300" style="border:none;height:auto;width:auto;">)"},
        // 100 / 200 * 400.
        {"height alone scales the width", R"("height":"100px")", 400, 200, 600, 28,
         a + R"(width="200" height="100" style="border:none;height:100px;">)"},
        {"height alone, scaled past the context", R"("height":"600px")", 400, 200, 580, 28,
         a + R"(width="580" height="600" style="border:none;height:600px;">)"},
        // The height is never scaled with the width.
        {"both given", R"("width":"700px","height":"80px")", 1000, 1000, 580, 28,
         a + R"(width="580" height="80" style="border:none;height:80px;width:580px;">)"},
        {"a number is no pixel width", R"("width":300)", 500, 200, 600, 28, a + R"(width="500" style="border:none;">)"},
        {"a negative width counts as none", R"("width":"-5px")", 300, 200, 600, 28,
         a + R"(width="300" style="border:none;">)"},
        {"the leading number", R"("width":" 3.9px")", 300, 200, 600, 28,
         a + R"(width="3" style="border:none;width:3px;">)"},
        // 580 less 10 + 10 of margin and 20 + 20 of padding.
        {"margins and paddings", R"("margin":10,"padding":20)", 800, 600, 580, 28,
         a + R"(width="520" style="border:none;">)"},
    };
    for (Case const& test : cases) {
        // The defaults of the helper are overridden here because both the context width and the
        // version are part of what a case tests.
        EXPECT_EQ(img(picture(test.members, test.naturalWidth, test.naturalHeight, test.context, test.version)),
                  test.img)
            << test.label;
    }
}

TEST(ImageBlock, Markup)
{
    // The cell, the link and its settings, the picture's own style.
    std::string const members =
        R"("alt":"A","align":"center","link":{"url":"http://l.example/","title":"T"},)"
        R"("a":{"css":{"color":"red"},"attributes":{"target":"_blank"}},)"
        R"("img":{"css":{"border":"1px solid red"},"attributes":{"class":"x"}})";
    // On the link the attributes from "link" come before those from "a", and the css of "a"
    // becomes its style. For the picture, the border given in its css takes the place of
    // border:none instead of being added to it.
    EXPECT_EQ(picture(members, 300, 200),
              R"(<td align="center" style="border:none;"><a href="http://l.example/" title="T" target="_blank" )"
              R"(style="color:red;"><img alt="A" src=")" +
                  address + R"(" width="300" style="border:1px solid red;"></a></td>)");

    // An address that renders empty writes no link.
    Karvolin::Data data;
    data.assign("empty", Karvolin::VariantValue(""));
    // The block is built by hand because the picture helper has no way to pass data. The address
    // is a template here, so only rendering it with this data shows that it is empty.
    auto const unlinked =
        block(R"({"type":"image","src":")" + address + R"(","link":{"url":"{$empty}"}})")->personalize(&data);
    TestResources resources;
    resources.serve(address, png(300, 200), "image/png");
    // Without an align member the cell is aligned to the left.
    EXPECT_EQ(content(*unlinked->prepare(&resources, 0)),
              R"(<td align="left" style="border:none;"><img alt="" src=")" + address +
                  R"(" width="300" style="border:none;"></td>)");

    struct Border {
        char const* css;
        char const* style;
    };
    // The border is always written and comes first. "none", "0 none" and an empty value all end as
    // border:none, and a css without a border gets the same default ahead of its own properties.
    Border const borders[] = {
        {R"({"border":"2px dotted #000"})", "border:2px dotted #000;"},
        {R"({"border":"none"})", "border:none;"},
        {R"({"border":"0 none"})", "border:none;"},
        {R"({"border":""})", "border:none;"},
        {R"({"color":"red"})", "border:none;color:red;"},
    };
    for (Border const& test : borders) {
        std::string const tag = img(picture(std::string(R"("img":{"css":)") + test.css + "}", 300, 200));
        // The search text includes the closing quote, so a style with anything after the expected
        // part does not match.
        EXPECT_NE(tag.find(std::string("style=\"") + test.style + "\""), std::string::npos) << test.css << " " << tag;
    }
}

TEST(ImageBlock, Embedded)
{
    std::string const bytes = png(300, 200);
    TestResources resources;
    resources.serve(address, bytes, "image/png");
    auto const element = block(R"({"type":"image","src":")" + address + R"(","alt":"A"})");
    // The same picture now goes two ways: its bytes into the message through generator->prepare,
    // and a reference to them into the markup through content.
    auto const generator = element->prepare(&resources, OutputFlags::embed);
    EXPECT_TRUE(resources.problems.empty());

    TestMIME mime;
    generator->prepare(mime);
    ASSERT_EQ(mime.parts.size(), 1u);
    EXPECT_EQ(mime.parts[0].data, bytes);
    EXPECT_EQ(mime.parts[0].type, "image/png");
    EXPECT_EQ(mime.parts[0].name, address);
    EXPECT_TRUE(mime.parts[0].kept);
    // The picture is named by the cid: form of the part's Content-ID.
    std::string const& id = mime.parts[0].id;
    // The size is checked first because id.size() - 2 is unsigned and would wrap for a shorter
    // identifier. A Content-ID is written in angle brackets while a cid: address leaves them out,
    // so "<x@y>" is referred to as "cid:x@y".
    ASSERT_GT(id.size(), 2u);
    EXPECT_EQ(img(content(*generator)), R"(<img alt="A" src="cid:)" + id.substr(1, id.size() - 2) +
                                            R"(" width="300" style="border:none;">)");

    // The same address gives the same identifier in another conversion.
    TestResources again;
    // The same element is prepared again with fresh resources and a fresh message, so nothing but
    // the address and the bytes can make the identifiers agree.
    again.serve(address, bytes, "image/png");
    TestMIME other;
    element->prepare(&again, OutputFlags::embed)->prepare(other);
    ASSERT_EQ(other.parts.size(), 1u);
    EXPECT_EQ(other.parts[0].id, id);

    // The web version is never embedded.
    TestResources web;
    web.serve(address, bytes, "image/png");
    // Both flags are set together to show that webVersion wins: no part is added and the img keeps
    // the http address.
    auto const linked = element->prepare(&web, OutputFlags::embed | OutputFlags::webVersion);
    TestMIME none;
    linked->prepare(none);
    EXPECT_TRUE(none.parts.empty());
    EXPECT_EQ(img(content(*linked)), R"(<img alt="A" src=")" + address + R"(" width="300" style="border:none;">)");
}

TEST(ImageBlock, DifferentAddressesAreDifferentParts)
{
    // Two addresses whose hashes agree in their low 32 bits, found by
    // trying names (some 80,000 are tried on average). A Content-ID made
    // from such a 32-bit hash would be the same for both, and a message,
    // which keeps one part per Content-ID, would show the first picture in
    // place of the second.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first;
    std::string second;
    // The search ends as soon as first is filled. The bound merely keeps it finite should no pair
    // turn up; it is far above the number of names needed on average.
    for (int n = 0; n < 4000000 && first.empty(); ++n) {
        std::string candidate = "http://i.example/" + std::to_string(n) + ".png";
        // emplace leaves an existing entry alone and then reports added as false, so found points
        // at the earlier name with the same 32 bits. All candidates differ by their number, so the
        // pair is never one name met twice.
        auto const [found, added] =
            seen.emplace(static_cast<uint32_t>(std::hash<std::string>{}(candidate)), candidate);
        if (!added) {
            first = found->second;
            second = std::move(candidate);
        }
    }
    // With empty names the rest would prove nothing, so the test ends here if no pair was found.
    ASSERT_FALSE(first.empty());

    // Both pictures go into this one message, as they would in a mail with two image blocks. The
    // resources are new in each pass, so the message is all that the two share.
    TestMIME mime;
    for (std::string const& picture : {first, second}) {
        TestResources resources;
        resources.serve(picture, png(300, 200), "image/png");
        // The block and its generator are temporaries that live until the end of this statement,
        // long enough for the part to be handed to the message.
        block(R"({"type":"image","src":")" + picture + R"("})")->prepare(&resources, OutputFlags::embed)->prepare(mime);
    }
    ASSERT_EQ(mime.parts.size(), 2u);
    EXPECT_NE(mime.parts[0].id, mime.parts[1].id) << first << " and " << second;
}

TEST(ImageBlock, PicturesThatFail)
{
    struct Case {
        char const* label;
        std::string members;
        std::string data, type;
        unsigned flags;
        std::string problem;
        std::string img;
    };
    std::string const a = R"(<img alt="" src=")" + address + "\" ";
    std::string const invalid = "Image: Invalid image " + address;
    // Without a natural size the width falls to 0 unless a pixel width is given, and a height
    // alone has nothing to scale it with. When embedding, the problem text tells a picture that
    // did not arrive ("Unable to retrieve") from one that arrived but has no usable size ("Invalid
    // image").
    std::vector<Case> const cases = {
        {"not found", "", "", "", 0, invalid, a + R"(width="0" style="border:none;">)"},
        {"not found, a width given", R"("width":"120px")", "", "", 0, invalid,
         a + R"(width="120" style="border:none;width:120px;">)"},
        {"not measurable", "", "not a picture", "image/png", 0, invalid, a + R"(width="0" style="border:none;">)"},
        // A natural width of 0 is no size, on either path.
        {"zero width", R"("height":"100px")", png(0, 200), "image/png", 0, invalid,
         a + R"(width="0" height="100" style="border:none;height:100px;">)"},
        {"zero height, embedded", R"("height":"100px")", png(200, 0), "image/png", OutputFlags::embed, invalid, ""},
        {"unmeasurable, embedded", "", "bytes", "application/octet-stream", OutputFlags::embed, invalid, ""},
        // Not in the message: the picture keeps its own address.
        {"not found, embedded", "", "", "", OutputFlags::embed, "Image: Unable to retrieve image " + address,
         a + R"(width="0" style="border:none;">)"},
    };
    for (Case const& test : cases) {
        TestResources resources;
        // An empty type marks a picture that is not served at all, which differs from one served
        // with bytes that cannot be measured.
        if (!test.type.empty()) resources.serve(address, test.data, test.type);
        auto const element =
            block(R"({"type":"image","src":")" + address + "\"" + (test.members.empty() ? "" : "," + test.members) + "}");
        auto const generator = element->prepare(&resources, test.flags | OutputFlags::lenient);
        // Comparing the whole list means that each failure is reported exactly once, on the
        // embedding path as well.
        EXPECT_EQ(resources.problems, std::vector<std::string>{test.problem}) << test.label;
        // An empty img in the table leaves the markup unchecked for that case; the problem and the
        // number of parts are still compared.
        if (!test.img.empty()) {
            EXPECT_EQ(img(content(*generator)), test.img) << test.label;
        }
        // A picture that did not arrive is not embedded; one that arrived
        // but could not be measured still is.
        TestMIME mime;
        generator->prepare(mime);
        // One part is expected only if embedding was asked for and the picture was served. "zero
        // height, embedded" meets both and gives 1, "not found, embedded" gives 0, and "not
        // measurable" gives 0 because its flags are 0.
        EXPECT_EQ(mime.parts.size(), (test.flags & OutputFlags::embed) != 0 && !test.type.empty() ? 1u : 0u)
            << test.label;
    }

    // Without resources nothing can be loaded.
    auto const element = block(R"({"type":"image","src":")" + address + R"("})");
    // Both ways of loading need the resources, the one that only measures and the one that embeds,
    // so a null pointer is refused for each.
    EXPECT_THROW(element->prepare(nullptr, 0), std::runtime_error);
    EXPECT_THROW(element->prepare(nullptr, OutputFlags::embed), std::runtime_error);
}

TEST(ImageBlock, JsonAndTemplates)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    // The address is given as "source" on purpose: the JSON read below must answer it under "src".
    auto const element = block(R"({"type":"image","source":"http://i.example/{$name}.png","alt":"For {$name}",)"
                               R"("link":{"url":"http://l.example/{$name}"},"width":"10px"})")
                             ->personalize(&data);
    // json() gives the texts as rendered for this recipient, the address inside "link" included,
    // while a plain value such as the width passes through as it was.
    auto const result = element->json();
    EXPECT_STREQ(result.get("src").c_str(), "http://i.example/Ann.png");
    EXPECT_STREQ(result.get("alt").c_str(), "For Ann");
    EXPECT_STREQ(result.get("link").get("url").c_str(), "http://l.example/Ann");
    EXPECT_STREQ(result.get("width").c_str(), "10px");
    EXPECT_EQ(element->images(), 1u);

    // "src" wins over "source" whenever it is there.
    TestResources resources;
    (void)block(R"({"type":"image","src":"http://i.example/s.png","source":"http://i.example/x.png"})")
        ->prepare(&resources, 0);
    // The list of requests holds one entry, so "source" was not tried in addition to "src".
    EXPECT_EQ(resources.requested, std::vector<std::string>{"http://i.example/s.png"});

    auto const broken = block(R"({"type":"image","src":"x","alt":"{if}"})");
    // With true, a template that does not compile is reported by the return value; with false it
    // is reported by an exception. The second call must still throw after the first one has
    // failed.
    EXPECT_FALSE(broken->compile(true));
    EXPECT_THROW(broken->compile(false), std::runtime_error);
}

TEST(ImageBlock, ResourcesSeeThePictureAsTheBlocksJson)
{
    // Resources that note what each picture they load answers, for the
    // attributes it has and some it has not.
    class Reading : public TestResources {
    public:
        void image(Image const& image, Callback const& callback) override
        {
            // The attributes are read while the load is being asked for, which is when real
            // resources would need them. The name "none" is in no block and shows what a missing
            // attribute answers.
            for (char const* name : {"src", "source", "alt", "width", "link", "type", "none"})
                read.push_back(std::string(name) + "=" + image.attribute(name));
            // The class name in front selects the base version. It is needed to carry out the
            // load, and without the qualification the parameter of the same name would be meant.
            TestResources::image(image, callback);
        }
        std::vector<std::string> read;
    };
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("empty", Karvolin::VariantValue(""));
    struct Case {
        char const* label;
        char const* block;
    };
    // The cases go beyond usable addresses: a missing src, an empty one, a number, one that
    // renders to nothing and one that does not compile. In each of them the resources are still
    // asked, and must see what the JSON says.
    Case const cases[] = {
        {"plain", R"({"type":"image","src":"http://i.example/p.png","alt":"A","width":"10px"})"},
        {"rendered", R"({"type":"image","src":"http://i.example/{$name}.png","alt":"For {$name}"})"},
        {"source only", R"({"type":"image","source":"http://i.example/{$name}.png"})"},
        {"renders empty", R"({"type":"image","src":"{$empty}","alt":"x"})"},
        {"none", R"({"type":"image"})"},
        {"empty", R"({"type":"image","src":""})"},
        {"a number", R"({"type":"image","src":5})"},
        {"linked", R"({"type":"image","src":"http://i.example/é.png","link":{"url":"http://l.example/{$name}"}})"},
        {"does not compile", R"({"type":"image","src":"http://i.example/{if}.png"})"},
    };
    for (Case const& test : cases) {
        auto const element = block(test.block)->personalize(&data);
        // Each block is loaded once for measuring and once for embedding. The cast gives both
        // flags one type, as the deduced list requires.
        for (unsigned flags : {0u, unsigned(OutputFlags::embed)}) {
            // What the block's JSON answers is what the resources must read.
            JsonImage reference(element->json());
            std::vector<std::string> expected;
            for (char const* name : {"src", "source", "alt", "width", "link", "type", "none"})
                expected.push_back(std::string(name) + "=" + reference.attribute(name));
            // New resources in every pass mean that read holds the answers of this load alone. A
            // second call of image would add seven more entries and break the comparison.
            Reading resources;
            (void)element->prepare(&resources, flags | OutputFlags::lenient);
            EXPECT_EQ(resources.read, expected) << test.label << " " << flags;
        }
    }
}

TEST(ImageBlock, LinkByTheDocumentThenByTheBlock)
{
    LinkSettings document(Version(28), json(R"([{"contains":"l.example","params":{"t":"1"}}])"));
    // The block's own rule looks for "t=1", which is in the address only after the document's rule
    // has added it. So b=2 can appear only if the document goes first and the block then sees the
    // changed address.
    auto const element = block(R"({"type":"image","src":"x","link":{"url":"http://l.example/"},)"
                               R"("rewrite":{"links":[{"url":{"contains":"t=1"},"params":{"b":"2"}}]}})");
    auto const changed = element->modify(document);
    ASSERT_NE(changed, nullptr);
    EXPECT_STREQ(changed->json().get("link").get("url").c_str(), "http://l.example/?t=1&b=2");
    // modify works on a copy: the element it was called on keeps its old address.
    EXPECT_STREQ(element->json().get("link").get("url").c_str(), "http://l.example/");

    // Null means that nothing changed. That holds for a link the document's rule does not match
    // and for a picture without a link.
    EXPECT_EQ(block(R"({"type":"image","src":"x","link":{"url":"#top"}})")->modify(document), nullptr);
    EXPECT_EQ(block(R"({"type":"image","src":"x"})")->modify(document), nullptr);
}

TEST(ImageBlock, ImageRewrittenWithoutRenderingTwice)
{
    // A modifier that moves pictures to another host.
    class Cdn : public ImageModifier {
    public:
        void replaceImage(Image& image) override
        {
            std::string const src = image.attribute("src");
            if (src.rfind("http://i.example/", 0) == 0)
                image.attribute("src", ("http://cdn.example/" + src.substr(17)).c_str());
        }
    };
    // The recipient's own data looks like template code: it must come out
    // as it is, never be run.
    Karvolin::Data data;
    // If the rendered alt were taken for a template once more, "Hi {$secret}" would turn into "Hi
    // leak". The two values together make such a second rendering visible.
    data.assign("name", Karvolin::VariantValue("{$secret}"));
    data.assign("secret", Karvolin::VariantValue("leak"));
    auto const element = block(R"({"type":"image","src":"http://i.example/p.png","alt":"Hi {$name}",)"
                               R"("link":{"url":"http://l.example/?n={$name}"}})")
                             ->personalize(&data);
    Cdn cdn;
    auto const changed = element->modify(cdn);
    ASSERT_NE(changed, nullptr);
    // The changed block is compiled before it is prepared, since this is the step at which its
    // already rendered texts could be mistaken for templates.
    ASSERT_TRUE(changed->compile(false));
    TestResources resources;
    // The picture is served under the new address only, and the list of requests below shows that
    // the old one was never asked for.
    resources.serve("http://cdn.example/p.png", png(100, 50), "image/png");
    std::string const cell = content(*changed->prepare(&resources, 0));
    EXPECT_EQ(resources.requested, std::vector<std::string>{"http://cdn.example/p.png"});
    EXPECT_NE(cell.find(R"(alt="Hi {$secret}")"), std::string::npos) << cell;
    // The whole cell is searched, not just the alt text, because the address of the link is
    // rendered from the same data.
    EXPECT_EQ(cell.find("leak"), std::string::npos) << cell;

    // Unchanged pictures give no copy.
    auto const elsewhere = block(R"({"type":"image","src":"http://o.example/p.png"})");
    // The address does not start with the host that the modifier looks for, so replaceImage sets
    // nothing and modify answers null.
    EXPECT_EQ(elsewhere->modify(cdn), nullptr);
}

TEST(ImageResources, Dimension)
{
    struct Case {
        char const* label;
        std::string data, type;
        uint64_t width, height;
    };
    Case const cases[] = {
        {"a PNG", png(640, 480), "image/png", 640, 480},
        {"not served", "", "", 0, 0},
        {"not a picture", "text", "text/plain", 0, 0},
    };
    for (Case const& test : cases) {
        TestResources resources;
        // The picture is served under the encoded address while the JSON below has the blank
        // itself, so it is found only if the address is encoded on the way.
        if (!test.type.empty()) resources.serve("http://i.example/a%20b.png", test.data, test.type);
        JsonImage impl(json(R"({"src":"http://i.example/a b.png"})"));
        // Every answer is collected, so the checks can tell one call of the callback from none or
        // several. A picture that cannot be loaded or measured must also be answered once, with 0
        // by 0.
        std::vector<Dimension> answers;
        resources.dimension(Image(&impl), [&answers](Dimension const& size) { answers.push_back(size); });
        // The address goes through raw(): the blank is written as %20.
        EXPECT_EQ(resources.requested, std::vector<std::string>{"http://i.example/a%20b.png"}) << test.label;
        // The count has to be a fatal check, since answers[0] is read right after it.
        ASSERT_EQ(answers.size(), 1u) << test.label;
        EXPECT_EQ(answers[0].width, test.width) << test.label;
        EXPECT_EQ(answers[0].height, test.height) << test.label;
    }

    // What the caller's callback throws reaches whoever delivers the load,
    // and the callback runs once.
    TestResources resources;
    // Nothing is served here, so the callback is reached through the failed load. The image is
    // handed a pointer to impl, which is therefore a named object that outlasts the call.
    JsonImage impl(json(R"({"src":"http://i.example/none.png"})"));
    int calls = 0;
    resources.dimension(Image(&impl), [&calls](Dimension const&) {
        ++calls;
        throw std::runtime_error("too small");
    });
    // A second call would mean that the exception had been taken for a failed measurement and
    // answered with a size again.
    EXPECT_EQ(calls, 1);
    // The text thrown by the callback is the only problem noted.
    EXPECT_EQ(resources.problems, std::vector<std::string>{"too small"});
}
