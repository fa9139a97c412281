// The walk of the writer (html/writer.h): the nodes of a tree in the order
// and with the tags, attributes, document type and line feeds that
// libxml2's HTML serialiser writes, and the kinds of the elements and
// attributes of HTML 4 that it goes by. What a text or a value becomes is
// writerescape.cpp's; what HTML5 reads otherwise is writerreading.cpp's.

#include "html/writer.h"

#include "filter/utf8.h"
#include "html/writerinternal.h"
#include "xml/library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <string>
#include <string_view>

namespace Quillmere::Html::Dom {

using WriterInternal::chars;
using WriterInternal::lowered;
using WriterInternal::same;

namespace {

// What the writer needs to know of an element of HTML 4: written as its
// start tag alone, children left out (empty); written without end tag when
// it has no children (bare); on lines of its own when formatting (block).
// Elements it does not know have none of these, nor have those that HTML
// writes inline.
struct Kind {
    bool empty = false;
    bool bare = false;
    bool block = false;
};

struct Known {
    std::string_view name;
    Kind kind;
};

constexpr Kind block{false, false, true};
constexpr Kind emptyBlock{true, false, true};
constexpr Kind emptyInline{true, false, false};

// Sorted by name, in lower case.
constexpr Known known[] = {
    {"address", block},     {"area", emptyBlock},  {"base", emptyBlock},  {"basefont", emptyInline},
    {"blockquote", block},  {"body", block},       {"br", emptyInline},   {"caption", block},
    {"center", block},      {"col", emptyBlock},   {"colgroup", block},   {"dd", block},
    {"dir", block},         {"div", block},        {"dl", block},         {"dt", block},
    {"fieldset", block},    {"form", block},       {"frame", emptyBlock}, {"frameset", block},
    {"h1", block},          {"h2", block},         {"h3", block},         {"h4", block},
    {"h5", block},          {"h6", block},         {"head", block},       {"hr", emptyBlock},
    {"html", block},        {"img", emptyInline},  {"input", emptyInline}, {"isindex", emptyBlock},
    {"legend", block},      {"li", {false, true, true}}, {"link", emptyBlock}, {"menu", block},
    {"meta", emptyBlock},   {"noframes", block},   {"noscript", block},   {"ol", block},
    {"optgroup", block},    {"option", block},     {"p", block},          {"param", emptyBlock},
    {"pre", block},         {"style", block},      {"table", block},      {"tbody", block},
    {"td", block},          {"tfoot", block},      {"th", block},         {"thead", block},
    {"title", block},       {"tr", block},         {"ul", block},
};

static_assert(std::is_sorted(std::begin(known), std::end(known),
                             [](Known const& a, Known const& b) { return a.name < b.name; }));

// The longest name of the table.
constexpr size_t longestName = 10;

// Where the names of the table that begin with each letter start: those of
// letter c from bucket[c - 'a'] to bucket[c - 'a' + 1].
constexpr std::array<unsigned char, 27> buckets = [] {
    std::array<unsigned char, 27> start{};
    size_t at = 0;
    for (size_t letter = 0; letter <= 26; ++letter) {
        while (at < std::size(known) && static_cast<size_t>(known[at].name[0] - 'a') < letter) ++at;
        start[letter] = static_cast<unsigned char>(at);
    }
    return start;
}();

// The kind of the element named `name`, without regard to ASCII case.
Kind kindOf(xmlChar const* name)
{
    char buffer[longestName];
    std::string_view const key = lowered(name, buffer);
    if (key.empty() || key[0] < 'a' || key[0] > 'z') return {};
    size_t const letter = static_cast<size_t>(key[0] - 'a');
    for (size_t at = buckets[letter]; at < buckets[letter + 1]; ++at) {
        if (known[at].name == key) return known[at].kind;
    }
    return {};
}

// What an attribute's name means to the writer: one that HTML 4 writes as
// its name alone, one whose value is a URI, "name" (a URI on a alone), or
// none of these.
enum class Role { Other, Boolean, Uri, Name };

Role roleOf(xmlChar const* name)
{
    // The longest of the names is 8 letters.
    char buffer[8];
    std::string_view const key = lowered(name, buffer);
    struct Named {
        std::string_view name;
        Role role;
    };
    static constexpr Named roles[] = {
        {"checked", Role::Boolean},  {"compact", Role::Boolean},  {"declare", Role::Boolean},
        {"defer", Role::Boolean},    {"disabled", Role::Boolean}, {"ismap", Role::Boolean},
        {"multiple", Role::Boolean}, {"nohref", Role::Boolean},   {"noresize", Role::Boolean},
        {"noshade", Role::Boolean},  {"nowrap", Role::Boolean},   {"readonly", Role::Boolean},
        {"selected", Role::Boolean}, {"href", Role::Uri},         {"action", Role::Uri},
        {"src", Role::Uri},          {"name", Role::Name},
    };
    for (Named const& named : roles) {
        if (named.name == key) return named.role;
    }
    return Role::Other;
}

// The name libxml2 gives text nodes whose text is written unescaped.
xmlChar const* unescapedTextName()
{
    static xmlChar const* const name = []() -> xmlChar const* {
        auto const& library = XML::library();
        if (!library.valid()) return nullptr;
        return static_cast<xmlChar const*>(dlsym(library.handle()->pointer(), "xmlStringTextNoenc"));
    }();
    return name;
}

// Text, or a reference that stands in text: formatting puts no line feed
// next to either.
bool isText(xmlNode const* node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_ENTITY_REF_NODE;
}

} // namespace

void Writer::document(xmlDoc const* document, bool format)
{
    if (document == nullptr) return;
    _document = document;
    // libxml2 writes any document as HTML here.
    _html = true;
    _format = format;
    walk(reinterpret_cast<xmlNode const*>(document));
}

void Writer::node(xmlDoc const* document, xmlNode const* node, bool format)
{
    if (node == nullptr) return;
    _document = document;
    _html = document != nullptr && document->type == XML_HTML_DOCUMENT_NODE;
    _format = format;
    walk(node);
}

void Writer::walk(xmlNode const* root)
{
    xmlNode const* current = root;
    xmlNode const* parent = root->parent;
    _root = root;
    _frames.clear();
    _frames.push_back(frameOf(parent));
    for (;;) {
        if (visit(current, parent)) {
            parent = current;
            current = current->children;
            continue;
        }
        // On to the next sibling, closing the elements left on the way.
        for (;;) {
            if (current == root) return;
            if (current->next != nullptr) {
                current = current->next;
                break;
            }
            current = parent;
            parent = current->parent;
            if (current->type == XML_HTML_DOCUMENT_NODE || current->type == XML_DOCUMENT_NODE) {
                put('\n');
            } else {
                endTag(current, parent);
            }
            _frames.pop_back();
        }
    }
}

bool Writer::visit(xmlNode const* node, xmlNode const* parent)
{
    switch (node->type) {
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_NODE: {
        auto const* document = reinterpret_cast<xmlDoc const*>(node);
        if (document->intSubset != nullptr) doctype(document->intSubset);
        if (node->children == nullptr) {
            put('\n');
            return false;
        }
        if (node->parent != parent) return false;
        _frames.push_back(Frame{Reading::Html, Raw::None, nullptr});
        return true;
    }
    case XML_ELEMENT_NODE:
        if (!element(node, parent)) return false;
        _frames.push_back(frameOf(node, _frames.back()));
        return true;
    case XML_ATTRIBUTE_NODE:
        attribute(reinterpret_cast<xmlAttr const*>(node));
        return false;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        text(node, parent);
        return false;
    case XML_COMMENT_NODE:
        comment(node);
        return false;
    case XML_PI_NODE:
        instruction(node);
        return false;
    case XML_ENTITY_REF_NODE:
        put('&');
        raw(node->name);
        put(';');
        return false;
    default:
        return false;
    }
}

void Writer::doctype(xmlDtd const* type)
{
    put("<!DOCTYPE ", 10);
    plain(type->name);
    if (type->ExternalID != nullptr) {
        put(" PUBLIC ", 8);
        quoted(type->ExternalID, true);
        if (type->SystemID != nullptr) {
            put(' ');
            quoted(type->SystemID, true);
        }
    } else if (type->SystemID != nullptr && std::strcmp(chars(type->SystemID), "about:legacy-compat") != 0) {
        put(" SYSTEM ", 8);
        quoted(type->SystemID, true);
    }
    put(">\n", 2);
}

bool Writer::element(xmlNode const* element, xmlNode const* parent)
{
    Kind const kind = element->ns == nullptr ? kindOf(element->name) : Kind{};
    bool const inRawText = tagInRawText(element, _frames.back());
    if (inRawText) put("&lt;", 4);
    else put('<');
    name(element);
    for (xmlNs const* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->type != XML_LOCAL_NAMESPACE || ns->href == nullptr) continue;
        if (ns->prefix != nullptr && std::strcmp(chars(ns->prefix), "xml") == 0) continue;
        if (ns->prefix != nullptr) {
            put(" xmlns:", 7);
            plain(ns->prefix);
        } else {
            put(" xmlns", 6);
        }
        put('=');
        quoted(ns->href, false);
    }
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        this->attribute(attribute);
    }
    if (kind.empty) {
        put('>');
    } else if (element->children == nullptr) {
        // A li (the one bare kind) leaves it out only where a reader ends
        // the li anyway.
        if (kind.bare && endsBare(element, parent)) {
            put('>');
        } else {
            if (inRawText) put(">&lt;/", 6);
            else put("></", 3);
            name(element);
            put('>');
        }
    } else {
        put('>');
        if (_format && kind.block && !isText(element->children) && element->children != element->last &&
            element->name != nullptr && element->name[0] != 'p') {
            put('\n');
        }
        return true;
    }
    if (_format && kind.block && element->next != nullptr) lineAfter(element, parent);
    return false;
}

void Writer::endTag(xmlNode const* element, xmlNode const* parent)
{
    Kind const kind = _format && element->ns == nullptr ? kindOf(element->name) : Kind{};
    if (kind.block && !isText(element->last) && element->children != element->last && element->name != nullptr &&
        element->name[0] != 'p') {
        put('\n');
    }
    // The frame the element stands in is the one below its own.
    if (tagInRawText(element, _frames[_frames.size() - 2])) put("&lt;/", 5);
    else put("</", 2);
    name(element);
    put('>');
    if (kind.block && element->next != nullptr) lineAfter(element, parent);
}

void Writer::lineAfter(xmlNode const* element, xmlNode const* parent)
{
    // Not before text, nor inside p, pre or param, nor between nodes of the
    // document itself (which has no name).
    if (!isText(element->next) && parent != nullptr && parent->name != nullptr && parent->name[0] != 'p') put('\n');
}

void Writer::name(xmlNode const* node)
{
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        plain(node->ns->prefix);
        put(':');
    }
    plain(node->name);
}

void Writer::attribute(xmlAttr const* attribute)
{
    put(' ');
    if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
        plain(attribute->ns->prefix);
        put(':');
    }
    plain(attribute->name);
    if (attribute->children == nullptr) return;
    Role const role = roleOf(attribute->name);
    if (role == Role::Boolean) return;
    xmlNode const* const element = attribute->parent;
    bool const uri = attribute->ns == nullptr && element != nullptr && element->ns == nullptr &&
                     (role == Role::Uri || (role == Role::Name && same(element->name, "a")));
    put('=');
    value(attribute, uri);
}

void Writer::text(xmlNode const* text, xmlNode const* parent)
{
    Raw const raw = _frames.back().raw;
    if (raw != Raw::None && parent != nullptr) {
        rawText(text, raw, parent->name);
        return;
    }
    if (text->content == nullptr) return;
    xmlChar const* const unescapedName = unescapedTextName();
    if (unescapedName != nullptr && text->name == unescapedName && text->type == XML_TEXT_NODE) {
        // As it is, but repaired where it is no UTF-8.
        size_t const size = std::strlen(chars(text->content));
        if (Filter::Utf8::wellFormed(chars(text->content), size)) {
            this->raw(text->content);
        } else {
            std::string const repaired = Filter::Utf8::repaired(chars(text->content), size);
            this->raw(reinterpret_cast<xmlChar const*>(repaired.c_str()));
        }
        return;
    }
    escapedText(text->content);
}

} // namespace Quillmere::Html::Dom
