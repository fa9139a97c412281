// The document's own HTML writer against libxml2's serialiser, which it
// replaces, and against an HTML5 parser (Gumbo), which reads what it writes
// as mail readers do: for any bytes, parsed as the daemon parses HTML (a
// fragment or a whole document) or taken as a recipe for a tree the parser
// never builds (any names, neighbouring texts, references, CDATA,
// processing instructions, values of several pieces):
// - where the writer's rules and libxml2's agree (HtmlTest::Reference::
//   agreement), the writer writes the very bytes libxml2 writes, the whole
//   document with and without formatting and node by node in UTF-8, or
//   those bytes with characters outside ASCII written in UTF-8 where
//   libxml2 wrote references that nothing decodes;
// - whatever the tree, Gumbo reads in the written HTML no element name and
//   no event handler that the tree does not hold (but what HTML5 makes
//   itself), for trees whose names HTML5 can write: text never becomes
//   markup;
// - written through a chain in blocks, the text is the same;
// - the tree repaired first (HtmlTest::Reference::repair: its texts that are
//   no UTF-8 and its comments that would end early, as the writer reads
//   them), the texts are the same.
// Where libxml2 gives up (a byte its encoder cannot convert), the writer
// still writes.
//
// The first byte picks the kind: 0 a fragment, 1 a whole document, 2 a tree.

#include "fuzz.h"
#include "libxml2.h"

#include "filter/string.h"
#include "filter/utf8.h"
#include "html/document.h"
#include "html/nesting.h"
#include "html/reference.h"

#include <gumbo.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <set>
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

// Whether HTML5 reads `name` written as an element's (`element`) or an
// attribute's name back as that one name, and Gumbo tells it so: it ends
// the name of an element it does not know at any blank of isspace(), a
// vertical tab too.
bool writable(xmlChar const* name, bool element)
{
    if (name == nullptr || *name == '\0') return false;
    if (element && !((*name >= 'a' && *name <= 'z') || (*name >= 'A' && *name <= 'Z'))) return false;
    for (; *name != '\0'; ++name) {
        if (std::strchr(element ? " \t\n\v\f\r/>" : " \t\n\f\r/>=\"'<", *name) != nullptr) return false;
    }
    return true;
}

std::string lower(char const* text)
{
    std::string result(text != nullptr ? text : "");
    for (char& c : result) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return result;
}

// The element names and the names of event handlers in a tree (what HTML5
// adds itself counted in); false when a name is not writable, a reference
// names no entity HTML could read, or the document type has an identifier
// with ">" (which ends it for HTML5: libxml2 reads such markup otherwise,
// which is the document's).
bool collect(xmlDoc const* document, std::set<std::string>& names, std::set<std::string>& handlers)
{
    for (char const* implied : {"html", "head", "body", "tbody", "tr", "colgroup"}) names.insert(implied);
    std::vector<xmlNode const*> pending{reinterpret_cast<xmlNode const*>(document)};
    while (!pending.empty()) {
        xmlNode const* node = pending.back();
        pending.pop_back();
        if (node->type == XML_DTD_NODE) {
            auto const* type = reinterpret_cast<xmlDtd const*>(node);
            for (xmlChar const* identifier : {type->ExternalID, type->SystemID}) {
                if (identifier != nullptr && std::strchr(reinterpret_cast<char const*>(identifier), '>') != nullptr) {
                    return false;
                }
            }
            continue;
        }
        if (node->type == XML_ENTITY_REF_NODE) {
            for (xmlChar const* c = node->name; c != nullptr && *c != '\0'; ++c) {
                if (!std::isalnum(*c)) return false;
            }
            continue;
        }
        if (node->type == XML_ELEMENT_NODE) {
            if (!writable(node->name, true) || (node->ns != nullptr && node->ns->prefix != nullptr)) return false;
            std::string const name = lower(reinterpret_cast<char const*>(node->name));
            names.insert(name);
            // Gumbo's own names for some.
            if (name == "image") names.insert("img");
            if (name == "isindex") names.insert({"form", "hr", "label", "input"});
            for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                if (!writable(attribute->name, false) || attribute->ns != nullptr) return false;
                std::string const handler = lower(reinterpret_cast<char const*>(attribute->name));
                if (handler.rfind("on", 0) == 0) handlers.insert(handler);
            }
        }
        if (node->type == XML_ELEMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE ||
            node->type == XML_DOCUMENT_NODE) {
            for (xmlNode const* child = node->children; child != nullptr; child = child->next) pending.push_back(child);
        }
    }
    return true;
}

// Whether Gumbo reads in `html` no element and no event handler of a name
// that is not in `names` and `handlers`.
bool nothingNew(std::string const& html, std::set<std::string> const& names, std::set<std::string> const& handlers)
{
    GumboOutput* const output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    bool found = true;
    std::vector<GumboNode const*> pending{output->document};
    while (!pending.empty() && found) {
        GumboNode const* node = pending.back();
        pending.pop_back();
        GumboVector const* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            GumboElement const& element = node->v.element;
            std::string name;
            if (element.tag != GUMBO_TAG_UNKNOWN) {
                name = gumbo_normalized_tagname(element.tag);
            } else {
                GumboStringPiece piece = element.original_tag;
                gumbo_tag_from_original_text(&piece);
                name = lower(std::string(piece.data != nullptr ? piece.data : "", piece.length).c_str());
            }
            if (names.count(name) == 0) {
                std::fprintf(stderr, "an element %s that the tree does not hold\n", name.c_str());
                found = false;
            }
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                auto const* read = static_cast<GumboAttribute const*>(element.attributes.data[i]);
                std::string const attribute = lower(read->name);
                if (attribute.rfind("on", 0) == 0 && handlers.count(attribute) == 0) {
                    std::fprintf(stderr, "a handler %s that the tree does not hold\n", attribute.c_str());
                    found = false;
                }
            }
            children = &element.children;
        } else {
            continue;
        }
        for (unsigned i = 0; i < children->length; ++i) {
            pending.push_back(static_cast<GumboNode const*>(children->data[i]));
        }
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return found;
}

// The writer's four texts of `document` against libxml2's, and the HTML5
// reading of what it wrote.
void compare(Document const& document)
{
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
    // The writer writes a tree as if its texts that are no UTF-8 and its
    // comments that would end early had been repaired: so repaired, the
    // tree gives the same texts, and libxml2 can write it.
    Reference::repair(document.doc());
    FUZZ_CHECK(same(document.html(false), plain, "repaired first"));
    FUZZ_CHECK(same(document.content(), content, "content repaired first"));
    std::set<std::string> names;
    std::set<std::string> handlers;
    if (collect(document.doc(), names, handlers)) FUZZ_CHECK(nothingNew(plain, names, handlers));
    Reference::Agreement const agreement = Reference::agreement(document.doc());
    if (agreement == Reference::Agreement::Differs) return;
    if (auto const theirs = Reference::content(document.doc())) FUZZ_CHECK(same(content, *theirs, "content"));
    bool const exact = agreement == Reference::Agreement::Same;
    auto const read = [exact](std::string const& text) { return exact ? text : Reference::unreferenced(text); };
    if (auto const theirs = Reference::html(document.doc(), false)) {
        FUZZ_CHECK(same(read(plain), read(*theirs), "html"));
    }
    if (auto const theirs = Reference::html(document.doc(), true)) {
        FUZZ_CHECK(same(read(formatted), read(*theirs), "formatted"));
    }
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
