#include "rss/document.h"

#include "rss/cost.h"
#include "rss/internal.h"

#include <climits>
#include <memory>

namespace Quillmere::RSS {

namespace {

// No error or warning reports, nothing from the network; no recovery, so
// that a feed that is not well-formed gives no tree. No entity is
// substituted and no external subset or entity loaded (XML_PARSE_NOENT,
// XML_PARSE_DTDLOAD and XML_PARSE_DTDATTR stay off): the measure refuses
// every feed that declares entities or refers to ones it does not declare.
constexpr int options = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;

struct DocFree {
    void operator()(xmlDoc* document) const { XML::freeDoc(document); }
};

} // namespace

using Internal::named;

Document::Document(char const* data, size_t size)
{
    if (data == nullptr || size > INT_MAX) return;
    if (!Cost::excess(data, size).empty()) return;
    std::unique_ptr<xmlDoc, DocFree> const document(
        XML::readMemory(data, static_cast<int>(size), nullptr, nullptr, options));
    if (document == nullptr) return;

    xmlNode* rss = nullptr;
    for (xmlNode* node = document->children; node != nullptr && rss == nullptr; node = node->next) {
        if (named(node, "rss") && XML::Node(node)["version"] == "2.0") rss = node;
    }
    if (rss == nullptr) return;
    xmlNode* channel = nullptr;
    for (xmlNode* node = rss->children; node != nullptr && channel == nullptr; node = node->next) {
        if (named(node, "channel")) channel = node;
    }
    if (channel == nullptr) return;

    for (xmlNode* child = channel->children; child != nullptr; child = child->next) {
        if (named(child, "title")) title = XML::Node(child).textContent();
        else if (named(child, "link")) link = XML::Node(child).textContent();
        else if (named(child, "description")) description = XML::Node(child).textContent();
        else if (named(child, "item")) items.emplace_back(XML::Node(child));
    }
}

} // namespace Quillmere::RSS
