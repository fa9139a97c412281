// The RSS reader: channel fields, items, pictures from enclosures and Media
// RSS, texts in the escaped form (CDATA sections read like text), the feeds
// it declines without an error, and entities: never expanded, never lost.

#include "rss/cost.h"
#include "rss/document.h"
#include "rss/xmlnode.h"
#include "support/repeated.h"
#include "support/tempfile.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quillmere::RSS;

using TestSupport::repeated;

namespace {

class RssReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()); }

    static Document read(std::string const& text) { return Document(text.data(), text.size()); }

    // A feed with one channel around `items`, its document type
    // declaration `doctype`.
    static std::string feed(std::string const& items, std::string const& doctype = "")
    {
        return "<?xml version=\"1.0\"?>\n" + doctype +
               "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\""
               " xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><title>T</title>" +
               items + "</channel></rss>";
    }

    static bool empty(Document const& document)
    {
        return document.title.empty() && document.link.empty() && document.description.empty() &&
               document.items.empty();
    }
};

} // namespace

TEST_F(RssReader, ChannelAndItems)
{
    Document const document = read(feed(
        "<link>https://example.com/</link><description>News &amp; more</description>"
        "<item><title>First</title><link>https://example.com/1</link>"
        "<description>&lt;p&gt;Hello&lt;/p&gt;</description></item>"
        "<item><title>Second <![CDATA[& co]]></title><!-- note --><description><![CDATA[<p>Hi & bye</p>]]></description>"
        "<guid>x</guid></item>"));
    EXPECT_EQ(document.title, "T");
    EXPECT_EQ(document.link, "https://example.com/");
    EXPECT_EQ(document.description, "News &amp; more");
    ASSERT_EQ(document.items.size(), 2u);
    EXPECT_EQ(document.items[0].title, "First");
    EXPECT_EQ(document.items[0].link, "https://example.com/1");
    // Texts come back escaped; markup in CDATA comes back the same way.
    EXPECT_EQ(document.items[0].description, "&lt;p&gt;Hello&lt;/p&gt;");
    EXPECT_EQ(document.items[1].title, "Second &amp; co");
    EXPECT_EQ(document.items[1].description, "&lt;p&gt;Hi &amp; bye&lt;/p&gt;");
    EXPECT_EQ(document.items[1].link, "");
    EXPECT_TRUE(document.items[1].image.url.empty());
}

TEST_F(RssReader, LaterElementsOfTheSameNameWin)
{
    // Atom feeds add a namespaced link after the plain one; names are
    // compared without their namespace in the channel.
    Document const document =
        read(feed("<link>https://example.com/</link><atom:link href=\"https://example.com/feed\" rel=\"self\"/>"));
    EXPECT_EQ(document.link, "");
    EXPECT_EQ(document.title, "T");
}

TEST_F(RssReader, Pictures)
{
    struct Case {
        char const* item;
        char const* type;
        char const* url;
        unsigned long size;
    };
    Case const cases[] = {
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"123\"/>", "image/png", "a.png", 123},
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"1\"/>"
         "<media:content url=\"b.jpg\" type=\"image/jpeg\" fileSize=\"2\"/>",
         "image/jpeg", "b.jpg", 2},
        {"<media:content url=\"c.jpg\"/>", "", "c.jpg", 0},
        {"<media:group><media:content url=\"v.mp4\" type=\"video/mp4\"/>"
         "<media:content url=\"i.gif\" type=\"image/gif\" fileSize=\"9\"/>"
         "<media:content url=\"j.gif\" type=\"image/gif\"/></media:group>",
         "image/gif", "i.gif", 9},
        {"<enclosure url=\"a.mp3\" type=\"audio/mpeg\" length=\"5\"/>", "", "", 0},
        {"<enclosure url=\"a.png\"/>", "", "", 0},
        {"<enclosure url=\"a.png\" type=\"image/png\"/>", "image/png", "a.png", 0},
        {"<enclosure url=\"a.png\" type=\"Image/png\"/>", "", "", 0},
        // Not in the Media RSS namespace, or not an image.
        {"<content url=\"x.png\" type=\"image/png\"/>", "", "", 0},
        {"<media:content url=\"x.mp4\" type=\"video/mp4\"/>", "", "", 0},
        {"<m:content xmlns:m=\"http://search.yahoo.com/mrss\" url=\"x.png\"/>", "", "", 0},
        // Sizes that are no plain decimal number read as 0 and end nothing.
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"12abc\"/>", "image/png", "a.png", 0},
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"-5\"/>", "image/png", "a.png", 0},
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"99999999999999999999999\"/>", "image/png", "a.png", 0},
        {"<media:content url=\"a.png\" fileSize=\" 7\"/>", "", "a.png", 0},
        {"<enclosure url=\"a.png\" type=\"image/png\" length=\"18446744073709551615\"/>", "image/png", "a.png",
         18446744073709551615ul},
    };
    for (Case const& c : cases) {
        Document const document = read(feed(std::string("<item>") + c.item + "</item>"));
        ASSERT_EQ(document.items.size(), 1u) << c.item;
        Image const& image = document.items[0].image;
        EXPECT_EQ(image.type, c.type) << c.item;
        EXPECT_EQ(image.url, c.url) << c.item;
        EXPECT_EQ(image.size, c.size) << c.item;
    }
}

TEST_F(RssReader, FeedsDeclinedWithoutError)
{
    std::string const cases[] = {
        "",
        "not xml at all",
        "<rss version=\"0.91\"><channel><title>T</title></channel></rss>",
        "<rss><channel><title>T</title></channel></rss>",
        "<RSS version=\"2.0\"><channel><title>T</title></channel></RSS>",
        "<rss version=\"2.0\"><title>no channel</title></rss>",
        "<rss version=\"2.0\"><channel/></rss>",
        // An HTML entity outside CDATA is undefined in XML: not well-formed.
        "<rss version=\"2.0\"><channel><title>A&nbsp;B</title></channel></rss>",
        "<rss version=\"2.0\"><channel><title>T</title></channel>",
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title></feed>",
        // An external entity is neither loaded nor expanded.
        "<!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><rss version=\"2.0\"><channel><title>&e;</title>"
        "</channel></rss>",
    };
    for (std::string const& text : cases) {
        Document const document = read(text);
        EXPECT_TRUE(empty(document)) << text;
    }
    EXPECT_TRUE(empty(Document(nullptr, 10)));
}

TEST_F(RssReader, TextContentOfNodes)
{
    EXPECT_EQ(Quillmere::XML::Node().textContent(), "");
    Document const document = read(feed("<item><title>caf\xC3\xA9 <b>a &lt; b</b><?pi x?> &#233;</title></item>"));
    ASSERT_EQ(document.items.size(), 1u);
    EXPECT_EQ(document.items[0].title, "caf\xC3\xA9 a &lt; b \xC3\xA9");
}

TEST_F(RssReader, FeedsBeyondTheBoundsAreNotRead)
{
    // libxml2 compares each attribute of an element with those before it:
    // an element of a few ten thousand attributes takes seconds. Such a
    // feed is not read at all; one at the bound is.
    auto const item = [](size_t attributes) {
        std::string text = "<item><title>x</title><enclosure type=\"image/png\" url=\"u\"";
        for (size_t i = 2; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"\"";
        return text + "/></item>";
    };
    std::string const bounded = feed(item(Cost::maximumAttributes));
    Document const read = Document(bounded.data(), bounded.size());
    ASSERT_EQ(read.items.size(), 1u);
    EXPECT_EQ(read.items[0].image.url, "u");
    for (size_t attributes : {Cost::maximumAttributes + 1, size_t(60000)}) {
        std::string const text = feed(item(attributes));
        ASSERT_FALSE(Cost::excess(text.data(), text.size()).empty()) << attributes;
        EXPECT_TRUE(empty(Document(text.data(), text.size()))) << attributes;
    }
}

TEST_F(RssReader, EntitiesAreNeitherExpandedNorLost)
{
    // Each feed is refused before it is parsed: read, the first would keep
    // 100 MB of addresses, the second build its address anew for every
    // reference, and the others lose the text of a reference.
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
    auto const declaring = [](std::string const& entity, std::string const& items) {
        return feed(items, R"(<!DOCTYPE rss [<!ENTITY big ")" + entity + R"(">]>)");
    };
    std::string const external = R"(<!DOCTYPE rss SYSTEM "http://127.0.0.1:9/rss.dtd">)";
    std::vector<Case> const cases = {
        {"1,000 items, each referring to an entity of 100,000 bytes",
         declaring(std::string(100000, 'y'), repeated(R"(<item><enclosure type="image/png" url="&big;"/></item>)", 1000)),
         "an entity declaration"},
        {"10,000 references in one address",
         declaring(std::string(100, 'y'),
                   R"(<item><enclosure type="image/png" url=")" + repeated("&big;", 10000) + R"("/></item>)"),
         "an entity declaration"},
        {"an entity in a title and a description",
         declaring("Extra", "<item><title>Read &big; all</title><description>&big;</description></item>"),
         "an entity declaration"},
        {"a reference to an entity of a subset never loaded",
         feed("<item><title>A&nbsp;B</title></item>", external), "a reference to an undeclared entity"},
        {"a reference in an address", feed(R"(<item><enclosure type="image/png" url="a&x;b"/></item>)", external),
         "a reference to an undeclared entity"},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(Cost::excess(test.text.data(), test.text.size()), test.problem) << test.label;
        EXPECT_TRUE(empty(read(test.text))) << test.label;
    }
}

TEST_F(RssReader, ReferencesStayInTheText)
{
    // Below an element, a reference that libxml2 keeps unresolved is
    // written as it stands, not dropped.
    struct DocFree {
        void operator()(xmlDoc* document) const { Quillmere::XML::freeDoc(document); }
    };
    std::string const text = R"(<!DOCTYPE t SYSTEM "http://127.0.0.1:9/t.dtd"><t>A&x;B<b>&nbsp;&amp;</b></t>)";
    int const options = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
    std::unique_ptr<xmlDoc, DocFree> const document(
        Quillmere::XML::readMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Quillmere::XML::Node(Quillmere::XML::xmlDocGetRootElement(document.get())).textContent(),
              "A&x;B&nbsp;&amp;");
}

TEST_F(RssReader, AnExternalSubsetIsNeverLoaded)
{
    // The subset would give every enclosure a picture type; nothing of it
    // counts, so the enclosure stays without one.
    Glimmerant::Testing::TempFile const subset(R"(<!ATTLIST enclosure type CDATA "image/png">)");
    Document const document = read(feed(R"(<item><title>T</title><enclosure url="a.png"/></item>)",
                                        "<!DOCTYPE rss SYSTEM \"file://" + subset.path() + "\">"));
    ASSERT_EQ(document.items.size(), 1u);
    EXPECT_EQ(document.items[0].title, "T");
    EXPECT_EQ(document.items[0].image.url, "");
}
