#include "html/inlinecss.h"

#include "html/attribute.h"
#include "html/internal.h"

#include <cctype>

namespace Quillmere::Html::Dom {

namespace {

std::string trim(std::string const& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

} // namespace

InlineCss::InlineCss(xmlNode* node) : _node(node)
{
    if (node == nullptr) return;
    Attribute style(node, "style");
    if (style.value() == nullptr) return;
    std::string const text = style.value();
    // Only ":" ends a name and only ";" a value; separators at the start of
    // either are skipped, and a name without a value is dropped.
    size_t at = 0;
    for (;;) {
        size_t nameStart = text.find_first_not_of(':', at);
        if (nameStart == std::string::npos) break;
        size_t colon = text.find(':', nameStart);
        if (colon == std::string::npos) break;
        size_t valueStart = text.find_first_not_of(';', colon + 1);
        if (valueStart == std::string::npos) break;
        size_t semicolon = text.find(';', valueStart);
        size_t valueEnd = semicolon == std::string::npos ? text.size() : semicolon;
        std::string name = trim(text.substr(nameStart, colon - nameStart));
        _properties[name] = trim(text.substr(valueStart, valueEnd - valueStart));
        if (semicolon == std::string::npos) break;
        at = semicolon + 1;
    }
}

InlineCss::~InlineCss()
{
    if (!_changed || _node == nullptr) return;
    try {
        std::string const style = text();
        if (!style.empty()) {
            XML::setProp(_node, Internal::x("style"), Internal::x(style.c_str()), style.size());
            return;
        }
        // Nothing is left: the attribute goes rather than keep declarations
        // that were removed.
        xmlAttr* attribute = XML::hasProp(_node, Internal::x("style"));
        if (attribute != nullptr && attribute->type == XML_ATTRIBUTE_NODE) XML::removeProp(attribute);
    } catch (...) {
        // A destructor must not throw: the attribute keeps its old text.
    }
}

void InlineCss::set(std::string const& property, std::string const& value)
{
    if (!value.empty()) {
        _properties[property] = value;
        _changed = true;
        return;
    }
    auto found = _properties.find(property);
    if (found == _properties.end()) return;
    _properties.erase(found);
    _changed = true;
}

std::string InlineCss::text() const
{
    std::string result;
    for (auto const& [name, value] : _properties) {
        if (value.empty()) continue;
        result.append(name).append(":").append(value).append(";");
    }
    return result;
}

} // namespace Quillmere::Html::Dom
