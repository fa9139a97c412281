#include "css/nodes.h"

#include "xml/library.h"

#include <cstring>

namespace Quillmere::CSS::Internal {

bool attribute(xmlNode const* node, char const* name, std::string& scratch, std::string_view& value)
{
    if (!isElement(node)) return false;
    for (xmlAttr const* record = node->properties; record != nullptr; record = record->next) {
        if (record->name == nullptr || std::strcmp(reinterpret_cast<char const*>(record->name), name) != 0) continue;
        xmlNode const* child = record->children;
        if (child == nullptr) {
            value = {};
        } else if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
            value = child->content != nullptr ? std::string_view(reinterpret_cast<char const*>(child->content))
                                              : std::string_view();
        } else {
            // A value kept in pieces (entity references): libxml2 joins it.
            xmlChar* joined = XML::getProp(node, reinterpret_cast<xmlChar const*>(name));
            scratch.assign(joined != nullptr ? reinterpret_cast<char const*>(joined) : "");
            XML::free(joined);
            value = scratch;
        }
        return true;
    }
    return false;
}

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalNoCase(char const* a, std::string_view b)
{
    size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == '\0' || lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return a[i] == '\0';
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

} // namespace Quillmere::CSS::Internal
