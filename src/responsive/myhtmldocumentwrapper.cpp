#include "responsive/myhtmldocumentwrapper.h"

#include "responsive/myhtmlnodewrapper.h"

#include <utility>

namespace Quillmere::Responsive::HyperText {

MyHtmlDocumentWrapper::MyHtmlDocumentWrapper(std::string text) : _container(std::move(text))
{
}

void MyHtmlDocumentWrapper::traverse(std::function<bool(NodeWrapper&)> const& callback)
{
    _container.traverse([&callback](MyHTML::Node& node) {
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
    return std::make_unique<MyHtmlDocumentWrapper>(_container.source());
}

} // namespace Quillmere::Responsive::HyperText
