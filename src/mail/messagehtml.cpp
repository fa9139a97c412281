// The HTML DOM operations of Message: building the DOM of the HTML part,
// pointing image sources at embedded items, the node, link and image
// visitors, and CSS inlining.

#include "css/stylesheet.h"
#include "filter/memory.h"
#include "html/attribute.h"
#include "mail/commentprocessor.h"
#include "mail/embedded.h"
#include "mail/embeddedmap.h"
#include "mail/linkprocessor.h"
#include "mail/message.h"
#include "mime/contenttype.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace Quillmere::Mail {

namespace {

// The text content of `node`, empty when it has none.
std::string contentOf(xmlNode const* node)
{
    xmlChar* content = XML::getContent(node);
    if (content == nullptr) return std::string();
    std::string text(reinterpret_cast<char const*>(content));
    XML::free(content);
    return text;
}

} // namespace

bool Message::createDom()
{
    if (_dom) return true;
    if (_htmlPart == nullptr) return false;
    std::string charset;
    try {
        Mime::Value const& value = _htmlPart->header().get("content-type");
        Mime::ContentType type(value.data(), value.size(), true);
        charset = type.params().get("charset");
    } catch (...) {
        charset = "iso-8859-1";
    }
    return createDom(charset.c_str());
}

bool Message::createDom(char const* charset)
{
    if (_dom) return true;
    if (_htmlPart == nullptr) return false;
    try {
        if (!XML::available()) return false;
        Filter::Memory memory;
        _htmlPart->body().decode(&memory);
        // An empty name lets the parser find the encoding itself.
        char const* encoding = charset != nullptr && *charset != '\0' ? charset : nullptr;
        _dom = std::make_unique<Html::Dom::Document>(memory.data(), memory.size(), encoding, true);
        return true;
    } catch (...) {
        return false;
    }
}

bool Message::nodes(std::function<bool(Html::Dom::Node&)> const& callback)
{
    if (!createDom()) return false;
    _domCurrent = false;
    _dom->traverse(callback);
    return true;
}

bool Message::hyperlinks(std::function<void(Html::Dom::Node&)> const& callback)
{
    if (!createDom()) return false;
    _domCurrent = false;
    LinkProcessor links(callback);
    _dom->traverse(std::cref(links));
    CommentProcessor comments(&links);
    _dom->traverse(std::cref(comments));
    return true;
}

bool Message::images(std::function<void(Html::Dom::Node&)> const& callback)
{
    if (!createDom()) return false;
    _domCurrent = false;
    ImageProcessor images(callback);
    _dom->traverse(std::cref(images));
    return true;
}

bool Message::inlinize()
{
    if (!createDom()) return false;
    CSS::Stylesheet<Html::Dom::Document, Html::Dom::Node> stylesheet;
    _dom->traverse([&stylesheet](Html::Dom::Node& node) {
        xmlNode const* raw = node.node();
        if (raw->type == XML_ELEMENT_NODE && raw->name != nullptr &&
            std::strcmp(reinterpret_cast<char const*>(raw->name), "style") == 0) {
            stylesheet.append(contentOf(raw));
        }
        return true;
    });
    _domCurrent = false;
    _state = Modified;
    stylesheet.inlinize(*_dom);
    return true;
}

Message& Message::reembed(char const* html, size_t size)
{
    if (_embedded.empty()) return *this;
    try {
        if (!XML::available()) return *this;
        _dom = std::make_unique<Html::Dom::Document>(html, size, "utf-8", true);
        EmbeddedMap map;
        for (Mime::Object const* part : _embedded) {
            // An item that does not read back (it cannot be one of ours,
            // but a caller may have edited its header) is no target.
            try {
                Embedded item(part);
                map.set(item.filename(), item.id().cid());
            } catch (std::exception const&) {
            }
        }
        for (auto const& [name, cid] : _aliases) map.set(name, cid);
        _dom->traverse([this, &map](Html::Dom::Node& node) {
            if (node.node()->type != XML_ELEMENT_NODE) return true;
            Html::Dom::Attribute source = node.attribute("src");
            if (source.value() == nullptr) return true;
            if (std::string const* cid = map.find(source.value())) source = cid->c_str();
            _domCurrent = false;
            return true;
        });
    } catch (...) {
        // What was done stays; the HTML part still holds the text as set.
    }
    return *this;
}

} // namespace Quillmere::Mail
