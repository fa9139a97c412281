/*
 * Answers the NodeWrapper calls from a MyHTML node and can rebuild that node's subtree as libxml2
 * nodes. Reads and writes go to the node itself or through a MyHTML::Attribute handle, and the
 * overloads that set or remove an attribute all end in the const one. A wrapper of nothing gives
 * null, empty text or false and ignores edits.
 */
#include "responsive/myhtmlnodewrapper.h"

#include "html/attribute.h"
#include "html/document.h"
#include "html/node.h"
#include "xml/functions.h"

#include <cstring>
#include <utility>
#include <vector>

namespace Quillmere::Responsive::HyperText {

namespace {

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

} // namespace

bool MyHtmlNodeWrapper::valid() const
{
    return _node != nullptr && _node->valid();
}

void MyHtmlNodeWrapper::copyTo(Html::Dom::Node& target) const
{
    if (!valid() || target.node() == nullptr) return;
    xmlDoc* const document = target.document().doc();
    // Without recursion: trees of raw HTML may nest as deep as their author
    // likes. Each node is attached to its parent when made, so that a
    // failure half-way leaves nothing unowned; children come in order.
    std::vector<std::pair<MyHTML::Node, xmlNode*>> pending{{*_node, target.node()}};
    std::vector<MyHTML::Node> children;
    // Each entry pairs a source node with the libxml2 element that its copy goes under.
    while (!pending.empty()) {
        auto const [node, parent] = pending.back();
        pending.pop_back();
        if (node.isComment()) {
            XML::addChild(parent, XML::newDocComment(document, x(node.text())));
            continue;
        }
        if (node.isText()) {
            XML::addChild(parent, XML::newDocText(document, x(node.text())));
            continue;
        }
        xmlNode* const element = XML::newDocNode(document, nullptr, x(node.name()), nullptr);
        // Skipping here drops the whole subtree, since children are queued only further down.
        if (element == nullptr) continue;
        XML::addChild(parent, element);
        node.attributes([element](char const* name, char const* value) {
            if (std::strcmp(name, "_comment") == 0) return;
            Html::Dom::Attribute handle(element, name);
            handle = value;
        });
        children.clear();
        for (MyHTML::Node child = node.firstChild(); child.valid(); child = child.next()) children.push_back(child);
        // Pushed last to first because the stack pops from its back: children a, b, c go on as c,
        // b, a, so a and its subtree are built before b.
        for (size_t i = children.size(); i > 0; --i) pending.emplace_back(children[i - 1], element);
    }
}

char const* MyHtmlNodeWrapper::name() const
{
    return valid() ? _node->name() : nullptr;
}

std::string MyHtmlNodeWrapper::content() const
{
    if (!valid()) return {};
    char const* const text = _node->text();
    return text != nullptr ? std::string(text) : std::string();
}

void MyHtmlNodeWrapper::content(std::string const& text) const
{
    if (_node != nullptr) _node->setNodeValue(text.c_str());
}

char const* MyHtmlNodeWrapper::attribute(char const* name) const
{
    if (!valid()) return nullptr;
    // A list never moves its elements as it grows, so handles behind values returned earlier stay
    // in place.
    return _attributes.emplace_back(*_node, name).value();
}

void MyHtmlNodeWrapper::attribute(char const* name, char const* value)
{
    // The cast selects the const overload; without it the call would resolve to this method and
    // recurse endlessly.
    static_cast<MyHtmlNodeWrapper const*>(this)->attribute(name, value);
}

void MyHtmlNodeWrapper::attribute(char const* name, std::string const& value)
{
    // c_str() is never null, so an empty string sets an empty value and cannot remove the
    // attribute.
    static_cast<MyHtmlNodeWrapper const*>(this)->attribute(name, value.c_str());
}

void MyHtmlNodeWrapper::attribute(char const* name, char const* value) const
{
    if (!valid()) return;
    MyHTML::Attribute handle(*_node, name);
    handle = value;
}

void MyHtmlNodeWrapper::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    if (valid()) _node->attributes(callback);
}

void MyHtmlNodeWrapper::removeAttribute(char const* name)
{
    attribute(name, static_cast<char const*>(nullptr));
}

bool MyHtmlNodeWrapper::isComment() const
{
    return valid() && _node->isComment();
}

} // namespace Quillmere::Responsive::HyperText
