// The document's own writer against libxml2's HTML serialiser, which wrote
// the HTML before it: the same bytes for parsed documents (the fixtures and
// the fuzz corpora of the HTML surfaces), for trees built with every
// character in every place, for the formatting of every element kind, and
// for a table of the cases where the rules are subtle.

#include "html/document.h"
#include "html/nesting.h"
#include "html/reference.h"
#include "html/writer.h"
#include "support.h"

#include "filter/result.h"
#include "filter/string.h"
#include "support/htmlparts.h"
#include "xml/functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Html::Nesting;
using Quillmere::Html::Dom::Document;
using Quillmere::Html::Dom::Writer;
namespace XML = Quillmere::XML;
namespace Reference = HtmlTest::Reference;
using HtmlTest::place;

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// Where two texts part, for a failure one can read.
std::string difference(std::string const& ours, std::string const& theirs)
{
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    size_t const from = at > 40 ? at - 40 : 0;
    return "\nfirst difference at byte " + std::to_string(at) + " of " + std::to_string(ours.size()) + "/" +
           std::to_string(theirs.size()) + "\nours:    [" + ours.substr(from, 100) + "]\nlibxml2: [" +
           theirs.substr(from, 100) + "]";
}

// html(false), html(true), content() and write() of `document` against
// libxml2's texts of the same tree, where the writer's rules and libxml2's
// agree (Reference::agreement): byte for byte, or, where only characters
// outside ASCII are written otherwise, with the references that stand for
// them read as the characters. Trees that HTML5 reads otherwise than
// libxml2 wrote them are the read-back tests' (tests/responsive). Ours
// first; then the tree is repaired (Reference::repair), which changes
// nothing of what the writer writes, for libxml2 to write. Answers the
// agreement.
Reference::Agreement expectSame(Document const& document, std::string const& what)
{
    std::string const plain = document.html(false);
    std::string const formatted = document.html(true);
    std::string const content = document.content();
    std::string blocks;
    Quillmere::Filter::String sink(blocks);
    document.write(true, &sink);
    EXPECT_TRUE(blocks == formatted) << what << " (written in blocks)" << difference(blocks, formatted);
    if (document.doc() != nullptr) {
        Reference::repair(document.doc());
        std::string const repaired = document.html(false);
        EXPECT_TRUE(repaired == plain) << what << " (repaired first)" << difference(plain, repaired);
    }
    Reference::Agreement const agreement =
        document.doc() != nullptr ? Reference::agreement(document.doc()) : Reference::Agreement::Same;
    if (agreement == Reference::Agreement::Differs) return agreement;
    auto const theirPlain = Reference::html(document.doc(), false);
    auto const theirFormatted = Reference::html(document.doc(), true);
    auto const theirContent = Reference::content(document.doc());
    EXPECT_TRUE(theirPlain && theirFormatted && theirContent) << what << ": libxml2 gave up";
    if (!theirPlain || !theirFormatted || !theirContent) return agreement;
    EXPECT_TRUE(content == *theirContent) << what << " (content)" << difference(content, *theirContent);
    if (agreement == Reference::Agreement::Same) {
        EXPECT_TRUE(plain == *theirPlain) << what << difference(plain, *theirPlain);
        EXPECT_TRUE(formatted == *theirFormatted) << what << " (formatted)" << difference(formatted, *theirFormatted);
        return agreement;
    }
    std::string const ours = Reference::unreferenced(plain);
    std::string const theirs = Reference::unreferenced(*theirPlain);
    EXPECT_TRUE(ours == theirs) << what << " (characters read)" << difference(ours, theirs);
    std::string const oursFormatted = Reference::unreferenced(formatted);
    std::string const theirsFormatted = Reference::unreferenced(*theirFormatted);
    EXPECT_TRUE(oursFormatted == theirsFormatted)
        << what << " (formatted, characters read)" << difference(oursFormatted, theirsFormatted);
    return agreement;
}

std::string read(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The HTML parts of the recorded messages, decoded.
std::vector<std::string> messageHtml()
{
    std::vector<std::string> parts;
    for (auto const& entry : std::filesystem::directory_iterator(std::string(GLIMMERANT_FIXTURES) + "/messages")) {
        if (entry.path().extension() != ".eml") continue;
        std::string const message = read(entry.path());
        for (std::string& part : TestSupport::htmlParts(message)) parts.push_back(std::move(part));
    }
    return parts;
}

TEST(Writer, WritesParsedHtmlAsLibxml2Does)
{
    std::vector<std::pair<std::string, std::string>> sources;
    sources.emplace_back("conditional.html", HtmlTest::fixture("conditional.html"));
    std::vector<std::string> const messages = messageHtml();
    ASSERT_GE(messages.size(), 5u) << "the recorded messages hold HTML parts";
    for (size_t i = 0; i < messages.size(); ++i) sources.emplace_back("message part " + std::to_string(i), messages[i]);
    std::filesystem::path const fuzz = std::filesystem::path(GLIMMERANT_FIXTURES) / ".." / ".." / "fuzz";
    size_t corpus = 0;
    for (char const* surface : {"html", "htmleditor", "document", "htmlnesting", "htmlwriter"}) {
        for (char const* kind : {"corpus", "crashes"}) {
            std::filesystem::path const folder = fuzz / kind / surface;
            if (!std::filesystem::is_directory(folder)) continue;
            for (auto const& entry : std::filesystem::directory_iterator(folder)) {
                sources.emplace_back(entry.path().string(), read(entry.path()));
                ++corpus;
            }
        }
    }
    ASSERT_GE(corpus, 30u) << "the fuzz corpora are there";
    size_t constexpr none = std::numeric_limits<size_t>::max();
    size_t compared = 0;
    size_t written = 0;
    for (auto const& [name, text] : sources) {
        // Judged without limits, as the fuzz targets do: libxml2 builds
        // every level the bytes make.
        Nesting::Verdict const verdict = Nesting::judge(text, none, none);
        if (!verdict.passed()) continue;
        for (bool full : {true, false}) {
            ++written;
            Document const document(text.data(), text.size(), "UTF-8", full, verdict);
            if (expectSame(document, name + (full ? " (document)" : " (fragment)")) != Reference::Agreement::Differs) {
                ++compared;
            }
        }
    }
    // Most of them hold nothing that HTML5 reads otherwise.
    EXPECT_GE(4 * compared, 3 * written) << compared << " of " << written;
}

// The UTF-8 text of code point `c`.
std::string utf8(uint32_t c)
{
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

// Texts that hold every character class: each byte of ASCII (control bytes
// too), every character from U+0080 to U+FFFF (but surrogates), characters
// beyond U+FFFF, and the spots where escaping has exceptions.
std::vector<std::string> characterTexts()
{
    std::vector<std::string> texts;
    std::string ascii;
    for (uint32_t c = 1; c < 0x80; ++c) ascii += utf8(c);
    texts.push_back(ascii);
    // The rest in pieces of 2048 characters, so that attribute values stay
    // of a common size too.
    for (uint32_t from = 0x80; from < 0x10000; from += 2048) {
        std::string piece;
        for (uint32_t c = from; c < from + 2048 && c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            piece += utf8(c);
        }
        texts.push_back(piece);
    }
    std::string beyond;
    for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF) beyond += utf8(c);
    beyond += utf8(0x10FFFF) + utf8(0x1F600);
    texts.push_back(beyond);
    for (char const* text : {
             "", " ", " \t\r\n lead", "\x01\x02 \x03lead", "\x01\x02", "\r\x01 x", "&{a}b", "&{a b", "a&{b}c&{d",
             "x<!-- a&b<c -->y", "<!--", "<!-- unclosed", "<!-->", "&amp;&lt;&gt;", "\"double\"", "'single'",
             "both \" and '", "\"'\"'", "&#65;&#x41;&;&", "a<b>c", "%20%zz%", "/a b/\xC3\xA9?q=1&r=\"2\"#f'g",
             "{}|\\^`[]", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC2\xA0\xC2\xAD\xE2\x80\x8B",
             "\x7F\xC2\x80\xC2\x9F", "mailto:a@b.example?subject=Hi there&body=\xC3\xA9",
         }) {
        texts.emplace_back(text);
    }
    return texts;
}

// Attribute names of each kind: plain, the URI ones (name only on a),
// boolean ones, in either case.
char const* const attributeNames[] = {"title", "href", "HREF", "src", "action", "name", "checked", "Selected", "alt"};

// The body of a new html element, the root of `doc`.
xmlNode* newBody(xmlDoc* doc)
{
    xmlNode* const html = XML::newDocNode(doc, nullptr, x("html"), nullptr);
    XML::addChild(reinterpret_cast<xmlNode*>(doc), html);
    xmlNode* const body = XML::newDocNode(doc, nullptr, x("body"), nullptr);
    XML::addChild(html, body);
    return body;
}

// An element of the XML document `xml` with `text` in each of `attributes`
// and as its content, written node by node as libxml2 writes it.
void expectXmlElementAsLibxml2(xmlDoc* xml, std::string const& text, std::span<char const* const> attributes,
                               bool format)
{
    xmlNode* const element = XML::newDocNode(xml, nullptr, x("p"), nullptr);
    for (char const* name : attributes) XML::setProp(element, x(name), x(text.c_str()));
    XML::addChild(element, XML::newDocText(xml, x(text.c_str())));
    std::string ours;
    Writer writer(ours, Writer::Characters::Utf8);
    writer.node(xml, element, format);
    writer.flush();
    auto const theirs = Reference::node(xml, element, format);
    EXPECT_TRUE(theirs && ours == *theirs) << "XML document" << (theirs ? difference(ours, *theirs) : "");
    XML::freeNode(element);
}

TEST(Writer, WritesEveryCharacterAsLibxml2Does)
{
    std::vector<std::string> const texts = characterTexts();
    Document const document(nullptr, nullptr);
    xmlDoc* const doc = document.doc();
    xmlNode* const body = newBody(doc);
    auto* const newPI = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, xmlChar const*)>("xmlNewDocPI");
    auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    for (std::string const& text : texts) {
        // Attributes on a (where name is a URI too) and elsewhere; text
        // escaped, and as it is in script and style (as text and as a CDATA
        // section, which libxml2's parser makes of it).
        for (char const* parent : {"A", "p", "script", "STYLE"}) {
            xmlNode* const element = XML::newDocNode(doc, nullptr, x(parent), nullptr);
            XML::addChild(body, element);
            if (parent[0] == 'A' || parent[0] == 'p') {
                for (char const* name : attributeNames) XML::setProp(element, x(name), x(text.c_str()));
            }
            if (parent[0] == 'p' || parent[0] == 's') XML::addChild(element, XML::newDocText(doc, x(text.c_str())));
            if (parent[0] == 'S') XML::addChild(element, newCData(doc, x(text.c_str()), static_cast<int>(text.size())));
        }
        XML::addChild(body, XML::newDocComment(doc, x(text.c_str())));
        // (An HTML5 parser ends a processing instruction at its first ">".)
        if (text.find('>') == std::string::npos) XML::addChild(body, newPI(doc, x("pi"), x(text.c_str())));
    }
    // A value of several pieces: texts and references one after the
    // other, the blanks in front spread over two of them.
    xmlNode* const link = XML::newDocNode(doc, nullptr, x("a"), nullptr);
    XML::addChild(body, link);
    for (char const* name : {"href", "title"}) {
        xmlAttr* const attribute = XML::setProp(link, x(name), x(" "));
        auto* const holder = reinterpret_cast<xmlNode*>(attribute);
        place(holder, XML::newDocText(doc, x("\t\x01 x\"")));
        place(holder, XML::newReference(doc, x("&amp;")));
        place(holder, XML::newDocText(doc, x("&{y}\xC3\xA9'")));
    }
    // Characters outside ASCII in script, style, comments and processing
    // instructions stay as they are.
    EXPECT_EQ(expectSame(document, "every character"), Reference::Agreement::Characters);

    // The same nodes under an XML document, written node by node: its text
    // is escaped the XML way.
    // (Not U+FFFE and U+FFFF, which libxml2 takes there for bytes of a
    // Latin-1 document and, from then on, writes every character as it is.)
    xmlDoc* const xml = XML::newDoc(x("1.0"));
    for (std::string const& text : texts) {
        if (text.find("\xEF\xBF\xBE") != std::string::npos || text.find("\xEF\xBF\xBF") != std::string::npos) continue;
        for (bool format : {false, true}) expectXmlElementAsLibxml2(xml, text, attributeNames, format);
    }
    XML::freeDoc(xml);
    // One of them in a document of its own: libxml2 writes its first byte
    // as a reference and takes the rest of the document for Latin-1.
    xmlDoc* const last = XML::newDoc(x("1.0"));
    xmlNode* const element = XML::newDocNode(last, nullptr, x("p"), nullptr);
    XML::addChild(element, XML::newDocText(last, x("\xC3\xA9\xEF\xBF\xBF\xC3\xA9")));
    std::string ours;
    {
        Writer writer(ours, Writer::Characters::Utf8);
        writer.node(last, element, false);
        writer.flush();
    }
    EXPECT_EQ(ours, "<p>&#xE9;&#239;\xBF\xBF\xC3\xA9</p>");
    EXPECT_EQ(Reference::node(last, element, false), ours);
    XML::freeNode(element);
    XML::freeDoc(last);
}

// Texts of the lengths around those that escaping reads at once (8, 16 and
// 32 bytes), each with one byte or sequence that escaping looks at in turn
// at every place: at the start, the end and either side of each boundary;
// and the two quotation marks at every two places of a window, where the
// value is quoted with "&quot;".
std::vector<std::string> windowTexts()
{
    std::string const filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char const* const specials[] = {"<", ">", "&", "\"", "'", "\x01", "\x1F", "\t", "\r", "\n", "\x7F",
                                    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3",
                                    "&{x}", "<!--x-->", " "};
    std::vector<std::string> texts{""};
    for (size_t const length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49}) {
        for (char const* special : specials) {
            for (size_t at = 0; at < length; ++at) {
                texts.push_back(filler.substr(0, at) + special + filler.substr(at + 1, length - at - 1));
            }
        }
    }
    for (size_t first = 0; first < 33; ++first) {
        for (size_t second = 0; second < 33; ++second) {
            if (second == first) continue;
            std::string text = filler.substr(0, 33);
            text[first] = '"';
            text[second] = '\'';
            texts.push_back(text);
        }
    }
    return texts;
}

TEST(Writer, EscapesEachSpecialByteAtEveryPlaceAsLibxml2Does)
{
    std::vector<std::string> const texts = windowTexts();
    Document const document(nullptr, nullptr);
    xmlDoc* const doc = document.doc();
    xmlNode* const body = newBody(doc);
    for (std::string const& text : texts) {
        xmlNode* const element = XML::newDocNode(doc, nullptr, x("p"), nullptr);
        XML::addChild(body, element);
        for (char const* name : {"title", "href"}) XML::setProp(element, x(name), x(text.c_str()));
        XML::addChild(element, XML::newDocText(doc, x(text.c_str())));
    }
    EXPECT_EQ(expectSame(document, "special bytes in a window"), Reference::Agreement::Same);

    // An XML document's text escapes carriage returns and writes characters
    // outside ASCII as references (texts with bytes that are no UTF-8 left
    // out: libxml2 writes those otherwise there).
    xmlDoc* const xml = XML::newDoc(x("1.0"));
    char const* const titleOnly[] = {"title"};
    for (std::string const& text : texts) {
        if (text.find_first_of("\xFF\xC3") != std::string::npos && text.find("\xC3\xA9") == std::string::npos) continue;
        expectXmlElementAsLibxml2(xml, text, titleOnly, false);
    }
    XML::freeDoc(xml);
}

// The element names whose kind matters to the writer (empty, block or
// inline, the end tag of li), others it does not know, and some in capitals
// or beginning with "p", which the formatting looks at.
std::vector<char const*> const elementNames = {
    "a",     "address", "area",     "b",     "base",   "basefont", "blockquote", "body",   "br",     "caption",
    "center", "col",    "colgroup", "dd",    "dir",    "div",      "dl",         "dt",     "embed",  "fieldset",
    "font",  "form",    "frame",    "frameset", "h1",  "h6",       "head",       "hr",     "html",   "img",
    "input", "isindex", "legend",   "li",    "link",   "menu",     "meta",       "noframes", "noscript", "ol",
    "optgroup", "option", "p",      "param", "pre",    "script",   "select",     "span",   "style",  "table",
    "tbody", "td",      "textarea", "tfoot", "th",     "thead",    "title",      "tr",     "ul",     "x",
    "pz",    "DIV",     "Li",       "BR",    "P",      "TABLE",    "section",    "o:p",    "LI",     "Body",
};

// A random tree of `budget` nodes at most under `parent`: elements of the
// names above, text, references, comments, empty elements with children.
void grow(xmlDoc* doc, xmlNode* parent, std::mt19937& random, int& budget, int depth)
{
    int const children = static_cast<int>(random() % 5);
    for (int i = 0; i < children && budget > 0; ++i, --budget) {
        unsigned const kind = random() % 10;
        xmlNode* child;
        if (kind < 6 && depth < 6) {
            child = XML::newDocNode(doc, nullptr, x(elementNames[random() % elementNames.size()]), nullptr);
            if (random() % 4 == 0) XML::setProp(child, x(random() % 2 ? "checked" : "class"), x("v"));
            XML::addChild(parent, child);
            grow(doc, child, random, budget, depth + 1);
            continue;
        }
        if (kind < 8) {
            child = XML::newDocText(doc, x(random() % 2 ? "t" : " "));
        } else if (kind < 9) {
            child = XML::newReference(doc, x("&nbsp;"));
        } else {
            child = XML::newDocComment(doc, x("c"));
        }
        place(parent, child);
    }
}

TEST(Writer, FormatsEveryElementKindAsLibxml2Does)
{
    std::mt19937 random(20260613);
    auto* const newNs = Reference::bound<xmlNsPtr(xmlNodePtr, xmlChar const*, xmlChar const*)>("xmlNewNs");
    for (int round = 0; round < 400; ++round) {
        char const* const system = round % 3 == 0 ? "about:blank" : nullptr;
        Document const document(system, round % 2 ? "-//W3C//DTD HTML 4.0//EN" : nullptr);
        xmlDoc* const doc = document.doc();
        int budget = 60;
        // Top-level nodes side by side, as a fragment has them.
        for (int top = 0; top < 1 + round % 3; ++top) {
            char const* const name = elementNames[random() % elementNames.size()];
            xmlNode* const root = XML::newDocNode(doc, nullptr, x(name), nullptr);
            XML::addChild(reinterpret_cast<xmlNode*>(doc), root);
            grow(doc, root, random, budget, 0);
        }
        if (round % 5 == 0) {
            // Namespaces: a prefix on an element and an attribute, and
            // declarations written with the element.
            xmlNode* const root = XML::xmlDocGetRootElement(doc);
            xmlNs* const ns = newNs(root, x("urn:x"), x("o"));
            newNs(root, x("urn:\"q'"), nullptr);
            newNs(root, x("urn:xml"), x("xml"));
            if (root->children != nullptr && root->children->type == XML_ELEMENT_NODE) root->children->ns = ns;
            xmlAttr* const attribute = XML::setProp(root, x("href"), x("a b"));
            attribute->ns = ns;
        }
        expectSame(document, "random tree " + std::to_string(round));
    }
}

TEST(Writer, WritesRawTextByTheNameOfTheTextNode)
{
    // A text node named as libxml2 names text that is not to be escaped.
    Document const document = HtmlTest::parse("<p>x</p>");
    xmlNode* const text = document.doc()->children->children;
    ASSERT_EQ(text->type, XML_TEXT_NODE);
    XML::setContent(text, x("a<b>&c"));
    text->name = Reference::bound<xmlChar const>("xmlStringTextNoenc");
    expectSame(document, "a text not to escape");
    EXPECT_EQ(document.content(), "<p>a<b>&c</p>");
}

struct Case {
    char const* name;
    char const* source;   // parsed as a fragment (or a document with "full")
    char const* html;     // html(false), characters outside ASCII as references
    char const* content = nullptr; // content(): UTF-8 (null: the same as html without its line feed)
    bool full = false;
};

// Expected texts worked out by hand from the rules of writer.h.
Case const cases[] = {
    {"references by name, else by number", "<p>caf\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83 \xF0\x9F\x98\x80</p>",
     "<p>caf&eacute; &euro; &#9731; &#128512;</p>\n", "<p>caf\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83 \xF0\x9F\x98\x80</p>"},
    {"text escapes three characters", "<p>a&lt;b&gt;c&amp;d \"q\" 'a'</p>", "<p>a&lt;b&gt;c&amp;d \"q\" 'a'</p>\n"},
    {"control characters go", "<p>a\x01" "b\x1F\tc\x7F</p>", "<p>ab\tc\x7F</p>\n"},
    {"script and style as written", "<script>if (a<b && c>d) x=\"\xC3\xA9\"</script><style>p>a{}</style>",
     "<script>if (a<b && c>d) x=\"\xC3\xA9\"</script><style>p>a{}</style>\n"},
    {"URI attributes", "<a href=\" /a b?x=1&amp;y=\xC3\xA9#z\" name=\"n m\" title=\"n m\">t</a>",
     "<a href=\"/a%20b?x=1&amp;y=%C3%A9#z\" name=\"n%20m\" title=\"n m\">t</a>\n"},
    {"name is a URI on a alone", "<img name=\"n m\" src=\"{x}.png\">", "<img name=\"n m\" src=\"%7Bx%7D.png\">\n"},
    {"quotes pick the quoting", "<img alt='say \"hi\"' title=\"it's\" id='\"&quot;&apos;'>",
     "<img alt='say \"hi\"' title=\"it's\" id=\"&quot;&quot;'\">\n"},
    {"boolean attributes bare, empty values kept",
     "<input type=checkbox checked=checked disabled value=\"\" readonly=yes>",
     "<input type=\"checkbox\" checked disabled value=\"\" readonly>\n"},
    {"&{ and comments in values stay", "<span title=\"&amp;{x} <!-- a&b --> &{y\">s</span>",
     "<span title=\"&{x} <!-- a&b --> &amp;{y\">s</span>\n"},
    {"empty elements drop nothing but their end tag; li without children",
     "<ul><li></li><li>a</li></ul><br><hr>", "<ul><li><li>a</li></ul><br><hr>\n"},
    {"comments and processing instructions", "<!-- caf\xC3\xA9 <b> --><?php echo 1 ?>",
     "<!-- caf\xC3\xA9 <b> --><?php echo 1 ?>\n"},
    {"the legacy system identifier goes", "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><p>x",
     "<!DOCTYPE html>\n<html><body><p>x</p></body></html>\n", "<html><body><p>x</p></body></html>", true},
    {"public and system identifiers", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"it's\"><p>x",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"it's\">\n<html><body><p>x</p></body></html>\n",
     "<html><body><p>x</p></body></html>", true},
};

TEST(Writer, WritesTheSubtleCasesAsWorkedOut)
{
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Document const document = HtmlTest::parse(c.source, c.full);
        std::string const html = document.html(false);
        std::string const content = document.content();
        EXPECT_EQ(html, c.html);
        std::string const expected = c.content != nullptr ? c.content : std::string(c.html, std::strlen(c.html) - 1);
        EXPECT_EQ(content, expected);
        expectSame(document, c.name);
    }
}

TEST(Writer, FormatsBlocksOnLinesOfTheirOwn)
{
    struct Formatted {
        char const* source;
        char const* html;
    } const formatted[] = {
        {"<div><p>a</p><p>b</p></div>", "<div>\n<p>a</p>\n<p>b</p>\n</div>\n"},
        // No line feed inside p (nor pre, param), around text, or between
        // nodes at the top.
        {"<p><span>a</span><span>b</span></p><div>t<p>x</p></div>",
         "<p><span>a</span><span>b</span></p><div>t<p>x</p>\n</div>\n"},
        {"<table><tr><td>a</td><td><br><br></td></tr></table>",
         "<table><tr>\n<td>a</td>\n<td>\n<br><br>\n</td>\n</tr></table>\n"},
    };
    for (Formatted const& f : formatted) {
        Document const document = HtmlTest::parse(f.source);
        EXPECT_EQ(document.html(true), f.html) << f.source;
        expectSame(document, f.source);
    }
}

TEST(Writer, WritesNamesThatAreNoUtf8WithReplacementCharacters)
{
    // Only names (and processing instructions) can still hold such bytes
    // when the writer starts: the texts were repaired. Nothing decodes
    // references in a name, so it is written in UTF-8 (which the message
    // declares), each maximal subpart of what is no UTF-8 as U+FFFD: a
    // character cut short ("\xC3" before the end, "\xE2\x82"), each stray
    // byte ("\x9B", "\x99", "\xFF", "\x80"). libxml2's encoder wrote
    // references that the name kept as its text, and took bytes after a cut
    // character with it (the "=" of "a\xC3=", the ">" of "<x\xC3>").
    // content() writes every byte as it is.
    Document const document = HtmlTest::parse("<p>x</p>");
    xmlNode* const p = document.doc()->children;
    XML::setProp(p, x("a\xC3"), x("v"));
    XML::setProp(p, x("b\xE2\x82"), x("w"));
    XML::setProp(p, x("c\x9B\x99"), x("y"));
    XML::setProp(p, x("abcdefgh\xE9" "abcdefgh"), x("v"));
    XML::setProp(p, x("d\xFF\xC3\xA9"), x("z"));
    XML::setProp(p, x("e\x80\x80"), x("z"));
    XML::addChild(p, XML::newDocNode(document.doc(), nullptr, x("x\xC3"), nullptr));
    std::string const replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(document.html(false), "<p a" + replacement + "=\"v\" b" + replacement + "=\"w\" c" + replacement +
                                        replacement + "=\"y\" abcdefgh" + replacement + "abcdefgh=\"v\" d" +
                                        replacement + "\xC3\xA9=\"z\" e" + replacement + replacement +
                                        "=\"z\">x<x" + replacement + "></x" + replacement + "></p>\n");
    EXPECT_EQ(document.content(), "<p a\xC3=\"v\" b\xE2\x82=\"w\" c\x9B\x99=\"y\" abcdefgh\xE9" "abcdefgh=\"v\" "
                                  "d\xFF\xC3\xA9=\"z\" e\x80\x80=\"z\">x<x\xC3></x\xC3></p>");
}

TEST(Writer, AgreementTellsExactlyWhereTheWriterPartsFromLibxml2)
{
    // The trees of the writer's deliberate departures are told apart
    // (Differs, and the texts do part), and those next to them that it
    // writes as libxml2 does are not (expectSame holds them to libxml2's
    // bytes). libxml2 reads markup in xmp, noembed and noframes; HTML5
    // reads all of it as text, so the writer escapes what could end it.
    auto* const newPI = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, xmlChar const*)>("xmlNewDocPI");
    struct Tree {
        char const* name;
        char const* source;
        char const* instruction; // the content of a processing instruction added, or null
        Reference::Agreement agreement;
    } const trees[] = {
        {"an include in a value inside raw text", "<xmp><a title=\"<!--x-->\">y</a></xmp>", nullptr,
         Reference::Agreement::Differs},
        {"an include that never ends", "<xmp><a title=\"<!--x\">y</a></xmp>", nullptr, Reference::Agreement::Same},
        {"an include outside raw text", "<p><a title=\"<!--x-->\">y</a></p>", nullptr, Reference::Agreement::Same},
        {"style inside raw text", "<noframes><style>a>b</style></noframes>", nullptr, Reference::Agreement::Differs},
        {"script inside raw text", "<noembed><script>x&&y</script></noembed>", nullptr,
         Reference::Agreement::Differs},
        {"style inside raw text that escaping keeps", "<xmp><style>p{}</style></xmp>", nullptr,
         Reference::Agreement::Same},
        {"a comment inside raw text that could end it", "<xmp><!-- </xmp> --></xmp>", nullptr,
         Reference::Agreement::Differs},
        {"a comment inside raw text that cannot", "<xmp><!-- a<b --></xmp>", nullptr, Reference::Agreement::Same},
        {"a comment outside raw text", "<p><!-- </p> --></p>", nullptr, Reference::Agreement::Same},
        {"an instruction inside raw text that could end it", "<noembed><?php </noembed ></noembed>", nullptr,
         Reference::Agreement::Differs},
        {"an element named as the raw text it stands in", "<xmp><a><xmp>x</xmp></a></xmp>", nullptr,
         Reference::Agreement::Differs},
        {"an element named otherwise in raw text", "<noframes><xmp></xmp></noframes>", nullptr,
         Reference::Agreement::Same},
        {"an instruction that is no UTF-8", "<p>x</p>", "\xF6:\x03r fh", Reference::Agreement::Differs},
        {"an instruction outside ASCII", "<p>x</p>", "caf\xC3\xA9", Reference::Agreement::Characters},
    };
    for (Tree const& tree : trees) {
        SCOPED_TRACE(tree.name);
        Document const document = HtmlTest::parse(tree.source);
        if (tree.instruction != nullptr) {
            place(document.doc()->children, newPI(document.doc(), x("php"), x(tree.instruction)));
        }
        ASSERT_EQ(expectSame(document, tree.name), tree.agreement);
        if (tree.agreement != Reference::Agreement::Differs) continue;
        auto const theirs = Reference::html(document.doc(), false);
        ASSERT_TRUE(theirs);
        EXPECT_NE(document.html(false), *theirs);
    }
}

// A chain that records the size of every run it is given.
class Runs : public Quillmere::Filter::Result {
public:
    using Result::append;
    size_t append(char const* data, size_t size, bool stable) override
    {
        EXPECT_FALSE(stable);
        sizes.push_back(size);
        text.append(data, size);
        return size;
    }
    std::vector<size_t> sizes;
    std::string text;
};

TEST(Writer, HandsLargeTextOnInBlocks)
{
    // One text of 1 MB and many small nodes: neither is held whole.
    std::string source = "<p>" + std::string(1 << 20, 'w') + "</p>";
    for (int i = 0; i < 20000; ++i) source += "<b>" + std::to_string(i) + "</b>";
    Document const document = HtmlTest::parse(source);
    Runs runs;
    document.write(false, &runs);
    EXPECT_EQ(runs.text, document.html(false));
    ASSERT_GT(runs.sizes.size(), 40u);
    for (size_t size : runs.sizes) EXPECT_LE(size, 65536u);
}

TEST(Writer, WritesTagsThatCrossTheEndOfABlockWhole)
{
    // The end of the first block of 16 KiB at each byte of a tag: names
    // (one with bytes above ASCII), a value, references and a line feed.
    for (size_t shift = 0; shift < 100; ++shift) {
        std::string const source = "<p>" + std::string(16384 - 100 + shift, 'w') +
                                   "</p><averylongelementname averylongattributename=\"v<'&amp;\">\n"
                                   "<x-caf\xC3\xA9 d\xC3\xA9j\xC3\xA0=\"\xE2\x82\xAC\"></x-caf\xC3\xA9>"
                                   "</averylongelementname>";
        Document const document = HtmlTest::parse(source);
        Runs runs;
        document.write(false, &runs);
        std::string const whole = document.html(false);
        EXPECT_TRUE(runs.text == whole) << "shift " << shift << difference(runs.text, whole);
    }
}

} // namespace

namespace {

// `source` parsed as a fragment, with the text of every text node "@" set to
// `text`: a text libxml2's reading never makes there (it reads style and
// script as they are, and decodes references everywhere else), but a tree
// copied from an HTML5 reading, or edited, holds.
Document withText(char const* source, std::string const& text)
{
    Document document = HtmlTest::parse(source);
    document.traverse([&text](Quillmere::Html::Dom::Node& node) {
        xmlNode* const raw = node.node();
        bool const piece = raw->type == XML_TEXT_NODE || raw->type == XML_CDATA_SECTION_NODE;
        if (piece && raw->content != nullptr && std::strcmp(reinterpret_cast<char const*>(raw->content), "@") == 0) {
            XML::setContent(raw, x(text.c_str()));
        }
        return true;
    });
    return document;
}

} // namespace

TEST(Writer, WritesTextRawOnlyWhereAnHtml5ParserReadsItRaw)
{
    // Worked out from HTML5's rules: the text of style, script, xmp,
    // iframe, noembed, noframes and plaintext is read as it is, but only as
    // children of HTML elements (svg and math make their descendants
    // foreign, up to an integration point: svg's foreignObject, desc and
    // title, MathML's mi, mo, mn, ms and mtext but for mglyph and
    // malignmark, annotation-xml with an HTML encoding), and in a select
    // only script's; everywhere else references are decoded, so the text is
    // escaped.
    std::string const attack = "</style><img src=x onerror=alert(1)>";
    std::string const escaped = "&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;";
    struct Reading {
        char const* name;
        char const* source;
        std::string text;
        std::string html;
    } const readings[] = {
        {"style in svg", "<svg><style>@</style></svg>", attack, "<svg><style>" + escaped + "</style></svg>"},
        {"style in math", "<math><style>@</style></math>", attack, "<math><style>" + escaped + "</style></math>"},
        {"script in svg", "<svg><script>@</script></svg>", "</script><img src=x onerror=alert(1)>",
         "<svg><script>&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;</script></svg>"},
        {"script in svg in HTML in svg", "<svg><desc><b><svg><g><script>@</script></g></svg></b></desc></svg>",
         "a&&b<c", "<svg><desc><b><svg><g><script>a&amp;&amp;b&lt;c</script></g></svg></b></desc></svg>"},
        {"mglyph is MathML in a text integration point", "<math><mi><mglyph><style>@</style></mglyph></mi></math>",
         attack, "<math><mi><mglyph><style>" + escaped + "</style></mglyph></mi></math>"},
        {"foreignObject holds HTML", "<svg><foreignObject><style>@</style></foreignObject></svg>", "p>a{}",
         "<svg><foreignobject><style>p>a{}</style></foreignobject></svg>"},
        {"so do desc and title", "<svg><desc><style>@</style></desc><title><style>@</style></title></svg>", "p>a{}",
         "<svg><desc><style>p>a{}</style></desc><title><style>p>a{}</style></title></svg>"},
        {"the title of svg is foreign itself", "<svg><title>@</title></svg>", "a<b",
         "<svg><title>a&lt;b</title></svg>"},
        {"mi holds HTML", "<math><mi><style>@</style></mi><mtext><script>@</script></mtext></math>", "a>b",
         "<math><mi><style>a>b</style></mi><mtext><script>a>b</script></mtext></math>"},
        {"annotation-xml of HTML holds HTML",
         "<math><annotation-xml encoding=\"Application/XHTML+XML\"><style>@</style></annotation-xml></math>", "a>b",
         "<math><annotation-xml encoding=\"Application/XHTML+XML\"><style>a>b</style></annotation-xml></math>"},
        {"other annotation-xml is MathML",
         "<math><annotation-xml encoding=\"image/svg+xml\"><style>@</style></annotation-xml></math>", "a>b",
         "<math><annotation-xml encoding=\"image/svg+xml\"><style>a&gt;b</style></annotation-xml></math>"},
        {"svg in annotation-xml", "<math><annotation-xml><svg><style>@</style></svg></annotation-xml></math>",
         "a>b", "<math><annotation-xml><svg><style>a&gt;b</style></svg></annotation-xml></math>"},
        {"style in a select is text", "<select><style>@</style><script>@</script></select>", "a>b",
         "<select><style>a&gt;b</style><script>a>b</script></select>"},
        {"the raw text elements of HTML", "<xmp>@</xmp><iframe>@</iframe><noembed>@</noembed><noframes>@</noframes>",
         "a<b>&amp;c", "<xmp>a<b>&amp;c</xmp><iframe>a<b>&amp;c</iframe><noembed>a<b>&amp;c</noembed>"
                       "<noframes>a<b>&amp;c</noframes>"},
        {"plaintext has no end", "<plaintext>@</plaintext>", "</plaintext><b>",
         "<plaintext></plaintext><b></plaintext>"},
        {"noscript is markup to a reader without scripts", "<noscript>@</noscript>", "a<b>",
         "<noscript>a&lt;b&gt;</noscript>"},
        {"title and textarea decode references", "<title>@</title><textarea>@</textarea>", "</title>&",
         "<title>&lt;/title&gt;&amp;</title><textarea>&lt;/title&gt;&amp;</textarea>"},
    };
    for (Reading const& reading : readings) {
        SCOPED_TRACE(reading.name);
        Document const document = withText(reading.source, reading.text);
        EXPECT_EQ(document.html(false), reading.html + "\n");
        EXPECT_EQ(document.content(), reading.html);
    }
}

TEST(Writer, RawTextThatWouldEndItsElementIsWrittenSoThatItCannot)
{
    // Style: "<" of "</style", in any case, as the CSS escape "\3c", which
    // CSS reads as "<" in strings, addresses and names (a backslash already
    // in front makes the escape with it). Script: only when the script
    // would end early, or not end at its own end tag (a "<!--" and
    // "<script" left open), the "<" of every "<script" and "</script" as
    // "\u003C", which script strings, regular expressions and JSON read as
    // "<". The other raw text elements have no escape: their text is
    // escaped as a whole, which shows its references but is never markup.
    struct Raw {
        char const* name;
        char const* source;
        std::string text;
        std::string html;
    } const raws[] = {
        {"an end tag in a style string", "<style>@</style>", "a{content:\"</STYLE ><img src=x onerror=alert(1)>\"}",
         "<style>a{content:\"\\3c/STYLE ><img src=x onerror=alert(1)>\"}</style>"},
        {"one backslash in front", "<style>@</style>", "a{content:\"\\</style>\"}",
         "<style>a{content:\"\\3c/style>\"}</style>"},
        {"two backslashes in front", "<style>@</style>", "a{content:\"\\\\</style>\"}",
         "<style>a{content:\"\\\\\\3c/style>\"}</style>"},
        {"not an end tag of style", "<style>@</style>", "a</p>b</styl", "<style>a</p>b</styl</style>"},
        {"an end tag in a script string", "<script>@</script>", "x=\"</Script>\";y='<script>'",
         "<script>x=\"\\u003C/Script>\";y='\\u003Cscript>'</script>"},
        {"a backslash in front in a script", "<script>@</script>", "x=\"\\</script>\"",
         "<script>x=\"\\u003C/script>\"</script>"},
        {"an end tag the reader passes over", "<script>@</script>", "<!--<script>a</script>-->b</scriptx>",
         "<script><!--<script>a</script>-->b</scriptx></script>"},
        {"an end tag in an escaped script", "<script>@</script>", "<!--a</script>b",
         "<script><!--a\\u003C/script>b</script>"},
        {"a script left double escaped", "<script>@</script>", "<!--<script>a",
         "<script><!--\\u003Cscript>a</script>"},
        {"an end tag in xmp", "<xmp>@</xmp>", "</XMP><img src=x onerror=alert(1)>",
         "<xmp>&lt;/XMP&gt;&lt;img src=x onerror=alert(1)&gt;</xmp>"},
        {"an end tag of another element in xmp", "<xmp>@</xmp>", "</b><i>", "<xmp></b><i></xmp>"},
    };
    for (Raw const& raw : raws) {
        SCOPED_TRACE(raw.name);
        Document const document = withText(raw.source, raw.text);
        EXPECT_EQ(document.content(), raw.html);
    }

    // A text of several nodes is one text to the reader.
    Document const split = HtmlTest::parse("<style>x</style>");
    xmlNode* const style = split.doc()->children;
    XML::setContent(style->children, x("a</sty"));
    place(style, XML::newDocText(split.doc(), x("LE>b")));
    auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    place(style, newCData(split.doc(), x("</style"), 7));
    EXPECT_EQ(split.content(), "<style>a\\3c/styLE>b\\3c/style</style>");
}

TEST(Writer, MarkupInsideRawTextIsTextToTheReader)
{
    // libxml2 reads markup inside xmp, iframe, noembed, noframes and
    // plaintext; an HTML5 parser reads all of it as text up to the
    // element's end tag, which no value or text of it may hold: a
    // server-side include in a value is escaped there as all else.
    Document const document = HtmlTest::parse("<xmp><a>x</a></xmp><noembed><b>y</b></noembed>"
                                              "<noframes><xmp>z</xmp></noframes>");
    xmlNode* const xmp = document.doc()->children;
    xmlNode* const noembed = xmp->next;
    xmlNode* const noframes = noembed->next;
    XML::setProp(xmp->children, x("href"), x("<!--</xmp><img/src=x/onerror=alert(1)>-->"));
    XML::setProp(noembed->children, x("title"), x("<!--</noembed><img src=x onerror=alert(1)>-->"));
    XML::setContent(noframes->children->children, x("</noframes><img src=x onerror=alert(1)>"));
    EXPECT_EQ(document.content(),
              "<xmp><a href=\"&lt;!--&lt;/xmp&gt;&lt;img/src=x/onerror=alert(1)&gt;--&gt;\">x</a></xmp>"
              "<noembed><b title=\"&lt;!--&lt;/noembed&gt;&lt;img src=x onerror=alert(1)&gt;--&gt;\">y</b></noembed>"
              "<noframes><xmp>&lt;/noframes&gt;&lt;img src=x onerror=alert(1)&gt;</xmp></noframes>");

    // So are comments and processing instructions there: one that holds
    // "</" is written with its text escaped, as it could end the raw text;
    // others keep their bytes. As libxml2 reads such markup (the comment
    // and the instruction hold no ">" that would end them for it).
    Document const nodes = HtmlTest::parse("<xmp><!-- </xmp><img src=x onerror=alert(1) --></xmp>"
                                           "<iframe><!-- a<b --></iframe>"
                                           "<noembed><?php </noembed ><b>x</b></noembed>"
                                           "<noframes><?php </p ?></noframes>");
    EXPECT_EQ(nodes.content(), "<xmp><!-- &lt;/xmp&gt;&lt;img src=x onerror=alert(1) --></xmp>"
                               "<iframe><!-- a<b --></iframe>"
                               "<noembed><?php &lt;/noembed ><b>x</b></noembed>"
                               "<noframes><?php &lt;/p ?></noframes>");

    // And the tags of an element named as the raw text element they stand
    // in (libxml2 reads an xmp in an xmp): their "<" is written "&lt;".
    Document const named = HtmlTest::parse("<xmp><a><xmp>x</xmp></a><b>y</b></xmp><noembed><noembed></noembed>"
                                           "<xmp></xmp></noembed>");
    EXPECT_EQ(named.content(), "<xmp><a>&lt;xmp>x&lt;/xmp></a><b>y</b></xmp><noembed>&lt;noembed>&lt;/noembed>"
                               "<xmp></xmp></noembed>");

    // A title and a textarea hold text as well (references decoded), which
    // nothing they hold may end.
    Document const text = HtmlTest::parse("<title><b><!-- </title><i> --></b></title>"
                                          "<textarea><textarea>a</textarea></textarea>");
    EXPECT_EQ(text.content(), "<title><b><!-- &lt;/title&gt;&lt;i&gt; --></b></title>"
                              "<textarea>&lt;textarea>a&lt;/textarea></textarea>");
}

TEST(Writer, WritesNoTextOfOtherNodesAsMarkup)
{
    // A CDATA section is text: as it is only in raw text. A processing
    // instruction ends at its first ">" to an HTML5 reader, so one in its
    // text is written as a reference (which that reader does not decode).
    Document const document = HtmlTest::parse("<p>x</p><style>x</style>");
    xmlNode* const p = document.doc()->children;
    xmlNode* const style = p->next;
    auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    auto* const newPI = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, xmlChar const*)>("xmlNewDocPI");
    place(p, newCData(document.doc(), x("<img src=x onerror=alert(1)>"), 28));
    place(style, newCData(document.doc(), x("a>b"), 3));
    place(p, newPI(document.doc(), x("php"), x("a><img src=x onerror=alert(1)")));
    EXPECT_EQ(document.content(), "<p>x&lt;img src=x onerror=alert(1)&gt;<?php a&gt;<img src=x onerror=alert(1)></p>"
                                  "<style>xa>b</style>");
}

TEST(Writer, WritesCharactersAsTheyAreWhereNothingDecodesReferences)
{
    // Characters outside ASCII become references only where an HTML reader
    // decodes them (text, attribute values, text of foreign style); raw
    // text, comments, processing instructions, names and the document type
    // keep them in UTF-8, with U+FFFD for bytes that are no UTF-8.
    Document const page = HtmlTest::parse(
        "<!DOCTYPE \xC3\xAC\xC3\xAChtml><html><head>"
        "<style>p{font-family:\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\"}</style>"
        "<script>x=\"\xC3\xA9\"</script></head><body><!-- caf\xC3\xA9 --><?caf\xC3\xA9 \xE2\x82\xAC>"
        "<p title=\"\xC3\xA9\">\xC3\xA9</p><svg><style>\xC3\xA9</style></svg></body></html>",
        true);
    EXPECT_EQ(page.html(false),
              "<!DOCTYPE \xC3\xAC\xC3\xAChtml>\n<html><head>"
              "<style>p{font-family:\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\"}</style>"
              "<script>x=\"\xC3\xA9\"</script></head><body><!-- caf\xC3\xA9 --><?caf\xC3\xA9 \xE2\x82\xAC>"
              "<p title=\"&eacute;\">&eacute;</p><svg><style>&eacute;</style></svg></body></html>\n");

    Document const names = HtmlTest::parse("<p>x</p>");
    xmlNode* const p = names.doc()->children;
    XML::setProp(p, x("d\xC3\xA4ta"), x("\xC3\xA4"));
    XML::setProp(p, x("a\xC3"), x("v"));
    XML::addChild(p, XML::newDocNode(names.doc(), nullptr, x("\xC3\xA4x\xE2\x82"), nullptr));
    EXPECT_EQ(names.html(false), "<p d\xC3\xA4ta=\"&auml;\" a\xEF\xBF\xBD=\"v\">x<\xC3\xA4x\xEF\xBF\xBD>"
                                 "</\xC3\xA4x\xEF\xBF\xBD></p>\n");
}
