/*
 * Makes, attaches, reassigns and frees handles on libxml2 elements. A new child starts as a
 * detached node and is then attached, while assignment and destruction both go through release().
 * A handle that was moved from holds null, so its destructor has no node to free.
 */
#include "html/element.h"

#include "html/document.h"
#include "html/inlinecss.h"
#include "html/internal.h"
#include "html/text.h"

#include <typeinfo>

namespace Quillmere::Html::Dom {

using Internal::x;

Element::Element(Node const& parent, char const* tag)
{
    xmlNode* node = XML::newDocNode(Internal::documentOf(parent.node()), nullptr, x(tag), nullptr);
    _node = Internal::attach(parent.node(), node);
}

Element::Element(Document const& document, char const* tag)
{
    _node = XML::newDocNode(document.doc(), nullptr, x(tag), nullptr);
}

Element::Element(Node const& node) : Node(node.node())
{
    // A throw here means ~Element does not run, so the rejected node is not freed.
    if (_node == nullptr || _node->type != XML_ELEMENT_NODE) throw std::bad_cast();
}

Element::Element(Element&& other) noexcept : Node(other._node), _css(std::move(other._css))
{
    other._node = nullptr;
}

Element& Element::operator=(Element const& other)
{
    if (this == &other) return *this;
    std::shared_ptr<InlineCss> css = other._css;
    xmlNode* node = other._node;
    release(node);
    _node = node;
    _css = std::move(css);
    return *this;
}

Element& Element::operator=(Element&& other) noexcept
{
    if (this == &other) return *this;
    release(other._node);
    _node = other._node;
    _css = std::move(other._css);
    other._node = nullptr;
    return *this;
}

Element::~Element()
{
    release(nullptr);
}

void Element::release(xmlNode* keep) noexcept
{
    // The style goes first: its write-back needs the node.
    _css.reset();
    // When both handles name the same node, freeing it here would leave the assignment with a
    // dangling pointer.
    if (_node != keep) Internal::freeDetached(_node);
    _node = nullptr;
}

Element Element::append(char const* tag, char const* text) const
{
    // The child is still detached while its text is added, so if that throws, this handle's
    // destructor frees it.
    Element child(document(), tag);
    if (text != nullptr) {
        Text added(child, text);
    }
    Node::append(child);
    return child;
}

void Element::css(std::string const& property, std::string const& value)
{
    if (!_css) _css = std::make_shared<InlineCss>(_node);
    _css->set(property, value);
}

} // namespace Quillmere::Html::Dom
