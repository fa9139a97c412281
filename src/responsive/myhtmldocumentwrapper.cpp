/*
 * Adapts a parsed MyHTML document to the wrapper interface: traversal lends out nodes one at a
 * time, while reading and cloning both take the container's current source text.
 */
#include "responsive/myhtmldocumentwrapper.h"

#include "responsive/myhtmlnodewrapper.h"

#include <optional>
#include <utility>

namespace Quillmere::Responsive::HyperText {

MyHtmlDocumentWrapper::MyHtmlDocumentWrapper(std::string text) : _container(std::move(text))
{
}

MyHtmlDocumentWrapper::MyHtmlDocumentWrapper(std::string text, Html::Nesting::Verdict const& verdict)
    : _container(std::move(text), verdict)
{
}

void MyHtmlDocumentWrapper::traverse(std::function<bool(NodeWrapper&)> const& callback)
{
    _container.traverse([&callback](MyHTML::Node& node) {
        // Lives only for this one call, so the callback must not keep a reference to it.
        MyHtmlNodeWrapper wrapper(&node);
        return callback(wrapper);
    });
}

std::string MyHtmlDocumentWrapper::html() const
{
    return _container.source();
}

std::unique_ptr<DocumentWrapper> MyHtmlDocumentWrapper::clone() const
{
    std::string text = _container.source();
    // Asked before the text is moved into the clone; an empty answer selects the constructor
    // without a verdict.
    std::optional<Html::Nesting::Verdict> const verdict = _container.sourceVerdict(text);
    if (verdict) return std::make_unique<MyHtmlDocumentWrapper>(std::move(text), *verdict);
    return std::make_unique<MyHtmlDocumentWrapper>(std::move(text));
}

} // namespace Quillmere::Responsive::HyperText
