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
// differ only in how they write characters outside ASCII.
//
// Header only: the tests and the fuzz targets share it. REQUIRES: libxml2 was
// initialised (XML::available()).

#include "xml/functions.h"
#include "xml/library.h"

#include "html/entity.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// How far the writer's text of a tree may be libxml2's: byte for byte
// (Same); but for characters outside ASCII, which the writer keeps in UTF-8
// where libxml2's "HTML" encoder wrote references that nothing decodes there
// (Characters): in comments, processing instructions, names, the document
// type, the text of style and script; or not at all (Differs), for a tree
// that holds what HTML5 reads otherwise than libxml2 wrote it: a CDATA
// section but as the text of style or script, a childless li that HTML5
// would not end where the tree ends it, a processing instruction with ">", svg, math or select elements,
// text in xmp, iframe, noembed, noframes or plaintext, style or script text
// with "</" or with "<!--" and "<script". Conservative: a tree of the latter
// kinds may still come out alike.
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

} // namespace Internal

inline Agreement agreement(xmlDoc const* document)
{
    using Internal::beyondAscii;
    using Internal::caseIs;
    using Internal::holds;
    Agreement found = Agreement::Same;
    std::vector<xmlNode const*> pending;
    for (xmlNode const* child = document->children; child != nullptr; child = child->next) pending.push_back(child);
    while (!pending.empty()) {
        xmlNode const* node = pending.back();
        pending.pop_back();
        bool characters = false;
        switch (node->type) {
        case XML_DTD_NODE: {
            auto const* type = reinterpret_cast<xmlDtd const*>(node);
            characters = beyondAscii(type->name) || beyondAscii(type->ExternalID) || beyondAscii(type->SystemID);
            break;
        }
        case XML_PI_NODE:
            if (holds(node->name, ">") || holds(node->content, ">")) return Agreement::Differs;
            characters = beyondAscii(node->name) || beyondAscii(node->content);
            break;
        case XML_COMMENT_NODE:
            characters = beyondAscii(node->content);
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
            // libxml2's parser makes the text of style and script a CDATA
            // section.
            xmlNode const* parent = node->parent;
            bool const cdata = node->type == XML_CDATA_SECTION_NODE;
            bool const raw = parent != nullptr && parent->type == XML_ELEMENT_NODE &&
                             (caseIs(parent->name, "style") || caseIs(parent->name, "script"));
            if (cdata && !raw) return Agreement::Differs;
            if (parent == nullptr || parent->type != XML_ELEMENT_NODE) break;
            for (char const* raw : {"xmp", "iframe", "noembed", "noframes", "plaintext"}) {
                if (caseIs(parent->name, raw)) return Agreement::Differs;
            }
            bool const script = caseIs(parent->name, "script");
            if (!script && !caseIs(parent->name, "style")) break;
            bool const escapes = holds(node->content, "<!--") && holds(node->content, "<script");
            if (holds(node->content, "</") || (script && escapes)) {
                return Agreement::Differs;
            }
            characters = beyondAscii(node->content);
            break;
        }
        case XML_ELEMENT_NODE:
            for (char const* name : {"svg", "math", "select"}) {
                if (caseIs(node->name, name)) return Agreement::Differs;
            }
            // libxml2 writes a childless li without its end tag, which HTML5
            // ends only at another li or at the end of its list.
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
            characters = beyondAscii(node->name) || (node->ns != nullptr && beyondAscii(node->ns->prefix));
            for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                characters = characters || beyondAscii(attribute->name);
            }
            break;
        default:
            break;
        }
        if (characters) found = Agreement::Characters;
        if (node->type == XML_ELEMENT_NODE || node->type == XML_DTD_NODE) {
            for (xmlNode const* child = node->children; child != nullptr; child = child->next) pending.push_back(child);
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
