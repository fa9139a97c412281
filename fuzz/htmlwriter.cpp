// The document's own HTML writer against libxml2's serialiser, which it
// replaces: for any bytes, parsed as the daemon parses HTML (a fragment or a
// whole document) or taken as a recipe for a tree the parser never builds
// (any names, neighbouring texts, references, CDATA, processing
// instructions, values of several pieces), the writer writes the very bytes
// libxml2 writes: the whole document with and without formatting, through
// a chain in blocks, and node by node in UTF-8. Where libxml2 gives up (a
// byte its encoder cannot convert), the writer still writes.
//
// The first byte picks the kind: 0 a fragment, 1 a whole document, 2 a tree.

#include "fuzz.h"
#include "libxml2.h"

#include "filter/string.h"
#include "filter/utf8.h"
#include "html/document.h"
#include "html/nesting.h"
#include "html/reference.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using Quillmere::Html::Dom::Document;
namespace XML = Quillmere::XML;
namespace Reference = HtmlTest::Reference;

namespace {

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// Whether the writer's text is libxml2's; says where they part when not.
bool same(std::string const& ours, std::string const& theirs, char const* what)
{
    if (ours == theirs) return true;
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    size_t const from = at > 60 ? at - 60 : 0;
    std::fprintf(stderr, "%s: the texts part at byte %zu\nours:    [%s]\nlibxml2: [%s]\n", what, at,
                 ours.substr(from, 120).c_str(), theirs.substr(from, 120).c_str());
    return false;
}

// The writer's four texts of `document` against libxml2's.
void compare(Document const& document)
{
    // Ours first: it repairs the tree as the writing always did.
    std::string const plain = document.html(false);
    std::string const formatted = document.html(true);
    std::string const content = document.content();
    std::string blocks;
    Quillmere::Filter::String sink(blocks);
    document.write(true, &sink);
    FUZZ_CHECK(same(blocks, formatted, "written in blocks"));
    // libxml2 may make no tree at all of some bytes: nothing is written then.
    if (document.doc() == nullptr) {
        FUZZ_CHECK(plain.empty() && formatted.empty() && content.empty());
        return;
    }
    if (auto const theirs = Reference::html(document.doc(), false)) FUZZ_CHECK(same(plain, *theirs, "html"));
    if (auto const theirs = Reference::html(document.doc(), true)) FUZZ_CHECK(same(formatted, *theirs, "formatted"));
    if (auto const theirs = Reference::content(document.doc())) FUZZ_CHECK(same(content, *theirs, "content"));
}

// Adds `child` as the last child of `parent` by hand, so that neighbouring
// texts stay apart.
void place(xmlNode* parent, xmlNode* child)
{
    if (child == nullptr) return;
    child->parent = parent;
    if (parent->last == nullptr) {
        parent->children = child;
    } else {
        parent->last->next = child;
        child->prev = parent->last;
    }
    parent->last = child;
}

// Up to 31 bytes of the input (a NUL ends the text early).
std::string piece(Fuzz::Input& input)
{
    size_t const length = input.below(32);
    std::string text(input.rest().substr(0, length));
    for (size_t i = 0; i < length; ++i) input.byte();
    return text;
}

// A name: one the writer treats in a way of its own, or bytes of the input
// (made UTF-8: libxml2 writes nothing more after a name that is not).
std::string name(Fuzz::Input& input, std::vector<char const*> const& names)
{
    size_t const pick = input.below(names.size() + 1);
    if (pick < names.size()) return names[pick];
    std::string const raw = piece(input);
    std::string text = Quillmere::Filter::Utf8::repaired(raw.c_str(), std::strlen(raw.c_str()));
    return text.empty() ? "x" : text;
}

std::vector<char const*> const elements = {"a",  "A",     "p",     "P",  "pre", "br",     "BR",    "li", "div",
                                           "td", "table", "script", "STYLE", "img", "html", "body", "x", "pz"};
std::vector<char const*> const attributes = {"href", "HREF", "src", "action", "name", "Name",
                                             "title", "checked", "Selected", "alt"};

// A tree after the recipe in the input: each byte one step.
void build(Fuzz::Input& input, xmlDoc* doc)
{
    static auto* const newPI = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, xmlChar const*)>("xmlNewDocPI");
    static auto* const newCData = Reference::bound<xmlNodePtr(xmlDocPtr, xmlChar const*, int)>("xmlNewCDataBlock");
    std::vector<xmlNode*> open{reinterpret_cast<xmlNode*>(doc)};
    for (int step = 0; step < 400 && !input.rest().empty(); ++step) {
        xmlNode* const parent = open.back();
        switch (input.below(10)) {
        case 0:
        case 1: {
            xmlNode* const element = XML::newDocNode(doc, nullptr, x(name(input, elements).c_str()), nullptr);
            place(parent, element);
            if (open.size() < 40) open.push_back(element);
            break;
        }
        case 2:
            if (open.size() > 1) open.pop_back();
            break;
        case 3:
            place(parent, XML::newDocText(doc, x(piece(input).c_str())));
            break;
        case 4:
            place(parent, XML::newDocComment(doc, x(piece(input).c_str())));
            break;
        case 5: {
            std::string const content = piece(input);
            place(parent, newPI(doc, x(name(input, {"php", "xml"}).c_str()), x(content.c_str())));
            break;
        }
        case 6: {
            std::string const content = piece(input);
            place(parent, newCData(doc, x(content.c_str()), static_cast<int>(std::strlen(content.c_str()))));
            break;
        }
        case 7:
            place(parent, XML::newReference(doc, x(name(input, {"nbsp", "amp"}).c_str())));
            break;
        default: {
            // An attribute of the element open, in up to three pieces.
            if (parent->type != XML_ELEMENT_NODE) break;
            std::string const attribute = name(input, attributes);
            xmlAttr* const made = XML::setProp(parent, x(attribute.c_str()), x(piece(input).c_str()));
            if (made == nullptr) break;
            for (size_t more = input.below(3); more > 0; --more) {
                if (input.below(3) == 0) {
                    place(reinterpret_cast<xmlNode*>(made), XML::newReference(doc, x("amp")));
                } else {
                    place(reinterpret_cast<xmlNode*>(made), XML::newDocText(doc, x(piece(input).c_str())));
                }
            }
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    Fuzz::Input input(data, size);
    unsigned const kind = input.below(3);
    std::string_view const text = input.rest();
    if (kind < 2) {
        size_t constexpr none = std::numeric_limits<size_t>::max();
        auto const verdict = Quillmere::Html::Nesting::judge(text, none, none);
        if (!verdict.passed()) return 0;
        Document const document(text.data(), text.size(), "UTF-8", kind == 1, verdict);
        compare(document);
        return 0;
    }
    unsigned const type = input.below(3);
    char const* const system = type == 0 ? nullptr : "about:legacy-compat";
    Document const document(system, type == 2 ? "-//W3C//DTD HTML 4.01//EN" : nullptr);
    build(input, document.doc());
    compare(document);
    return 0;
}
