/*
 * Matches a node against the wanted element name and runs the callback on it.
 */
#include "mail/linkprocessor.h"

#include <strings.h>

namespace Quillmere::Mail {

bool LinkProcessor::operator()(Html::Dom::Node& node) const
{
    xmlNode const* raw = node.node();
    // Libxml2 names text nodes too, so the type is checked first.
    if (raw == nullptr || raw->type != XML_ELEMENT_NODE || raw->name == nullptr) return true;
    if (strcasecmp(reinterpret_cast<char const*>(raw->name), _name) != 0) return true;
    _callback(node);
    return false;
}

} // namespace Quillmere::Mail
