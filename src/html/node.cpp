#include "html/node.h"

#include "html/attribute.h"
#include "html/comment.h"
#include "html/document.h"
#include "html/element.h"
#include "html/mscomment.h"
#include "html/text.h"

#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

namespace Quillmere::Html::Dom {

namespace {

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// Walks the children of `parent` as Node::traverse says, with the nodes
// whose children are being walked on a list instead of the call stack: a
// tree of any depth takes no more stack than a flat one.
void walk(xmlNode* parent, std::function<bool(Node&)> const& callback)
{
    std::vector<xmlNode*> open;
    for (xmlNode* child = parent->children;;) {
        if (child == nullptr) {
            if (open.empty()) return;
            // Read only now, so that siblings added by the callback are
            // visited.
            child = open.back()->next;
            open.pop_back();
            continue;
        }
        Node handle(child);
        if (callback(handle)) {
            open.push_back(handle.node());
            child = handle.node()->children;
            continue;
        }
        child = handle.node()->next;
    }
}

} // namespace

void Node::traverse(std::function<bool(Node&)> const& callback) const
{
    if (_node == nullptr) return;
    walk(_node, callback);
}

void Node::attribute(char const* name, char const* value) const
{
    if (_node == nullptr) return;
    XML::setProp(_node, x(name), x(value));
}

Attribute Node::attribute(char const* name) const
{
    return Attribute(_node, name);
}

void Node::addClass(char const* name) const
{
    if (name == nullptr || *name == '\0') return;
    Attribute current(_node, "class");
    std::string value = current.value() != nullptr ? current.value() : "";
    // Only the blank separates names here; a tab or a line break does not.
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string::npos) end = value.size();
        if (end > start && strcasecmp(value.substr(start, end - start).c_str(), name) == 0) return;
        start = end + 1;
    }
    if (!value.empty()) value += ' ';
    value += name;
    attribute("class", value.c_str());
}

Document Node::document() const
{
    return Document::view(_node != nullptr ? _node->doc : nullptr);
}

void Node::append(Node& child) const
{
    xmlNode* node = child.node();
    if (node == nullptr || _node == nullptr) return;
    if (node->parent != nullptr) throw std::runtime_error("node is attached already");
    xmlNode* attached = XML::addChild(_node, node);
    // A merged text node was freed by libxml2: the handle moves to the node
    // that took its text.
    if (attached != nullptr) child._node = attached;
}

Node::operator Element() const
{
    return Element(*this);
}

Node::operator Text() const
{
    return Text(*this);
}

Node::operator Comment() const
{
    return Comment(*this);
}

Node::operator MSComment() const
{
    return MSComment(*this);
}

} // namespace Quillmere::Html::Dom
