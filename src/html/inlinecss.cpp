#include "html/inlinecss.h"

#include "html/attribute.h"
#include "html/internal.h"

#include <algorithm>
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
        _properties.emplace_back(trim(text.substr(nameStart, colon - nameStart)),
                                 trim(text.substr(valueStart, valueEnd - valueStart)));
        if (semicolon == std::string::npos) break;
        at = semicolon + 1;
    }
    // Sorted once, not kept sorted while read (a long style would cost the
    // square of its declarations); of a name declared twice the last counts.
    std::stable_sort(_properties.begin(), _properties.end(),
                     [](Property const& a, Property const& b) { return a.first < b.first; });
    auto kept = _properties.begin();
    for (auto run = _properties.begin(); run != _properties.end();) {
        auto next = run + 1;
        while (next != _properties.end() && next->first == run->first) ++next;
        if (kept != next - 1) *kept = std::move(*(next - 1));
        ++kept;
        run = next;
    }
    _properties.erase(kept, _properties.end());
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

std::vector<InlineCss::Property>::iterator InlineCss::place(std::string const& name)
{
    return std::lower_bound(_properties.begin(), _properties.end(), name,
                            [](Property const& property, std::string const& key) { return property.first < key; });
}

void InlineCss::set(std::string const& property, std::string const& value)
{
    auto const found = place(property);
    bool const there = found != _properties.end() && found->first == property;
    if (!value.empty()) {
        if (there) {
            found->second = value;
        } else {
            // Most elements get a handful of properties: one allocation.
            auto const at = found - _properties.begin();
            if (_properties.capacity() == 0) _properties.reserve(8);
            _properties.emplace(_properties.begin() + at, property, value);
        }
        _changed = true;
        return;
    }
    if (!there) return;
    _properties.erase(found);
    _changed = true;
}

std::map<std::string, std::string> InlineCss::properties() const
{
    return std::map<std::string, std::string>(_properties.begin(), _properties.end());
}

std::string InlineCss::text() const
{
    // Measured first, so that the text is allocated once.
    size_t size = 0;
    for (auto const& [name, value] : _properties) {
        if (!value.empty()) size += name.size() + value.size() + 2;
    }
    std::string result;
    result.reserve(size);
    for (auto const& [name, value] : _properties) {
        if (value.empty()) continue;
        result.append(name).append(1, ':').append(value).append(1, ';');
    }
    return result;
}

} // namespace Quillmere::Html::Dom
