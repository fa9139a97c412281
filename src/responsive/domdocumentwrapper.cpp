#include "responsive/domdocumentwrapper.h"

#include "responsive/domnodewrapper.h"
#include "xml/functions.h"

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
        if (wrapped(node)) node.traverse(wrapped);
        // Read after the callback and the walk, as Html::Dom::Node does.
        child = child->next;
    }
}

std::string DomDocumentWrapper::html() const
{
    return _document.content();
}

std::unique_ptr<DocumentWrapper> DomDocumentWrapper::clone() const
{
    xmlDoc* const document = _document.doc();
    xmlDoc* const copy = document != nullptr ? XML::copyDoc(document, 1) : nullptr;
    return std::make_unique<DomDocumentWrapper>(Html::Dom::Document::adopt(copy));
}

} // namespace Quillmere::Responsive::HyperText
