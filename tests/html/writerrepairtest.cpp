// Bytes that are no UTF-8 in the texts of a tree are written as their
// repair (one U+FFFD for each maximal subpart of an ill-formed sequence),
// and comments that would end early as Comment::escape makes them, while
// the text is written; the tree itself is only read. The reference is the
// tree repaired first (Reference::repair, the repair the document once
// made before every write), written by the same writer: the texts must be
// the same, for every class of ill-formed sequence in every place a text
// is written from, and for random trees of random bytes.

#include "html/document.h"
#include "html/reference.h"
#include "html/writer.h"
#include "support.h"

#include "filter/string.h"
#include "filter/utf8.h"
#include "xml/functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Html::Dom::Document;
using Quillmere::Html::Dom::Writer;
namespace XML = Quillmere::XML;
namespace Reference = HtmlTest::Reference;
using HtmlTest::place;

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

xmlChar const* x(std::string const& text)
{
    return x(text.c_str());
}

// Every text the document gives: whole, formatted, node by node in UTF-8,
// and in blocks through a chain.
std::vector<std::string> texts(Document const& document)
{
    std::string blocks;
    Quillmere::Filter::String sink(blocks);
    document.write(true, &sink);
    return {document.html(false), document.html(true), document.content(), blocks};
}

// The bytes of every text of the tree, in order: what writing must leave
// as it was.
std::string snapshot(xmlNode const* node)
{
    std::string bytes;
    for (; node != nullptr; node = node->next) {
        bytes += std::to_string(node->type) + ":";
        if (node->type == XML_DTD_NODE) {
            auto const* type = reinterpret_cast<xmlDtd const*>(node);
            for (xmlChar const* identifier : {type->ExternalID, type->SystemID}) {
                if (identifier != nullptr) bytes += reinterpret_cast<char const*>(identifier);
                bytes += '|';
            }
            continue;
        }
        if (node->content != nullptr) bytes += reinterpret_cast<char const*>(node->content);
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            bytes += "[" + snapshot(attribute->children) + "]";
        }
        bytes += "{" + snapshot(node->children) + "}";
    }
    return bytes;
}

// The texts of `document` against those of the same tree repaired first;
// writing leaves the tree as it was.
void expectWrittenAsRepaired(Document const& document, std::string const& what)
{
    std::string const before = snapshot(document.doc()->children);
    std::vector<std::string> const ours = texts(document);
    EXPECT_EQ(snapshot(document.doc()->children), before) << what << ": the tree was changed";
    Reference::repair(document.doc());
    std::vector<std::string> const repaired = texts(document);
    char const* const names[] = {"html(false)", "html(true)", "content()", "write()"};
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(::testing::PrintToString(ours[i]), ::testing::PrintToString(repaired[i])) << what << ": " << names[i];
    }
}

// One of each class of ill-formed sequence, and some next to ASCII and to
// well-formed characters.
std::vector<std::string> const illFormed = {
    // Overlong forms.
    "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF", "\xF0\x8F\xBF\xBF",
    // Surrogates.
    "\xED\xA0\x80", "\xED\xBF\xBF",
    // Beyond U+10FFFF, and bytes that begin nothing at all.
    "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
    "\xFE", "\xFF",
    // Cut short: at the end, before ASCII, before another character.
    "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82(", "\xF0\x90\x80x", "\xF1\x80\x80\xC3\xA9",
    // Lone continuation bytes.
    "\x80", "\xBF", "\x80\x80\x80\x80",
    // Among well-formed text, and around what escaping looks at.
    "caf\xC3\xA9\xFF \xE2\x82\xAC", "a<\xE9>&\"'\xC3", "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", "12345678\xA0",
};

// `bad` in every place of a tree that a text is written from.
void build(Document& document, std::string const& bad)
{
    static auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    static auto* const newPI = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, xmlChar const*)>("xmlNewDocPI");
    static auto const* const noenc = Reference::bound<xmlChar const>("xmlStringTextNoenc");
    xmlDoc* const doc = document.doc();
    xmlNode* const html = XML::newDocNode(doc, nullptr, x("html"), nullptr);
    XML::addChild(reinterpret_cast<xmlNode*>(doc), html);
    xmlNode* const body = XML::newDocNode(doc, nullptr, x("body"), nullptr);
    XML::addChild(html, body);
    auto const element = [&](xmlNode* parent, char const* name) {
        xmlNode* const made = XML::newDocNode(doc, nullptr, x(name), nullptr);
        place(parent, made);
        return made;
    };
    // Text, escaped; a CDATA section; a text written unescaped.
    xmlNode* const p = element(body, "p");
    place(p, XML::newDocText(doc, x("t" + bad + "t")));
    place(p, newCData(doc, x(bad), static_cast<int>(bad.size())));
    xmlNode* const noescape = XML::newDocText(doc, x(bad + "<b>"));
    noescape->name = noenc;
    place(p, noescape);
    // Attribute values: plain, an address, both quotation marks, what stays
    // as written, in pieces with a reference among them.
    XML::setProp(p, x("title"), x(bad));
    XML::setProp(p, x("href"), x(" " + bad + "/a b"));
    XML::setProp(p, x("alt"), x("\"'" + bad));
    XML::setProp(p, x("class"), x("&{" + bad + "}<!--" + bad + "-->&{" + bad));
    xmlNode* const anchor = element(body, "a");
    for (char const* name : {"name", "data-x"}) {
        auto* const value = reinterpret_cast<xmlNode*>(XML::setProp(anchor, x(name), x(bad)));
        place(value, XML::newReference(doc, x("amp")));
        place(value, XML::newDocText(doc, x(bad + "\"")));
    }
    // Comments, safe and not, also inside raw text that they could end.
    place(body, XML::newDocComment(doc, x(bad)));
    place(body, XML::newDocComment(doc, x(">" + bad + "-->" + bad + "--!>")));
    place(element(body, "xmp"), XML::newDocComment(doc, x(">" + bad + "</xmp>-->")));
    // Raw text, whole and in pieces cut inside the sequence, in style,
    // script (with and without what makes it escape its "<"), xmp (with and
    // without its end tag) and plaintext; the same text in svg is escaped.
    for (char const* raw : {"style", "script", "xmp", "plaintext"}) {
        xmlNode* const whole = element(body, raw);
        place(whole, XML::newDocText(doc, x(bad + "</" + raw + ">" + bad)));
        xmlNode* const split = element(body, raw);
        for (size_t cut = 0; cut <= bad.size(); ++cut) {
            place(split, XML::newDocText(doc, x(bad.substr(0, cut))));
            place(split, newCData(doc, x(bad.substr(cut)), static_cast<int>(bad.size() - cut)));
        }
        place(element(body, raw), XML::newDocText(doc, x("a" + bad + "b")));
    }
    xmlNode* const svg = element(body, "svg");
    place(element(svg, "style"), XML::newDocText(doc, x(bad)));
    // A reference whose name is cut short (never repaired), before a text
    // that is no UTF-8: the encoder holds the cut bytes back for it.
    place(body, XML::newReference(doc, x("n\xE2\x82")));
    place(body, XML::newDocText(doc, x(bad + "z")));
    place(body, XML::newReference(doc, x("\xC3")));
    xmlNode* const after = element(body, "i");
    XML::setProp(after, x("title"), x(bad));
    // Processing instructions and names are not repaired.
    place(body, newPI(doc, x("pi"), x(bad)));
}

TEST(WriterRepair, WritesEveryIllFormedSequenceAsItsRepairEverywhere)
{
    for (std::string const& bad : illFormed) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        // In the document type's identifiers too.
        Document document(("about:" + bad).c_str(), ("-//" + bad + "//EN").c_str());
        build(document, bad);
        expectWrittenAsRepaired(document, "tree");
    }
}

TEST(WriterRepair, WritesTheTextOfAnXmlDocumentAsItsRepair)
{
    // An XML document's text: characters above ASCII as hexadecimal
    // references, node by node. The writer repairs there too.
    for (std::string const& bad : illFormed) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        xmlDoc* const xml = XML::newDoc(x("1.0"));
        xmlNode* const element = XML::newDocNode(xml, nullptr, x("p"), nullptr);
        XML::setProp(element, x("title"), x("\xC3\xA9" + bad));
        XML::setProp(element, x("href"), x(bad));
        XML::addChild(element, XML::newDocText(xml, x(bad + "\xC3\xA9")));
        std::string ours[2];
        for (int pass = 0; pass < 2; ++pass) {
            Writer writer(ours[pass], Writer::Characters::Utf8);
            writer.node(xml, element, false);
            writer.flush();
            // The second pass writes the tree repaired.
            for (xmlNode* text = element->children; text != nullptr; text = text->next) {
                XML::setContent(text, x(Quillmere::Filter::Utf8::repaired(
                                          reinterpret_cast<char const*>(text->content),
                                          std::strlen(reinterpret_cast<char const*>(text->content)))));
            }
            for (xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
                xmlNode* const text = attribute->children;
                XML::setContent(text, x(Quillmere::Filter::Utf8::repaired(
                                          reinterpret_cast<char const*>(text->content),
                                          std::strlen(reinterpret_cast<char const*>(text->content)))));
            }
        }
        EXPECT_EQ(::testing::PrintToString(ours[0]), ::testing::PrintToString(ours[1]));
        XML::freeNode(element);
        XML::freeDoc(xml);
    }
}

// A text of random bytes: mostly bytes above ASCII (lead and continuation
// bytes alike) and the ASCII that escaping looks at.
std::string randomText(std::mt19937& random)
{
    static char const ascii[] = "ab<>&\"'-!{}/ \t\r\n\x01";
    std::string text;
    for (size_t length = random() % 24; length > 0; --length) {
        if (random() % 3 == 0) text += ascii[random() % (sizeof ascii - 1)];
        else text += static_cast<char>(0x80 + random() % 0x80);
    }
    return text;
}

TEST(WriterRepair, WritesRandomTreesOfRandomBytesAsTheirRepair)
{
    static auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    char const* const names[] = {"p", "a", "style", "script", "xmp", "svg", "title", "li", "select", "plaintext"};
    char const* const attributes[] = {"title", "href", "src", "name", "alt"};
    std::mt19937 random(20260614);
    for (int round = 0; round < 300; ++round) {
        Document document(nullptr, nullptr);
        xmlDoc* const doc = document.doc();
        std::vector<xmlNode*> open{reinterpret_cast<xmlNode*>(doc)};
        for (int step = 0; step < 40; ++step) {
            xmlNode* const parent = open.back();
            std::string const text = randomText(random);
            switch (random() % 7) {
            case 0: {
                xmlNode* const made = XML::newDocNode(doc, nullptr, x(names[random() % std::size(names)]), nullptr);
                place(parent, made);
                if (open.size() < 8) open.push_back(made);
                break;
            }
            case 1:
                if (open.size() > 1) open.pop_back();
                break;
            case 2:
                place(parent, XML::newDocText(doc, x(text)));
                break;
            case 3:
                place(parent, newCData(doc, x(text), static_cast<int>(text.size())));
                break;
            case 4:
                place(parent, XML::newDocComment(doc, x(text)));
                break;
            case 5:
                place(parent, XML::newReference(doc, x(random() % 2 ? "amp" : "\xE2\x82")));
                break;
            default:
                if (parent->type == XML_ELEMENT_NODE) {
                    XML::setProp(parent, x(attributes[random() % std::size(attributes)]), x(text));
                }
                break;
            }
        }
        expectWrittenAsRepaired(document, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
