/*
 * Ties a detached text node's lifetime to its handle: destruction and reassignment go through
 * freeDetached(), and moves empty the source.
 */
#include "html/text.h"

#include "html/internal.h"

#include <typeinfo>

namespace Quillmere::Html::Dom {

Text::Text(Node const& parent, char const* text)
{
    xmlNode* node = XML::newDocText(Internal::documentOf(parent.node()), Internal::x(text));
    // Keeps attach()'s result because a merge frees the new node.
    _node = Internal::attach(parent.node(), node);
}

Text::Text(Node const& node) : Node(node.node())
{
    // Throwing here skips ~Text(), so the refused node is not freed by it.
    if (_node == nullptr || _node->type != XML_TEXT_NODE) throw std::bad_cast();
}

Text::Text(Text&& other) noexcept : Node(other._node)
{
    other._node = nullptr;
}

Text& Text::operator=(Text const& other)
{
    // Two handles on one node: freeing it here would leave both dangling.
    if (this != &other && _node != other._node) {
        Internal::freeDetached(_node);
        _node = other._node;
    }
    return *this;
}

Text& Text::operator=(Text&& other) noexcept
{
    if (this == &other) return *this;
    if (_node != other._node) Internal::freeDetached(_node);
    _node = other._node;
    other._node = nullptr;
    return *this;
}

Text::~Text()
{
    Internal::freeDetached(_node);
}

} // namespace Quillmere::Html::Dom
