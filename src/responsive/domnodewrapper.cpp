#include "responsive/domnodewrapper.h"

#include "html/node.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <memory>

namespace Quillmere::Responsive::HyperText {

namespace {

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// Releases a text that libxml2 handed out.
struct Release {
    void operator()(xmlChar* text) const { XML::free(text); }
};
using Owned = std::unique_ptr<xmlChar, Release>;

} // namespace

bool DomNodeWrapper::valid() const
{
    return _node != nullptr && _node->node() != nullptr;
}

void DomNodeWrapper::copyTo(Html::Dom::Node& target) const
{
    if (!valid() || target.node() == nullptr) return;
    // Made for the target's document: libxml2 would walk a copy of another
    // into it level by level, recursively.
    xmlNode* const copy = XML::docCopyNode(_node->node(), target.node()->doc, 1);
    if (copy == nullptr) return;
    // Attached to the target, the copy belongs to the target's tree.
    XML::addChild(target.node(), copy);
}

char const* DomNodeWrapper::name() const
{
    return valid() ? reinterpret_cast<char const*>(_node->node()->name) : nullptr;
}

std::string DomNodeWrapper::content() const
{
    if (!valid()) return {};
    Owned const text(XML::getContent(_node->node()));
    return text != nullptr ? std::string(reinterpret_cast<char const*>(text.get())) : std::string();
}

void DomNodeWrapper::content(std::string const& text) const
{
    if (valid()) XML::setContent(_node->node(), x(text.c_str()));
}

char const* DomNodeWrapper::attribute(char const* name) const
{
    if (!valid()) return nullptr;
    return _attributes.emplace_back(_node->node(), name).value();
}

void DomNodeWrapper::attribute(char const* name, char const* value)
{
    static_cast<DomNodeWrapper const*>(this)->attribute(name, value);
}

void DomNodeWrapper::attribute(char const* name, std::string const& value)
{
    static_cast<DomNodeWrapper const*>(this)->attribute(name, value.c_str());
}

void DomNodeWrapper::attribute(char const* name, char const* value) const
{
    if (!valid()) return;
    // libxml2 would keep an attribute set to null without a value; callers
    // that pass null (the image rewriting) mean to remove it.
    if (value == nullptr) {
        if (xmlAttr* record = XML::hasProp(_node->node(), x(name)); record != nullptr && record->type == XML_ATTRIBUTE_NODE)
            XML::removeProp(record);
        return;
    }
    Html::Dom::Attribute handle(_node->node(), name);
    handle = value;
}

void DomNodeWrapper::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    if (!valid() || _node->node()->type != XML_ELEMENT_NODE) return;
    for (xmlAttr* record = _node->node()->properties; record != nullptr;) {
        // Read before the callback, which may change the list.
        xmlAttr* const next = record->next;
        Owned const value(XML::getProp(_node->node(), record->name));
        callback(reinterpret_cast<char const*>(record->name), value != nullptr ? reinterpret_cast<char const*>(value.get()) : "");
        record = next;
    }
}

void DomNodeWrapper::removeAttribute(char const* name)
{
    attribute(name, static_cast<char const*>(nullptr));
}

bool DomNodeWrapper::isComment() const
{
    return valid() && _node->node()->type == XML_COMMENT_NODE;
}

} // namespace Quillmere::Responsive::HyperText
