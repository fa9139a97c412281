// The HTML DOM operations of Message: building the DOM of the HTML part,
// pointing image sources at embedded items, the node, link and image
// visitors, and CSS inlining.

#include "css/stylesheet.h"
#include "filter/memory.h"
#include "html/attribute.h"
#include "html/nesting.h"
#include "mail/commentprocessor.h"
#include "mail/embedded.h"
#include "mail/embeddedmap.h"
#include "mail/linkprocessor.h"
#include "mail/message.h"
#include "mime/contenttype.h"
#include "toolbox/budget.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace Quillmere::Mail {

namespace {

// The problem of the DOM's parse that failed with the current exception.
std::string domFailure()
{
    try {
        throw;
    } catch (Html::Nesting::Refused const& refused) {
        return std::string("HTML: ") + refused.what();
    } catch (Toolbox::Budget::Exceeded const& exceeded) {
        return exceeded.what();
    } catch (std::exception const& error) {
        return error.what();
    } catch (...) {
        return "HTML: the DOM could not be made";
    }
}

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

std::string Message::domCharset() const
{
    if (_domUtf8) return "utf-8";
    Mime::Value const& value = _htmlPart->header().get("content-type");
    std::optional<Mime::ContentType> const type = Mime::ContentType::parse(value.data(), value.size(), true);
    if (!type) return "iso-8859-1";
    return type->params().get("charset");
}

bool Message::createDom()
{
    if (_dom) return true;
    if (_htmlPart == nullptr) return false;
    return createDom(domCharset().c_str());
}

bool Message::domMayName(char const* html, size_t size, std::vector<char const*> const& names) const
{
    std::string const charset = domCharset();
    if (strcasecmp(charset.c_str(), "utf-8") != 0 && strcasecmp(charset.c_str(), "utf8") != 0) return true;
    return Html::Dom::Document::mayHoldValue(html, size, names);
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
        // The HTML is scanned before it is read; what the scan refuses is
        // never parsed.
        _dom = std::make_unique<Html::Dom::Document>(memory.data(), memory.size(), encoding, true,
                                                     Html::Nesting::allParsers);
        _domProblem.clear();
        return true;
    } catch (...) {
        _domProblem = domFailure();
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
    _domProblem.clear();
    if (_embedded.empty()) return *this;
    try {
        if (!XML::available()) return *this;
        EmbeddedMap map;
        for (Mime::Object const* part : _embedded) {
            // An item that does not read back (it cannot be one of ours,
            // but a caller may have edited its header) is no target.
            std::optional<Embedded> const item = Embedded::parse(part);
            if (item) map.set(item->filename(), item->id().cid());
        }
        for (auto const& [name, cid] : _aliases) map.set(name, cid);
        // The DOM is this text read as UTF-8, made now when a source may
        // name an item, else when first needed: most HTML names its
        // pictures by "cid:" already, and a parse is a large part of a
        // message build.
        _dom.reset();
        _domUtf8 = true;
        std::vector<char const*> const names = map.names();
        if (!domMayName(html, size, names)) {
            _unnamed.insert(names.begin(), names.end());
            return *this;
        }
        _dom = std::make_unique<Html::Dom::Document>(html, size, "utf-8", true, Html::Nesting::allParsers);
        _domProblem.clear();
        _dom->traverse([this, &map](Html::Dom::Node& node) {
            if (node.node()->type != XML_ELEMENT_NODE) return true;
            Html::Dom::Attribute source = node.attribute("src");
            if (source.value() == nullptr) return true;
            std::string const* cid = map.find(source.value());
            // Only a source that changes makes the DOM differ from the
            // text, which is otherwise kept as it was given.
            if (cid == nullptr || *cid == source.value()) return true;
            source = cid->c_str();
            _domCurrent = false;
            return true;
        });
    } catch (...) {
        // What was done stays; the HTML part still holds the text as set.
        if (!_dom) _domProblem = domFailure();
    }
    return *this;
}

} // namespace Quillmere::Mail
