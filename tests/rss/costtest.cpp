// What a feed would cost libxml2, measured before it is parsed: nodes of
// markup, attributes of one element, namespaces in scope, the feed's bytes;
// at each bound and one past it, markup that libxml2 reads on into after an
// error, and feeds in encodings other than their bytes.

#include "rss/cost.h"

#include "support/repeated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::RSS::Cost;

using TestSupport::repeated;

namespace {

// A feed around `body`: its declaration, "rss" with its version and
// "channel" are four nodes.
std::string feed(std::string const& body)
{
    return R"(<?xml version="1.0"?><rss version="2.0"><channel>)" + body + "</channel></rss>";
}

// `count` attributes, each with an empty value.
std::string attributes(size_t count, std::string const& prefix = "a")
{
    std::string result;
    for (size_t i = 0; i < count; ++i) result += " " + prefix + std::to_string(i) + "=\"\"";
    return result;
}

// `count` namespace declarations.
std::string namespaces(size_t count, std::string const& prefix)
{
    std::string result;
    for (size_t i = 0; i < count; ++i) {
        result += " xmlns:" + prefix + std::to_string(i) + "=\"http://" + prefix + std::to_string(i) + ".example/\"";
    }
    return result;
}

// ASCII text as UTF-16LE with a byte order mark.
std::string utf16(std::string const& text)
{
    std::string result = "\xFF\xFE";
    for (char c : text) {
        result += c;
        result += '\0';
    }
    return result;
}

// ASCII markup after a declaration of UTF-7, with "<" and ">" written in
// base64 as UTF-7 may write them.
std::string utf7(std::string const& text)
{
    std::string result = R"(<?xml version="1.0" encoding="UTF-7"?>)";
    for (char c : text) {
        if (c == '<') result += "+ADw-";
        else if (c == '>') result += "+AD4-";
        else result += c;
    }
    return result;
}

std::string const nodes = "more than 200000 XML nodes";
std::string const crowded = "an element of more than 256 attributes";
std::string const scoped = "more than 256 XML namespaces declared at once";

} // namespace

TEST(RssCost, Bounds)
{
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
    std::string const doctype = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY e "x">]><rss version="2.0"><channel>)";
    std::vector<Case> const cases = {
        {"a plain feed",
         feed(R"(<title>T</title><item><title>a &amp; b</title><link>http://a.example/?a=1&amp;b=2</link>)"
              R"(<description><![CDATA[<p>x</p>]]></description><enclosure type="image/png" url="u"/></item>)"),
         ""},
        {"no text", "", ""},
        {"nodes at the bound", feed(repeated("<a/>", 199996)), ""},
        {"a node more", feed(repeated("<a/>", 199997)), nodes},
        // Each element and its attribute: 4 + 2 * 99998 nodes.
        {"attributes are nodes", feed(repeated(R"(<a b=""/>)", 99998)), ""},
        {"an attribute more", feed(repeated(R"(<a b=""/>)", 99998) + R"(<a b=""/>)"), nodes},
        {"comments, instructions and CDATA are one node each",
         feed(repeated("<!-- <a/><a/> --><?p <a/> ?><![CDATA[<a/><a/>]]>", 66665)), ""},
        {"character references and predefined entities are text",
         feed("<a>" + repeated("&amp;&lt;&#60;&#x3C;", 300000) + "</a>"), ""},
        // A declaration, the subset's entity, the document's elements and
        // each reference to the entity: 6 + 199994.
        {"references to the document's entities at the bound", doctype + repeated("&e;", 199994) + "</channel></rss>",
         ""},
        {"a reference more", doctype + repeated("&e;", 199995) + "</channel></rss>", nodes},
        {"markup an entity holds", R"(<!DOCTYPE rss [<!ENTITY e ")" + repeated("&#60;a/>", 200000) + R"(">]><rss/>)",
         nodes},
        {"attributes at the bound", feed("<item" + attributes(256) + "/>"), ""},
        {"an attribute more on one element", feed("<item" + attributes(257) + "/>"), crowded},
        // The words "ATTLIST" and "item", and a name and a type for each
        // attribute: 2 + 2 * 128.
        {"attributes a declaration gives every element",
         R"(<?xml version="1.0"?><!DOCTYPE rss [<!ATTLIST item)" + repeated(R"( a CDATA "x")", 128) + "><rss/>", crowded},
        {"a few attributes by default",
         R"(<?xml version="1.0"?><!DOCTYPE rss [<!ATTLIST item id ID #IMPLIED>]>)"
         R"(<rss version="2.0"><channel><item/></channel></rss>)",
         ""},
        {"namespaces at the bound",
         R"(<rss version="2.0")" + namespaces(128, "r") + "><channel" + namespaces(128, "c") + "/></rss>", ""},
        {"a namespace more", R"(<rss version="2.0")" + namespaces(128, "r") + "><channel" + namespaces(129, "c") +
                                 "/></rss>",
         scoped},
        {"namespaces of items that close", feed(repeated("<item" + namespaces(200, "i") + "></item>", 5)), ""},
        {"namespaces of levels that stay open", feed(repeated("<i" + namespaces(1, "n") + ">", 257)), scoped},
        {"bytes at the bound", std::string(16000000, ' '), ""},
        {"a byte more", std::string(16000001, ' '), "more than 16000000 bytes"},
        // libxml2 ends these at a character XML does not allow, or
        // refuses them, and reads what follows as markup.
        {"a comment with a control character", feed("<!--\x01<item" + attributes(257) + "/>-->"), crowded},
        {"CDATA with a control character", feed("<![CDATA[\x01<item" + attributes(257) + "/>]]>"), crowded},
        {"an instruction without a target", feed("<? <item" + attributes(257) + "/>?>"), crowded},
        {"a declaration inside the document", feed("<!x \"<item" + attributes(257) + "/>\">"), crowded},
        {"a value with a \"<\"", feed("<x a=\"\x01<item" + attributes(257) + "/>\"/>"), crowded},
        {"an end tag without its \">\"", feed("<a></a junk &e; <item" + attributes(257) + "/>"), crowded},
        {"a comment too long to pass over",
         feed("<!--" + std::string(1000000, 'x') + repeated("<a/>", 200000) + "-->"), nodes},
        // Read by libxml2 in another encoding than its bytes.
        {"UTF-16", utf16(feed("<item" + attributes(257) + "/>")), crowded},
        {"UTF-16 within the bounds", utf16(feed("<item" + attributes(20) + "/>")), ""},
        {"UTF-7", utf7(R"(<rss version="2.0"><channel><item)" + attributes(257) + "/></channel></rss>"), crowded},
        {"an encoding only libxml2 knows, which may write markup otherwise",
         R"(<?xml version="1.0" encoding="IMAP-mailbox-name"?><rss version="2.0"/>)",
         "an encoding that cannot be measured: IMAP-mailbox-name"},
        {"Latin-1 by another name", R"(<?xml version="1.0" encoding="latin-1"?><rss version="2.0"/>)", ""},
        {"Latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss version=\"2.0\"><channel><title>Caf\xE9</title><item" +
             attributes(20) + "/></channel></rss>",
         ""},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(Cost::excess(test.text.data(), test.text.size()), test.problem) << test.label;
    }
    EXPECT_EQ(Cost::excess(nullptr, 5), "");
}

TEST(RssCost, HugeRefusalsAreCheap)
{
    // Far beyond the bounds, the measure stops at the first one passed;
    // each text is a few MB and measured in well under a second.
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
    std::vector<Case> const cases = {
        {"a million empty elements", feed(repeated("<a/>", 1000000)), nodes},
        {"an element of 100,000 attributes", feed("<item" + attributes(100000) + "/>"), crowded},
        {"100,000 namespaces", feed("<item" + namespaces(100000, "n") + "/>"), crowded},
        {"a million references", repeated("&e;", 1000000), nodes},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(Cost::excess(test.text.data(), test.text.size()), test.problem) << test.label;
    }
}
