// Hostile XML through the libxml2 binding: feeds derived from a valid RSS
// feed by truncating, flipping bits, splicing, inserting the syntax's own
// pieces and nesting, read from buffers of their exact size with the options
// the feed reader uses (no reports, no network), whole, in chunks through
// the push parser and through the SAX interface. Every call returns a
// document or none; the trees are walked and written; entity expansion
// stays bounded.

#include "xml/functions.h"
#include "xml/library.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quillmere;
using Glimmerant::Testing::Mutator;

namespace {

// libxml2 looks an unknown encoding name up in ICU, which keeps what it
// loaded for that in caches of its own, once per process. The binding
// closes libxml2 (and ICU with it) when the process ends, before the leak
// checker runs, and the checker then takes those caches for leaks. Keeping
// the library loaded lets it see them where they are.
class KeepLibxml2Loaded : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(XML::available());
        ASSERT_NE(dlopen(XML::library().handle()->name(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE), nullptr);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new KeepLibxml2Loaded);

// No reports, no network: the feed reader's options.
constexpr int feedOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
static_assert(feedOptions == 2144);

std::vector<std::string> const feeds = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><title>News &amp; more</title>"
    "<link>https://example.com/</link><description><![CDATA[<p>Latest</p>]]></description>"
    "<item><title>First</title><link>https://example.com/1?a=1&amp;b=2</link>"
    "<description>caf\xc3\xa9 &lt;b&gt;bold&lt;/b&gt;</description>"
    "<media:content url=\"https://example.com/1.jpg\" medium=\"image\" width=\"600\"/>"
    "<enclosure url=\"https://example.com/1.mp3\" length=\"1\" type=\"audio/mpeg\"/></item>"
    "<item><title>Second</title><media:thumbnail url=\"https://example.com/2.png\"/></item></channel></rss>",
    "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"entity text\">]><rss><channel><item>"
    "<title>&e; &#233; &#x1F600;</title><!-- note --><?pi data?></item></channel></rss>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>caf\xe9</title></channel></rss>",
    "<a xmlns:x=\"urn:x\"><x:b x:c=\"d\">text</x:b><e/></a>",
};

std::vector<std::string> const pieces = {
    "<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "&", "&amp;", "&#", "&#x", "&#0;",
    "&#xD800;", "&#1114112;", "&undefined;", "&e;", "\"", "'", "=", " xmlns:a=\"urn:a\"", " a:b=\"\"",
    "<!DOCTYPE x [", "]>", "<!ENTITY x \"", "<!ENTITY % p \"", "%p;", "SYSTEM \"file:///etc/passwd\"",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "<?xml version=\"1.1\"?>", std::string("\0", 1), "\xC3",
    "\xEF\xBB\xBF", "\xFF\xFE", "\r\n", "<item>", "</item>",
};

std::vector<Mutator::Nest> const nests = {
    {"<item>", "</item>"}, {"<a>", "</a>"}, {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<b x=\"", "\"/>"},
};

// Reads every element's text and attributes, as the feed reader does.
void walk(xmlDocPtr document)
{
    xmlNodePtr node = XML::xmlDocGetRootElement(document);
    size_t visited = 0;
    while (node != nullptr && visited < 10000) {
        ++visited;
        if (node->type == XML_ELEMENT_NODE) {
            XML::free(XML::getContent(node));
            for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                XML::free(XML::getProp(node, attribute->name));
            }
            (void)XML::xmlChildElementCount(node);
        }
        if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node->next == nullptr) node = node->parent;
        if (node != nullptr) node = node->next;
    }
    xmlBufferPtr buffer = XML::bufferCreate();
    XML::nodeDump(buffer, document, XML::xmlDocGetRootElement(document), 0, 1);
    XML::bufferFree(buffer);
}

// Counts what a SAX parse reports.
struct Counts {
    size_t elements = 0;
    size_t bytes = 0;
};

void startElement(void* user, xmlChar const*, xmlChar const**)
{
    ++static_cast<Counts*>(user)->elements;
}

void characters(void* user, xmlChar const*, int length)
{
    static_cast<Counts*>(user)->bytes += static_cast<size_t>(length);
}

void parseEveryWay(std::string const& text, size_t seed)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    int const size = static_cast<int>(text.size());

    if (xmlDocPtr document = XML::readMemory(bytes.get(), size, nullptr, nullptr, feedOptions)) {
        walk(document);
        XML::freeDoc(document);
    }

    // In chunks, as text that arrives over the network.
    xmlParserCtxtPtr context = XML::createPushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(context, nullptr);
    XML::ctxtUseOptions(context, feedOptions);
    std::mt19937 random(static_cast<uint32_t>(seed));
    for (size_t at = 0; at < text.size();) {
        size_t const length = std::min<size_t>(1 + random() % 64, text.size() - at);
        auto chunk = std::make_unique<char[]>(length);
        std::memcpy(chunk.get(), text.data() + at, length);
        XML::parseChunk(context, chunk.get(), static_cast<int>(length), 0);
        at += length;
    }
    XML::parseChunk(context, nullptr, 0, 1);
    if (context->myDoc != nullptr) {
        walk(context->myDoc);
        XML::freeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    XML::freeParserCtxt(context);

    xmlSAXHandler sax{};
    sax.startElement = startElement;
    sax.characters = characters;
    Counts counts;
    (void)XML::saxUserParseMemory(&sax, &counts, bytes.get(), size);

    if (htmlDocPtr document = XML::htmlReadMemory(bytes.get(), size, nullptr, "utf-8",
                                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {
        XML::freeDoc(document);
    }
}

void run(uint32_t seed, size_t count)
{
    ASSERT_TRUE(XML::available());
    Mutator mutator(feeds, seed, {.tokens = pieces, .nests = nests});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        parseEveryWay(text, i);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(XmlRobustness, MutatedFeeds1) { run(1, 1500); }
TEST(XmlRobustness, MutatedFeeds2) { run(2, 1500); }

TEST(XmlRobustness, EveryPrefixOfEveryFeed)
{
    ASSERT_TRUE(XML::available());
    for (std::string const& text : feeds) {
        for (size_t size = 0; size <= text.size(); ++size) parseEveryWay(text.substr(0, size), size);
    }
}

TEST(XmlRobustness, ExpansionAndNestingStayBounded)
{
    // Entities that expand to a billion copies, and nesting far beyond what
    // the parser builds: the parser refuses them (or stops) without taking
    // the memory or the stack they ask for.
    ASSERT_TRUE(XML::available());
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><l>&l9;</l>";
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // (libxml2 tests an element's attributes for duplicates pair by pair, so
    // their number is kept modest here.)
    std::string attributes = "<a";
    for (int i = 0; i < 2000; ++i) attributes += " a" + std::to_string(i) + "=\"x\"";
    attributes += "/>";
    for (std::string const& text : {laughs, deep, attributes}) {
        xmlDocPtr document = XML::readMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, feedOptions);
        if (document != nullptr) {
            xmlChar* content = XML::getContent(XML::xmlDocGetRootElement(document));
            EXPECT_LT(content != nullptr ? std::strlen(reinterpret_cast<char const*>(content)) : 0u, 100000u);
            XML::free(content);
            XML::freeDoc(document);
        }
        parseEveryWay(text, 7);
    }
}

} // namespace
