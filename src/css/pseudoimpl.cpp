/*
 * Decides whether a node is selected by walking libxml2's `prev` and `next` links, and collects
 * the argument text of functional pseudo-classes. The match() methods first check the handle for a
 * null node, because the sibling helpers dereference it at once. Nothing is cached, so each match
 * reflects the tree as it is at that moment.
 */
#include "css/pseudoimpl.h"

#include "css/nodes.h"

#include <string_view>

namespace Quillmere::CSS {

namespace {

std::string_view nameOf(xmlNode const* node)
{
    return node->name != nullptr ? std::string_view(reinterpret_cast<char const*>(node->name)) : std::string_view();
}

bool sameName(xmlNode const* a, xmlNode const* b)
{
    // Two nodes without a name do not count as equal, hence the null tests before the comparison.
    return a->name != nullptr && b->name != nullptr && Internal::equalNoCase(nameOf(a), nameOf(b));
}

// True when a sibling before (backwards) or after the node has its name.
bool sibling(xmlNode const* node, bool backwards)
{
    for (xmlNode const* other = backwards ? node->prev : node->next; other != nullptr;
         other = backwards ? other->prev : other->next) {
        if (sameName(node, other)) return true;
    }
    return false;
}

} // namespace

template <typename Node>
bool FirstChild<Node>::match(Node const& node) const
{
    // A text node before the element also makes this false: in "<p>Hi <b>x</b></p>" the b is not a
    // first child.
    return node.node() != nullptr && node.node()->prev == nullptr;
}

template <typename Node>
bool LastChild<Node>::match(Node const& node) const
{
    return node.node() != nullptr && node.node()->next == nullptr;
}

template <typename Node>
bool OnlyChild<Node>::match(Node const& node) const
{
    return node.node() != nullptr && node.node()->prev == nullptr && node.node()->next == nullptr;
}

template <typename Node>
bool FirstOfType<Node>::match(Node const& node) const
{
    return node.node() != nullptr && !sibling(node.node(), true);
}

template <typename Node>
bool LastOfType<Node>::match(Node const& node) const
{
    return node.node() != nullptr && !sibling(node.node(), false);
}

template <typename Node>
bool OnlyOfType<Node>::match(Node const& node) const
{
    return node.node() != nullptr && !sibling(node.node(), true) && !sibling(node.node(), false);
}

// Strips the "(" that toString() adds back: "nth-child(" has 10 characters, 9 are kept. The length
// test keeps an empty text from being read at index -1.
template <typename Node>
PseudoFunction<Node>::PseudoFunction(char const* text, size_t length)
    : _name(text, length > 0 && text[length - 1] == '(' ? length - 1 : length)
{
}

template <typename Node>
bool PseudoFunction<Node>::process(int token, char const* text, size_t length)
{
    // Refusing after the ")" hands the next token back to the enclosing block.
    if (_closed) return false;
    // Parentheses inside the argument are not counted: the first ")" closes.
    if (token == ')') {
        _closed = true;
    } else {
        _argument.append(text, length);
    }
    return true;
}

template class PseudoImpl<Html::Dom::Node>;
template class FirstChild<Html::Dom::Node>;
template class LastChild<Html::Dom::Node>;
template class OnlyChild<Html::Dom::Node>;
template class FirstOfType<Html::Dom::Node>;
template class LastOfType<Html::Dom::Node>;
template class OnlyOfType<Html::Dom::Node>;
template class PseudoIdentifier<Html::Dom::Node>;
template class PseudoFunction<Html::Dom::Node>;

} // namespace Quillmere::CSS
