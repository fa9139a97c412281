/*
 * Adapts a libxml2 tree to the DocumentWrapper interface. A walk hands out short-lived node
 * wrappers, and edits made through them show in html(), edited() and clone(), which all start from
 * the same tree.
 */
#include "responsive/domdocumentwrapper.h"

#include "html/sourcepatch.h"
#include "responsive/domnodewrapper.h"
#include "xml/functions.h"

#include <optional>
#include <utility>

namespace Quillmere::Responsive::HyperText {

void DomDocumentWrapper::traverse(std::function<bool(NodeWrapper&)> const& callback)
{
    xmlDoc* const document = _document.doc();
    if (document == nullptr) return;
    auto wrapped = [&callback](Html::Dom::Node& node) {
        DomNodeWrapper wrapper(&node);
        return callback(wrapper);
    };
    for (xmlNode* child = document->children; child != nullptr;) {
        Html::Dom::Node node(child);
        // A false answer skips the node's children, but the loop still goes on to its next
        // sibling.
        if (wrapped(node)) node.traverse(wrapped);
        // Read after the callback and the walk, as Html::Dom::Node does.
        child = child->next;
    }
}

std::string DomDocumentWrapper::html() const
{
    return _document.content();
}

std::string DomDocumentWrapper::edited(std::string const& source) const
{
    std::optional<std::string> patched;
    try {
        patched = Html::Dom::SourcePatch::apply(source, _document);
    } catch (...) {
        // The text could not be parsed again: the tree is written.
    }
    // Both a throw and an empty result of apply() end here with the tree's own text.
    return patched ? std::move(*patched) : _document.content();
}

std::unique_ptr<DocumentWrapper> DomDocumentWrapper::clone() const
{
    xmlDoc* const document = _document.doc();
    // The 1 makes the copy recursive; without a tree the clone holds none either.
    xmlDoc* const copy = document != nullptr ? XML::copyDoc(document, 1) : nullptr;
    return std::make_unique<DomDocumentWrapper>(Html::Dom::Document::adopt(copy, _document.verdict()));
}

} // namespace Quillmere::Responsive::HyperText
