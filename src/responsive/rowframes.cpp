/*
 * Puts the markup around a row into a document, either by building it or by copying a kept
 * subtree. The constructor and destructor maintain a per-thread chain whose innermost object
 * current() finds. append() takes a shape through stages: noted when first met, built into a
 * detached holder when met again, and copied for that row and later ones.
 */
#include "responsive/rowframes.h"

#include "html/document.h"

#include <new>
#include <stdexcept>

namespace Quillmere::Responsive {

namespace {

// The current RowFrames of this thread, innermost first.
thread_local RowFrames* currentFrames = nullptr;

} // namespace

RowFrames::RowFrames(xmlDoc* document) : _document(document), _previous(currentFrames)
{
    currentFrames = this;
}

RowFrames::~RowFrames()
{
    currentFrames = _previous;
}

RowFrames* RowFrames::current(xmlDoc const* document)
{
    // Only the innermost object is looked at, so an outer one for the same document stays hidden
    // while one for another document is current.
    return currentFrames != nullptr && currentFrames->_document == document ? currentFrames : nullptr;
}

xmlNode* RowFrames::append(Html::Dom::Element& parent, std::string_view shape, Build const& build)
{
    auto const found = _frames.find(shape);
    if (found == _frames.end()) {
        if (_frames.size() < capacity) _frames.try_emplace(std::string(shape));
        return build(parent);
    }
    Frame& frame = found->second;
    if (!frame.holder) {
        Html::Dom::Element holder(parent.document(), "table");
        xmlNode* const fill = build(holder);
        std::vector<size_t> path;
        xmlNode* node = fill;
        // Climbs from the node to fill up to the holder, putting each position in front: the
        // second cell of the first row of the first table gives 0, 0, 1.
        for (; node != nullptr && node != holder.node(); node = node->parent) {
            size_t position = 0;
            for (xmlNode* before = node->prev; before != nullptr; before = before->prev) ++position;
            path.insert(path.begin(), position);
        }
        if (node == nullptr || path.empty()) throw std::logic_error("a row's frame names no node of its own");
        // The holder is set last because its presence marks the frame as ready; after an earlier
        // throw the next row of this shape tries again.
        frame.path = std::move(path);
        frame.holder.emplace(std::move(holder));
    }

    // The top of the way down is an element (it holds the node to fill or
    // is it), which libxml2 attaches as it is: no text merges into it.
    xmlNode* top = nullptr;
    size_t position = 0;
    for (xmlNode* child = frame.holder->node()->children; child != nullptr; child = child->next, ++position) {
        xmlNode* const copy = XML::copyNode(child, 1);
        if (copy == nullptr) throw std::bad_alloc();
        xmlNode* const attached = XML::addChild(parent.node(), copy);
        if (attached == nullptr) {
            XML::freeNode(copy);
            throw std::bad_alloc();
        }
        if (position == frame.path.front()) top = attached;
    }
    xmlNode* node = top;
    // Level 0 has already chosen top, so 0, 0, 1 continues to its first child and then to that
    // node's second.
    for (size_t level = 1; level < frame.path.size() && node != nullptr; ++level) {
        node = node->children;
        for (size_t i = 0; i < frame.path[level] && node != nullptr; ++i) node = node->next;
    }
    if (node == nullptr) throw std::logic_error("a copied row frame lacks the node to fill");
    return node;
}

} // namespace Quillmere::Responsive
