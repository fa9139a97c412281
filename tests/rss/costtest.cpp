// What a feed would cost libxml2, measured before it is parsed: nodes of
// markup, attributes of one element, namespaces in scope, the feed's bytes;
// at each bound and one past it, markup that libxml2 reads on into after an
// error, feeds in encodings other than their bytes, and entities.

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
std::string const declared = "an entity declaration";
std::string const undeclared = "a reference to an undeclared entity";

} // namespace

TEST(RssCost, Bounds)
{
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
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
        // References to entities that no feed may declare: libxml2 refuses
        // the text at the first, but each counts until then.
        {"references at the bound", feed(repeated("&e;", 199996)), ""},
        {"a reference more", feed(repeated("&e;", 199997)), nodes},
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

TEST(RssCost, Entities)
{
    // A feed that declares an entity is refused before a reference to it
    // could expand: libxml2 builds an attribute's value anew, whole, for
    // every reference in it. One whose document type lets libxml2 keep
    // references it cannot resolve (an external subset, which is never
    // loaded, or a parameter entity) may refer to none but the five
    // predefined entities: libxml2 leaves the others out of attribute
    // values, and text would lose them.
    struct Case {
        char const* label;
        std::string text;
        std::string problem;
    };
    auto const declaring = [](std::string const& entity, std::string const& body) {
        return R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY big ")" + entity +
               R"(">]><rss version="2.0"><channel>)" + body + "</channel></rss>";
    };
    auto const external = [](std::string const& body) {
        return R"(<?xml version="1.0"?><!DOCTYPE rss SYSTEM "http://127.0.0.1:9/rss.dtd"><rss version="2.0">)"
               "<channel>" +
               body + "</channel></rss>";
    };
    std::vector<Case> const cases = {
        {"1,000 items, each referring to an entity of 100,000 bytes",
         declaring(std::string(100000, 'y'), repeated(R"(<item><enclosure type="image/png" url="&big;"/></item>)", 1000)),
         declared},
        {"10,000 references in one item",
         declaring(std::string(10000, 'y'),
                   R"(<item><enclosure type="image/png" url=")" + repeated("&big;", 10000) + R"("/></item>)"),
         declared},
        {"an entity in a title", declaring("text", "<item><title>a &big; b</title></item>"), declared},
        {"an entity that holds markup", declaring(repeated("&#60;a/>", 200000), "<item>&big;</item>"), declared},
        {"an entity in another file",
         R"(<!DOCTYPE rss [<!ENTITY e SYSTEM "file:///etc/passwd">]><rss version="2.0"><channel><title>&e;</title>)"
         "</channel></rss>",
         declared},
        {"a parameter entity", R"(<!DOCTYPE rss [<!ENTITY % p "<!ATTLIST item a CDATA 'x'>"> %p;]><rss/>)", declared},
        {"a declaration in UTF-16", utf16(declaring("x", "<title>&big;</title>")), declared},
        {"a reference an external subset may declare", external("<title>A&nbsp;B</title>"), undeclared},
        {"a reference in an attribute", external(R"(<item><enclosure type="image/png" url="a&x;b"/></item>)"),
         undeclared},
        {"a reference in a default value",
         R"(<!DOCTYPE rss PUBLIC "-//x//DTD y//EN" "rss.dtd" [<!ATTLIST rss a CDATA "&x;">]><rss/>)", undeclared},
        {"a reference after a parameter entity", R"(<!DOCTYPE rss [%p;]><rss version="2.0"><title>&x;</title></rss>)",
         undeclared},
        {"an external subset's address with a query",
         R"(<!DOCTYPE rss SYSTEM "http://127.0.0.1:9/rss.dtd?a=1&b=2"><rss version="2.0"/>)", ""},
        {"an external subset and no entities",
         external("<title>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;<![CDATA[&x;]]><!-- &y; --></title>"), ""},
        {"a document type of the feed's own", R"(<!DOCTYPE rss [<!ELEMENT rss ANY>]><rss version="2.0">&amp;</rss>)",
         ""},
        // libxml2 refuses a reference it cannot resolve where nothing
        // might declare it: the feed is no XML.
        {"a reference without a document type", feed("<title>A&nbsp;B</title>"), ""},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(Cost::excess(test.text.data(), test.text.size()), test.problem) << test.label;
    }
}
