// Hostile feeds: RSS texts derived from valid ones by truncating, flipping
// bits, splicing, inserting XML's own pieces and nesting, read from buffers
// of their exact size. Reading never throws and never reads past the
// buffer; whatever is read takes image types only where they name pictures.
// The measure of a feed's cost never reads past the buffer either, and a
// text it passes has every prefix pass too (it counts what libxml2 would
// do with any prefix).

#include "rss/cost.h"
#include "rss/document.h"
#include "support/mutator.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::RSS::Cost;
using Quillmere::RSS::Document;

namespace {

// libxml2 looks unknown encoding names up in ICU, which keeps what it loaded
// in caches of its own; the binding closes libxml2 (and ICU with it) when
// the process ends, before the leak checker runs, which then takes those
// caches for leaks. Keeping the library loaded lets it see them where they
// are.
class KeepLibxml2Loaded : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(Quillmere::XML::available());
        ASSERT_NE(dlopen(Quillmere::XML::library().handle()->name(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE), nullptr);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new KeepLibxml2Loaded);

std::vector<std::string> feeds()
{
    std::string const head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
                             "xmlns:media=\"http://search.yahoo.com/mrss/\"><channel>";
    return {
        head + "<title>T &amp; U</title><link>https://example.com/</link><description>D</description>"
               "<item><title>A</title><link>https://example.com/a</link><description><![CDATA[<p>x</p>]]>"
               "</description><enclosure url=\"a.png\" type=\"image/png\" length=\"12\"/></item></channel></rss>",
        head + "<item><media:group><media:content url=\"v\" type=\"video/mp4\"/><media:content url=\"i\" "
               "fileSize=\"3\"/></media:group><media:content url=\"c.jpg\" type=\"image/jpeg\"/></item>"
               "<item><description>&lt;b&gt;b&lt;/b&gt;</description></item></channel></rss>",
        "<!DOCTYPE rss [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><rss version=\"2.0\"><channel>"
        "<title>&b;&b;</title><item><title>&#x1F600;</title></item></channel></rss>",
    };
}

std::vector<std::string> const pieces = {
    "<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "&", "&amp;", "&#", "&#x", "&nbsp;", "\"", "'", "=",
    "<item>", "</item>", "<channel>", "</channel>", "<rss version=\"2.0\">", "<title>", "</title>",
    "<enclosure type=\"image/png\" url=\"u\" length=\"", "<media:content url=\"u\" fileSize=\"", "length=\"-1\"",
    "fileSize=\"99999999999999999999\"", "<?xml version=\"1.0\" encoding=\"utf-16\"?>", "<!DOCTYPE x [",
    "<!ENTITY e SYSTEM \"file:///etc/hostname\">", "&e;", std::string("\0", 1), "\xC3", "\xFF\xFE", "xmlns:media=\"",
    "<!ATTLIST item a CDATA \"x\">", "<?", "<!", "<!--", "xmlns=\"u\"", " a=\"\"", "%e;", "]",
    "<?xml version=\"1.0\" encoding=\"UTF-7\"?>", "+ADw-", "<?xml version=\"1.0\" encoding=\"IBM037\"?>",
};

std::vector<Mutator::Nest> const nests = {
    {"<item>", "</item>"}, {"<media:group>", "</media:group>"}, {"<b>", "</b>"}, {"<![CDATA[", "]]>"},
};

// The measure of the first `size` bytes of `text`, from a buffer of that
// size.
std::string excess(std::string const& text, size_t size)
{
    auto bytes = std::make_unique<char[]>(size);
    std::memcpy(bytes.get(), text.data(), size);
    return Cost::excess(bytes.get(), size);
}

void read(std::string const& text)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    Document const document(bytes.get(), text.size());
    // An image type is only ever taken when it names a picture.
    for (auto const& item : document.items) {
        if (!item.image.type.empty()) {
            EXPECT_EQ(item.image.type.compare(0, 6, "image/"), 0);
        }
    }
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(feeds(), seed, {.tokens = pieces, .nests = nests});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_NO_THROW(read(text));
        if (excess(text, text.size()).empty()) {
            for (size_t size = 0; size < text.size(); size += 1 + text.size() / 16) {
                EXPECT_EQ(excess(text, size), "") << size;
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

class RssRobustness : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()); }
};

} // namespace

TEST_F(RssRobustness, MutatedFeeds1) { run(1, 3000); }
TEST_F(RssRobustness, MutatedFeeds2) { run(2, 3000); }

TEST_F(RssRobustness, EveryPrefix)
{
    for (std::string const& text : feeds()) {
        for (size_t size = 0; size <= text.size(); ++size) EXPECT_NO_THROW(read(text.substr(0, size)));
    }
}
