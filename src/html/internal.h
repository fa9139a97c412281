#pragma once

#include "xml/functions.h"

#include <string>

// Helpers shared by the handle classes; not part of the library's interface.

namespace Quillmere::Html::Dom::Internal {

// libxml2's view of a text.
inline xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// The document of `node`, null for a null node.
inline xmlDoc* documentOf(xmlNode const* node)
{
    return node != nullptr ? node->doc : nullptr;
}

// The text content of `node` as libxml2 gives it, empty when it has none.
std::string contentOf(xmlNode const* node);

// Frees `node` with its subtree when it has no parent (a node in a tree
// belongs to the tree). Never throws.
void freeDetached(xmlNode* node) noexcept;

// Attaches `node` as the last child of `parent` and answers the node that
// now stands for it (libxml2 may merge a text node into its new neighbour
// and free it); answers `node` itself, still detached, when there is no
// parent or libxml2 refuses.
xmlNode* attach(xmlNode* parent, xmlNode* node);

} // namespace Quillmere::Html::Dom::Internal
