/*
 * Copies libxml2 text into strings and links or frees nodes, with the parent pointer deciding
 * whether a node may be freed here.
 */
#include "html/internal.h"

#include "xml/library.h"

namespace Quillmere::Html::Dom::Internal {

std::string contentOf(xmlNode const* node)
{
    if (node == nullptr) return {};
    xmlChar* content = XML::getContent(node);
    std::string result = content != nullptr ? reinterpret_cast<char const*>(content) : "";
    // `result` holds its own copy by now, so the buffer can go.
    XML::free(content);
    return result;
}

void freeDetached(xmlNode* node) noexcept
{
    if (node == nullptr || node->parent != nullptr) return;
    try {
        XML::freeNode(node);
    } catch (...) {
        // Only a missing binding can throw, and then no node could exist.
    }
}

xmlNode* attach(xmlNode* parent, xmlNode* node)
{
    if (parent == nullptr || node == nullptr) return node;
    // After a merge `node` dangles: go on with the result only.
    xmlNode* attached = XML::addChild(parent, node);
    return attached != nullptr ? attached : node;
}

} // namespace Quillmere::Html::Dom::Internal
