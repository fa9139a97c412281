#include "rss/xmlnode.h"

#include "rss/xmlattribute.h"

#include <memory>
#include <vector>

namespace Quillmere::XML {

namespace {

struct BufferFree {
    void operator()(xmlBuffer* buffer) const { XML::bufferFree(buffer); }
};

struct NodeFree {
    void operator()(xmlNode* node) const { XML::freeNode(node); }
};

// The text node as libxml2 writes it.
std::string dump(xmlDoc* document, xmlNode* node)
{
    std::unique_ptr<xmlBuffer, BufferFree> const buffer(XML::bufferCreate());
    if (buffer == nullptr) return {};
    XML::nodeDump(buffer.get(), document, node, 2, 0);
    if (buffer->content == nullptr) return {};
    return std::string(reinterpret_cast<char const*>(buffer->content), buffer->use);
}

} // namespace

std::string Node::operator[](char const* name) const
{
    Attribute const attribute(_node, name);
    return attribute.value() != nullptr ? std::string(attribute.value()) : std::string();
}

std::string Node::textContent() const
{
    if (_node == nullptr || _node->children == nullptr) return {};
    std::vector<std::string> pieces;
    // Document order without recursion: down through elements, then along
    // and back up through the parents.
    xmlNode* at = _node->children;
    while (at != nullptr && at != _node) {
        if (at->type == XML_TEXT_NODE) {
            pieces.push_back(dump(_node->doc, at));
        } else if (at->type == XML_CDATA_SECTION_NODE) {
            // Written as the same text would be outside the section, so that
            // both read the same once references are decoded.
            std::unique_ptr<xmlNode, NodeFree> const text(XML::newDocText(_node->doc, at->content));
            if (text != nullptr) pieces.push_back(dump(_node->doc, text.get()));
        } else if (at->type == XML_ENTITY_REF_NODE && at->name != nullptr) {
            // As written, never expanded: expanding is unbounded, and
            // leaving it out would lose text without a trace.
            pieces.push_back("&" + std::string(reinterpret_cast<char const*>(at->name)) + ";");
        }
        if (at->type == XML_ELEMENT_NODE && at->children != nullptr) {
            at = at->children;
            continue;
        }
        while (at != nullptr && at != _node && at->next == nullptr) at = at->parent;
        if (at != nullptr && at != _node) at = at->next;
    }
    size_t size = 0;
    for (auto const& piece : pieces) size += piece.size();
    std::string result;
    result.reserve(size);
    for (auto const& piece : pieces) result += piece;
    return result;
}

} // namespace Quillmere::XML
