#include "responsive/safehtml.h"

#include "html/document.h"
#include "html/nesting.h"
#include "myhtml/attribute.h"
#include "myhtml/fragment.h"
#include "myhtml/node.h"
#include "toolbox/ascii.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace Quillmere::Responsive {

namespace {

// Elements that run code, load or submit something, or restyle the whole
// message; they go with their content.
constexpr char const* forbidden[] = {"script", "style", "iframe", "frame",  "frameset", "object", "embed", "applet",
                                     "form",   "input", "button", "select", "textarea", "base",   "meta",  "link"};

// Cleaning rounds before HTML that keeps changing is shown as text.
constexpr int rounds = 4;

bool forbiddenElement(char const* name)
{
    if (name == nullptr) return false;
    for (char const* element : forbidden) {
        if (strcasecmp(name, element) == 0) return true;
    }
    return false;
}

// The text without blanks and control characters, in lower case, as far as
// `limit` bytes (0: all).
std::string normalised(char const* text, size_t limit)
{
    std::string result;
    for (; *text != '\0' && (limit == 0 || result.size() < limit); ++text) {
        auto const c = static_cast<unsigned char>(*text);
        if (c <= 0x20 || c == 0x7f) continue;
        result += Toolbox::Ascii::lower(static_cast<char>(c));
    }
    return result;
}

bool scriptedStyle(char const* value)
{
    std::string const style = normalised(value, 0);
    for (char const* pattern : {"javascript:", "vbscript:", "expression(", "-moz-binding", "behavior:", "\\"}) {
        if (style.find(pattern) != std::string::npos) return true;
    }
    return false;
}

bool dangerous(char const* name, char const* value)
{
    if (name == nullptr) return false;
    if ((name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N')) return true;
    if (value == nullptr) return false;
    if (SafeHtml::scripted(value)) return true;
    return strcasecmp(name, "style") == 0 && scriptedStyle(value);
}

// The libxml2 reading: cleans `text` (whose verdict is `verdict`) into
// `result`; false when it does not parse. `found` tells whether anything was
// removed; only then is the cleaned tree written into `result`.
bool cleanTree(std::string const& text, Html::Nesting::Verdict const& verdict, std::string& result, bool& found)
{
    Html::Dom::Document document(text.data(), text.size(), "utf-8", false, verdict);
    if (document.doc() == nullptr) return false;
    // The first nodes of the sibling lists still to walk.
    std::vector<xmlNode*> lists{document.doc()->children};
    while (!lists.empty()) {
        xmlNode* node = lists.back();
        lists.pop_back();
        for (xmlNode* next = nullptr; node != nullptr; node = next) {
            next = node->next;
            bool const element = node->type == XML_ELEMENT_NODE;
            bool const text = node->type == XML_TEXT_NODE || node->type == XML_ENTITY_REF_NODE;
            if (!text && (!element || forbiddenElement(reinterpret_cast<char const*>(node->name)))) {
                // Comments, processing instructions and the forbidden
                // elements leave the tree.
                if (node->type == XML_DTD_NODE) continue;
                XML::unlinkNode(node);
                XML::freeNode(node);
                found = true;
                continue;
            }
            if (!element) continue;
            for (xmlAttr* attribute = node->properties, *following = nullptr; attribute != nullptr;
                 attribute = following) {
                following = attribute->next;
                xmlChar* value = XML::getProp(node, attribute->name);
                bool const remove = dangerous(reinterpret_cast<char const*>(attribute->name),
                                              value != nullptr ? reinterpret_cast<char const*>(value) : "");
                if (value != nullptr) XML::free(value);
                if (!remove) continue;
                XML::removeProp(attribute);
                found = true;
            }
            if (node->children != nullptr) lists.push_back(node->children);
        }
    }
    if (found) result = document.content();
    return true;
}

// The source-preserving reading, as cleanTree().
bool cleanFragment(std::string const& text, Html::Nesting::Verdict const& verdict, std::string& result, bool& found)
{
    MyHTML::Fragment fragment(text, verdict);
    fragment.traverse([&found](MyHTML::Node& node) {
        if (node.isText()) return false;
        if (!node.isElement() || forbiddenElement(node.name())) {
            // Nodes the parser made up cannot be removed: the next round
            // finds them again, and the text is then shown as text.
            node.remove();
            found = true;
            return false;
        }
        std::vector<std::string> names;
        node.attributes([&names](char const* name, char const* value) {
            if (dangerous(name, value != nullptr ? value : "")) names.emplace_back(name);
        });
        for (std::string const& name : names) {
            MyHTML::Attribute(node, name.c_str()) = nullptr;
            found = true;
        }
        return true;
    });
    if (found) result = fragment.source();
    return true;
}

} // namespace

std::string SafeHtml::clean(Version const& version, std::string const& text)
{
    return clean(version, text, Html::Nesting::judge(text));
}

std::string SafeHtml::clean(Version const& version, std::string const& text, Html::Nesting::Verdict const& verdict)
{
    // Markup too deep for any block to show is not read at all: the tree
    // would cost far more than its text.
    if (!verdict.passed()) return escape(text);
    std::string current = text;
    Html::Nesting::Verdict judged = verdict;
    for (int round = 0; round < rounds; ++round) {
        std::string cleaned;
        bool found = false;
        bool parsed = false;
        try {
            parsed = version < Version::firstGumbo ? cleanTree(current, judged, cleaned, found)
                                  : cleanFragment(current, judged, cleaned, found);
        } catch (...) {
            // Refused by the request's budget, or not parsed at all.
            parsed = false;
        }
        if (!parsed) break;
        // Read by the block's parser, this text gives a clean tree.
        if (!found) return current;
        // Cleaning changed nothing that a reading sees (the nodes the parser
        // made up itself): every further round would find the same.
        if (cleaned == current) break;
        // What is left once a part is cut out is other markup, and is read
        // again only once it is known to be fit to read.
        Html::Nesting::Verdict next = Html::Nesting::judge(cleaned);
        if (!next.passed()) break;
        current = std::move(cleaned);
        judged = std::move(next);
    }
    return escape(text);
}

bool SafeHtml::scripted(char const* address)
{
    if (address == nullptr) return false;
    std::string const start = normalised(address, 11);
    return start.rfind("javascript:", 0) == 0 || start.rfind("vbscript:", 0) == 0;
}

std::string SafeHtml::escape(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        default: result += c;
        }
    }
    return result;
}

} // namespace Quillmere::Responsive
