// Raw HTML content: the back end chosen by the document version, the
// untouched text kept byte for byte by the source-preserving editor, image
// and link modifications made on copies, and conditional comments rewritten
// only where a link in them changed.

#include "responsive/domdocumentwrapper.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/linksettings.h"
#include "responsive/myhtmldocumentwrapper.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/rawhtml.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::Link;
using Quillmere::Responsive::LinkModifier;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Modifier;
using Quillmere::Responsive::RawHtml;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;
namespace HyperText = Quillmere::Responsive::HyperText;

namespace {

// Adds "?v=2" to the address of every image it is shown, or only looks.
class Versioner : public ImageModifier {
public:
    explicit Versioner(bool write) : _write(write) {}
    void replaceImage(Image& image) override
    {
        seen.emplace_back(image.attribute("src") != nullptr ? image.attribute("src") : "(none)");
        if (_write) image.attribute("src", (seen.back() + "?v=2").c_str());
    }
    std::vector<std::string> seen;

private:
    bool _write;
};

// An image and a link modifier at once: looks at images, rewrites links.
class Both : public ImageModifier, public LinkModifier {
public:
    void replaceImage(Image&) override { ++images; }
    void replaceLink(Link& link) override { link.url("http://new.example/"); }
    int images = 0;
};

} // namespace

TEST(RawHtml, BackEndByVersion)
{
    std::string const source = "<P CLASS=x>Hi<br>there &amp; <a href='http://a.example/'>A</a>";
    struct Case {
        uint64_t version;
        char const* backEnd;
        std::string html;
    };
    Case const cases[] = {
        // libxml2 writes its own repaired form.
        {23, "libxml2", R"(<p class="x">Hi<br>there &amp; <a href="http://a.example/">A</a></p>)"},
        {24, "fragment", source},
        {25, "document", source},
        // A number read from a negative one is larger than every threshold.
        {static_cast<uint64_t>(-1), "document", source},
    };
    for (Case const& test : cases) {
        RawHtml const raw(Version(test.version), source);
        HyperText::DocumentWrapper const* document = &raw.document();
        std::string const kind = dynamic_cast<HyperText::DomDocumentWrapper const*>(document) != nullptr ? "libxml2"
                                 : dynamic_cast<HyperText::MyHtmlFragmentWrapper const*>(document) != nullptr
                                     ? "fragment"
                                 : dynamic_cast<HyperText::MyHtmlDocumentWrapper const*>(document) != nullptr
                                     ? "document"
                                     : "?";
        EXPECT_EQ(kind, test.backEnd) << test.version;
        EXPECT_EQ(raw.html(), test.html) << test.version;
    }
}

TEST(RawHtml, ModificationsByKind)
{
    std::string const source = R"(<p><img src="http://i.example/1.png"><a href="http://a.example/">A</a></p>)"
                               R"(<!--[if mso]><a href="http://b.example/">B</a><![endif]-->)";
    for (uint64_t version : {23u, 28u}) {
        SCOPED_TRACE(version);
        RawHtml const raw(Version(version), source);
        std::string const before = raw.html();

        // No kind at all, and rules that change nothing.
        Modifier none;
        EXPECT_EQ(raw.modify(none), nullptr);
        LinkSettings unmatched(Version(version), json(R"([{"contains":"nowhere.example","params":{"t":"1"}}])"));
        EXPECT_EQ(raw.modify(unmatched), nullptr);

        // An image modifier that only looks, with a link modifier that
        // writes: the result is the link copy.
        Both both;
        auto const linked = raw.modify(both);
        ASSERT_NE(linked, nullptr);
        EXPECT_EQ(both.images, 1);
        EXPECT_EQ(linked->html().find("a.example"), std::string::npos) << linked->html();
        EXPECT_EQ(linked->html().find("b.example"), std::string::npos) << linked->html();

        // An image modifier that writes; img elements are not entered.
        Versioner versioner(true);
        auto const imaged = raw.modify(versioner);
        ASSERT_NE(imaged, nullptr);
        EXPECT_EQ(versioner.seen, std::vector<std::string>{"http://i.example/1.png"});
        EXPECT_NE(imaged->html().find(R"(src="http://i.example/1.png?v=2")"), std::string::npos) << imaged->html();
        Versioner reader(false);
        EXPECT_EQ(raw.modifyImage(reader), nullptr);

        // Every copy is a copy: the original is as it was.
        EXPECT_EQ(raw.html(), before);
    }
}

TEST(RawHtml, OnlyConditionalCommentsWithChangedLinksAreRewritten)
{
    // The first comment opens a table it does not close (its pair closes
    // in another comment): parsed and written back it would gain closing
    // tags. The second holds the only link the rules change, between text
    // at the top level of its inside.
    std::string const untouched = "<!--[if mso]><table><tr><td><![endif]-->";
    std::string const source = untouched + R"(<div><a href="http://b.example/">web</a></div>)" +
                               R"(<!--[if mso]>Hello <a href="http://a.example/o">o</a> bye<![endif]-->)";
    // On every back end the rewritten comment is its old text with the new
    // address: libxml2's tree would hold the text at the top of the inside
    // in a paragraph of its own.
    std::string const expected = untouched + R"(<div><a href="http://b.example/">web</a></div>)" +
                                 R"(<!--[if mso]>Hello <a href="http://a.example/o?t=1">o</a> bye<![endif]-->)";
    LinkSettings rules(Version(28), json(R"([{"contains":"a.example","params":{"t":"1"}}])"));
    for (uint64_t version : {23u, 24u, 28u}) {
        RawHtml const raw(Version(version), source);
        auto const changed = raw.modifyLink(rules);
        ASSERT_NE(changed, nullptr) << version;
        EXPECT_EQ(changed->html(), expected) << version;
    }

    // No link changed anywhere: nothing at all, comments included.
    LinkSettings other(Version(28), json(R"([{"contains":"c.example","params":{"t":"1"}}])"));
    EXPECT_EQ(RawHtml(Version(28), source).modifyLink(other), nullptr);
}

TEST(RawHtml, AnchorsWithoutRewritableAddressesAreNotOffered)
{
    class Counter : public LinkModifier {
    public:
        void replaceLink(Link& link) override { seen.emplace_back(link.url()); }
        std::vector<std::string> seen;
    };
    std::string const source =
        R"(<a>none</a><a href="#top">top</a><a href="mailto:x@example.com">m</a><a href="http://a.example/">a</a>)";
    for (uint64_t version : {23u, 28u}) {
        Counter counter;
        EXPECT_EQ(RawHtml(Version(version), source).modifyLink(counter), nullptr) << version;
        EXPECT_EQ(counter.seen, std::vector<std::string>{"http://a.example/"}) << version;
    }
}

TEST(RawHtml, EmptyText)
{
    for (uint64_t version : {23u, 24u, 28u}) {
        RawHtml const raw(Version(version), "");
        EXPECT_EQ(raw.html(), "") << version;
        LinkSettings rules(Version(28), json(R"([{"params":{"t":"1"}}])"));
        EXPECT_EQ(raw.modifyLink(rules), nullptr) << version;
    }
}
