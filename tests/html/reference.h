#pragma once

// libxml2's own HTML serialiser, which the document's writer (html/writer.h)
// matches byte for byte: the text it writes for a whole document (through
// its "HTML" encoder, as Document::html() wrote it before) and for single
// nodes (in UTF-8, as Document::content() did), called through the run-time
// binding. Also the few libxml2 functions that the tests use to build trees
// the parser never makes, bound by name from the same library.
//
// The writer parts from libxml2 where an HTML5 parser would read libxml2's
// text otherwise (html/writer.h): agreement() says whether a tree holds
// anything of that kind, and unreferenced() makes two texts comparable that
// differ only in how they write characters outside ASCII. The writer writes
// texts that are no UTF-8, and comments that would end early, as if they
// had been repaired first; repair() repairs a tree so (as the document did
// before it wrote, until the writer took that over), for libxml2, which
// stops at the first byte its encoder cannot convert, to write.
//
// Header only: the tests and the fuzz targets share it. REQUIRES: libxml2 was
// initialised (XML::available()).

#include "xml/functions.h"
#include "xml/library.h"

#include "filter/utf8.h"
#include "html/comment.h"
#include "html/entity.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HtmlTest::Reference {

namespace Internal {

inline int collect(void* context, char const* bytes, int length)
{
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

inline int close(void*)
{
    return 0;
}

// Runs `dump` into a libxml2 output buffer with `encoder` (null: UTF-8) and
// answers what it wrote; nullopt when libxml2 met an error (a byte that its
// encoder cannot convert stops it).
template <typename Dump>
std::optional<std::string> written(xmlCharEncodingHandlerPtr encoder, Dump const& dump)
{
    std::string text;
    xmlOutputBufferPtr output = Quillmere::XML::xmlOutputBufferCreateIO(collect, close, &text, encoder);
    if (output == nullptr) throw std::runtime_error("libxml2 made no output buffer");
    dump(output);
    Quillmere::XML::xmlOutputBufferFlush(output);
    bool const failed = output->error != 0;
    Quillmere::XML::xmlOutputBufferClose(output);
    if (failed) return std::nullopt;
    return text;
}

} // namespace Internal

// The libxml2 function `name` (of type `Function`); throws when it is missing.
template <typename Function>
Function* bound(char const* name)
{
    void* symbol = dlsym(Quillmere::XML::library().handle()->pointer(), name);
    if (symbol == nullptr) throw std::runtime_error(std::string("libxml2 lacks ") + name);
    return reinterpret_cast<Function*>(symbol);
}

// htmlDocContentDumpFormatOutput through the "HTML" encoder: the text of
// Document::html(format) and Document::write(format, ...).
inline std::optional<std::string> html(xmlDoc* document, bool format)
{
    return Internal::written(Quillmere::XML::xmlFindCharEncodingHandler("HTML"), [&](xmlOutputBufferPtr output) {
        Quillmere::XML::htmlDocContentDumpFormatOutput(output, document, nullptr, format ? 1 : 0);
    });
}

// htmlNodeDumpFormatOutput of `node` in UTF-8.
inline std::optional<std::string> node(xmlDoc* document, xmlNode* node, bool format)
{
    return Internal::written(nullptr, [&](xmlOutputBufferPtr output) {
        Quillmere::XML::htmlNodeDumpFormatOutput(output, document, node, nullptr, format ? 1 : 0);
    });
}

// Every top-level node but document types, one after the other, in UTF-8:
// the text of Document::content().
inline std::optional<std::string> content(xmlDoc* document)
{
    return Internal::written(nullptr, [&](xmlOutputBufferPtr output) {
        for (xmlNode* child = document->children; child != nullptr; child = child->next) {
            if (child->type == XML_DTD_NODE || child->type == XML_DOCUMENT_TYPE_NODE) continue;
            Quillmere::XML::htmlNodeDumpFormatOutput(output, document, child, nullptr, 0);
        }
    });
}

namespace Internal {

// The content of `node` repaired, when it is no UTF-8.
inline void repairContent(xmlNode* node)
{
    if (node->content == nullptr) return;
    auto const* text = reinterpret_cast<char const*>(node->content);
    size_t const size = std::strlen(text);
    if (Quillmere::Filter::Utf8::wellFormed(text, size)) return;
    std::string const repaired = Quillmere::Filter::Utf8::repaired(text, size);
    Quillmere::XML::setContent(node, reinterpret_cast<xmlChar const*>(repaired.c_str()));
}

// An identifier of a document type repaired, when it is no UTF-8, in a copy
// from libxml2's allocator (which frees it with the tree).
inline void repairIdentifier(xmlDoc* document, xmlChar const*& identifier)
{
    if (identifier == nullptr) return;
    auto const* text = reinterpret_cast<char const*>(identifier);
    size_t const size = std::strlen(text);
    if (Quillmere::Filter::Utf8::wellFormed(text, size)) return;
    std::string const repaired = Quillmere::Filter::Utf8::repaired(text, size);
    xmlNode* const holder = Quillmere::XML::newDocText(document, reinterpret_cast<xmlChar const*>(repaired.c_str()));
    if (holder == nullptr) throw std::runtime_error("libxml2 made no text node");
    xmlChar* const copy = Quillmere::XML::getContent(holder);
    Quillmere::XML::freeNode(holder);
    Quillmere::XML::free(const_cast<xmlChar*>(identifier));
    identifier = copy;
}

} // namespace Internal

// Repairs `document` in place as the writer reads it: every text node, CDATA
// section, attribute text, comment and identifier of the document type that
// is no UTF-8 gets its repair (Filter::Utf8::repaired: U+FFFD for each
// maximal subpart of an ill-formed sequence), and every comment that would
// end early Comment::escape's text. Names, processing instructions and
// references stay as they are; neither the children of a comment nor those
// of a reference (the entity's own) are visited.
inline void repair(xmlDoc* document)
{
    std::vector<xmlNode*> pending;
    for (xmlNode* child = document->children; child != nullptr; child = child->next) pending.push_back(child);
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case XML_DTD_NODE: {
            auto* const type = reinterpret_cast<xmlDtd*>(node);
            Internal::repairIdentifier(document, type->ExternalID);
            Internal::repairIdentifier(document, type->SystemID);
            break;
        }
        case XML_ELEMENT_NODE:
            for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                for (xmlNode* piece = attribute->children; piece != nullptr; piece = piece->next) {
                    Internal::repairContent(piece);
                }
            }
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            Internal::repairContent(node);
            break;
        case XML_COMMENT_NODE: {
            Internal::repairContent(node);
            if (node->content == nullptr) continue;
            std::string const text(reinterpret_cast<char const*>(node->content));
            if (Quillmere::Html::Dom::Comment::unsafe(text)) {
                std::string const safe = Quillmere::Html::Dom::Comment::escape(text);
                Quillmere::XML::setContent(node, reinterpret_cast<xmlChar const*>(safe.c_str()));
            }
            continue;
        }
        case XML_ENTITY_REF_NODE:
            continue;
        default:
            break;
        }
        for (xmlNode* child = node->children; child != nullptr; child = child->next) pending.push_back(child);
    }
}

// How far the writer's text of a tree may be libxml2's: byte for byte
// (Same); but for characters outside ASCII, which the writer keeps in UTF-8
// where libxml2's "HTML" encoder wrote references that nothing decodes there
// (Characters): in comments, processing instructions, names, the document
// type, the text of style and script; or not at all (Differs), for a tree
// that holds what HTML5 reads otherwise than libxml2 wrote it: a CDATA
// section but as the text of style or script, a childless li that HTML5
// would not end where the tree ends it, a processing instruction with ">"
// or with bytes that are no UTF-8 (written as U+FFFD, where libxml2's
// encoder drops them), svg, math or select elements, text in xmp, iframe,
// noembed, noframes or plaintext, style or script text with "</" or with
// "<!--" and "<script"; and inside an element whose content HTML5 reads as
// text (style, script, xmp, iframe, noembed, noframes, plaintext, title,
// textarea), text of style or script that escaping changes, an attribute
// value with a server-side include ("<!--...-->"), a comment or processing
// instruction with "</", or an element named as the one that holds that
// text, all of which the writer escapes there.
// Conservative: a tree of the latter kinds may still come out alike.
enum class Agreement { Same, Characters, Differs };

namespace Internal {

inline bool caseIs(xmlChar const* name, char const* lower)
{
    if (name == nullptr) return false;
    for (; *lower != '\0'; ++lower, ++name) {
        unsigned char const c = *name;
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(*lower)) return false;
    }
    return *name == '\0';
}

inline bool beyondAscii(xmlChar const* text)
{
    if (text == nullptr) return false;
    for (; *text != '\0'; ++text) {
        if (*text >= 0x80) return true;
    }
    return false;
}

inline bool holds(xmlChar const* text, char const* part)
{
    if (text == nullptr) return false;
    std::string lower(reinterpret_cast<char const*>(text));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return lower.find(part) != std::string::npos;
}

// `name` in lower case (ASCII letters).
inline std::string lowerName(xmlChar const* name)
{
    std::string lower(name != nullptr ? reinterpret_cast<char const*>(name) : "");
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return lower;
}

inline bool wellFormed(xmlChar const* text)
{
    if (text == nullptr) return true;
    auto const* bytes = reinterpret_cast<char const*>(text);
    return Quillmere::Filter::Utf8::wellFormed(bytes, std::strlen(bytes));
}

// Whether escaping text changes `text`: it holds "<", ">", "&", or a control
// character (which escaping leaves out) other than tab, line feed and
// carriage return.
inline bool escapable(xmlChar const* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text == '<' || *text == '>' || *text == '&') return true;
        if (*text < 0x20 && *text != '\t' && *text != '\n' && *text != '\r') return true;
    }
    return false;
}

// Whether `element` holds text to an HTML5 parser, which then reads all
// below it as text (the tree holds no svg, math or select): raw text, or
// the text of title and textarea, whose references it decodes.
inline bool holdsRawText(xmlNode const* element)
{
    if (element->ns != nullptr && element->ns->prefix != nullptr) return false;
    for (char const* raw : {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "title",
                            "textarea"}) {
        if (caseIs(element->name, raw)) return true;
    }
    return false;
}

// Whether a piece of the value of `attribute` holds a server-side include:
// "<!--" and, from there on, "-->".
inline bool holdsInclude(xmlAttr const* attribute)
{
    for (xmlNode const* piece = attribute->children; piece != nullptr; piece = piece->next) {
        if (piece->type != XML_TEXT_NODE && piece->type != XML_CDATA_SECTION_NODE) continue;
        if (piece->content == nullptr) continue;
        char const* const open = std::strstr(reinterpret_cast<char const*>(piece->content), "<!--");
        if (open != nullptr && std::strstr(open, "-->") != nullptr) return true;
    }
    return false;
}

// The agreement of a text node or CDATA section whose element stands inside
// raw text when `raw`.
inline Agreement ofText(xmlNode const* node, bool raw)
{
    // libxml2's parser makes the text of style and script a CDATA section.
    xmlNode const* parent = node->parent;
    bool const element = parent != nullptr && parent->type == XML_ELEMENT_NODE;
    bool const script = element && caseIs(parent->name, "script");
    bool const style = element && caseIs(parent->name, "style");
    if (node->type == XML_CDATA_SECTION_NODE && !script && !style) return Agreement::Differs;
    if (!element) return Agreement::Same;
    for (char const* name : {"xmp", "iframe", "noembed", "noframes", "plaintext"}) {
        if (caseIs(parent->name, name)) return Agreement::Differs;
    }
    if (!script && !style) return Agreement::Same;
    bool const escapes = holds(node->content, "<!--") && holds(node->content, "<script");
    if (holds(node->content, "</") || (script && escapes)) return Agreement::Differs;
    // Inside raw text the writer escapes it, as all text there.
    if (raw && escapable(node->content)) return Agreement::Differs;
    return beyondAscii(node->content) ? Agreement::Characters : Agreement::Same;
}

// The agreement of an element (not of what it holds), which stands inside
// the raw text of `holder` (null for none).
inline Agreement ofElement(xmlNode const* node, xmlNode const* holder)
{
    bool const raw = holder != nullptr;
    for (char const* name : {"svg", "math", "select"}) {
        if (caseIs(node->name, name)) return Agreement::Differs;
    }
    // libxml2 writes a childless li without its end tag, which HTML5 ends
    // only at another li or at the end of its list.
    if (caseIs(node->name, "li") && node->children == nullptr) {
        xmlNode const* next = node->next;
        xmlNode const* parent = node->parent;
        bool const ends = next != nullptr ? next->type == XML_ELEMENT_NODE && next->ns == nullptr &&
                                                caseIs(next->name, "li")
                                          : parent != nullptr && parent->type == XML_ELEMENT_NODE &&
                                                parent->ns == nullptr &&
                                                (caseIs(parent->name, "ul") || caseIs(parent->name, "ol") ||
                                                 caseIs(parent->name, "menu") || caseIs(parent->name, "dir"));
        if (!ends) return Agreement::Differs;
    }
    // Its tags would end that raw text: the writer escapes them.
    bool const prefixed = node->ns != nullptr && node->ns->prefix != nullptr;
    if (raw && !prefixed && caseIs(node->name, lowerName(holder->name).c_str())) {
        return Agreement::Differs;
    }
    bool characters = beyondAscii(node->name) || (node->ns != nullptr && beyondAscii(node->ns->prefix));
    for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        // A server-side include inside raw text could end it: the writer
        // escapes it there.
        if (raw && holdsInclude(attribute)) return Agreement::Differs;
        characters = characters || beyondAscii(attribute->name);
    }
    return characters ? Agreement::Characters : Agreement::Same;
}

} // namespace Internal

inline Agreement agreement(xmlDoc const* document)
{
    using Internal::beyondAscii;
    Agreement found = Agreement::Same;
    // Each node, and the element that holds the raw text its parent stands
    // in (null for none).
    std::vector<std::pair<xmlNode const*, xmlNode const*>> pending;
    for (xmlNode const* child = document->children; child != nullptr; child = child->next) {
        pending.emplace_back(child, nullptr);
    }
    while (!pending.empty()) {
        auto const [node, outer] = pending.back();
        pending.pop_back();
        xmlNode const* const parent = node->parent;
        bool const holding = parent != nullptr && parent->type == XML_ELEMENT_NODE && Internal::holdsRawText(parent);
        xmlNode const* const holder = outer != nullptr ? outer : holding ? parent : nullptr;
        Agreement agreement = Agreement::Same;
        switch (node->type) {
        case XML_DTD_NODE: {
            auto const* type = reinterpret_cast<xmlDtd const*>(node);
            if (beyondAscii(type->name) || beyondAscii(type->ExternalID) || beyondAscii(type->SystemID)) {
                agreement = Agreement::Characters;
            }
            break;
        }
        case XML_PI_NODE:
            if (Internal::holds(node->name, ">") || Internal::holds(node->content, ">")) return Agreement::Differs;
            if (!Internal::wellFormed(node->name) || !Internal::wellFormed(node->content)) return Agreement::Differs;
            // Inside raw text, what could end it is escaped.
            if (holder != nullptr && (Internal::holds(node->name, "</") || Internal::holds(node->content, "</"))) {
                return Agreement::Differs;
            }
            if (beyondAscii(node->name) || beyondAscii(node->content)) agreement = Agreement::Characters;
            break;
        case XML_COMMENT_NODE:
            if (holder != nullptr && Internal::holds(node->content, "</")) return Agreement::Differs;
            if (beyondAscii(node->content)) agreement = Agreement::Characters;
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            agreement = Internal::ofText(node, outer != nullptr);
            break;
        case XML_ELEMENT_NODE:
            agreement = Internal::ofElement(node, holder);
            break;
        default:
            break;
        }
        if (agreement == Agreement::Differs) return agreement;
        if (agreement == Agreement::Characters) found = Agreement::Characters;
        if (node->type == XML_ELEMENT_NODE || node->type == XML_DTD_NODE) {
            for (xmlNode const* child = node->children; child != nullptr; child = child->next) {
                pending.emplace_back(child, holder);
            }
        }
    }
    return found;
}

// `text` with the references that stand for characters outside ASCII
// ("&eacute;", "&#233;") written as those characters in UTF-8.
inline std::string unreferenced(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // Up to the next "&" at once.
        size_t const amp = text.find('&', at);
        result.append(text.substr(at, amp - at));
        if (amp == std::string_view::npos) break;
        at = amp;
        size_t const found = text.substr(at, 13).find(';');
        size_t const end = found == std::string_view::npos ? found : at + found;
        if (end == std::string_view::npos) {
            result += text[at];
            continue;
        }
        std::string_view const name = text.substr(at + 1, end - at - 1);
        uint32_t code = 0;
        // The two names whose character HTML 4 (and libxml2) gives otherwise
        // than the HTML standard.
        if (name == "lang" || name == "rang") {
            code = name == "lang" ? 0x2329 : 0x232A;
        } else if (name.size() > 1 && name.size() <= 8 && name[0] == '#' &&
            name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            for (char digit : name.substr(1)) code = code * 10 + static_cast<uint32_t>(digit - '0');
        } else if (char const* character = Quillmere::Html::Dom::Entity::lookup(name.data(), name.size())) {
            if (static_cast<unsigned char>(character[0]) >= 0x80) {
                result += character;
                at = end;
                continue;
            }
        }
        if (code < 0x80 || code > 0x10FFFF) {
            result += text[at];
            continue;
        }
        if (code < 0x800) {
            result += static_cast<char>(0xC0 | (code >> 6));
        } else {
            if (code < 0x10000) {
                result += static_cast<char>(0xE0 | (code >> 12));
            } else {
                result += static_cast<char>(0xF0 | (code >> 18));
                result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            }
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        result += static_cast<char>(0x80 | (code & 0x3F));
        at = end;
    }
    return result;
}

} // namespace HtmlTest::Reference
