/*
 * Looks up an attribute by walking the element's property list and gives a view of its value,
 * copying only when that value is not a single text node.
 */
#include "css/nodes.h"

#include "xml/library.h"

#include <cstring>

namespace Quillmere::CSS::Internal {

bool attribute(xmlNode const* node, char const* name, std::string& scratch, std::string_view& value)
{
    if (!isElement(node)) return false;
    for (xmlAttr const* record = node->properties; record != nullptr; record = record->next) {
        // Most names differ in their first byte: tested before the call.
        if (record->name == nullptr || record->name[0] != static_cast<unsigned char>(name[0])
            || std::strcmp(reinterpret_cast<char const*>(record->name), name) != 0) {
            continue;
        }
        xmlNode const* child = record->children;
        if (child == nullptr) {
            // An attribute without content is still present: the value is empty and the answer
            // true.
            value = {};
        } else if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
            // Views the tree's own bytes; scratch is left untouched.
            value = child->content != nullptr ? std::string_view(reinterpret_cast<char const*>(child->content))
                                              : std::string_view();
        } else {
            // A value kept in pieces (entity references): libxml2 joins it.
            xmlChar* joined = XML::getProp(node, reinterpret_cast<xmlChar const*>(name));
            scratch.assign(joined != nullptr ? reinterpret_cast<char const*>(joined) : "");
            // The joined string is the caller's to free; scratch holds the copy that value views.
            XML::free(joined);
            value = scratch;
        }
        return true;
    }
    return false;
}

} // namespace Quillmere::CSS::Internal
