/*
 * Gathers the rules that reach one node into a cascade, then flushes that cascade into the node's
 * style, at the latest on destruction.
 */
#include "css/element.h"

#include <string>

namespace Quillmere::CSS {

template <typename Node>
Element<Node>::~Element()
{
    try {
        write();
    } catch (...) {
        // Nothing is written: the element keeps its own style.
    }
}

template <typename Node>
void Element<Node>::add(Rule<Node> const& rule)
{
    uint32_t weight = 0;
    for (auto const& selector : rule.selectors().list()) {
        // Specificity is tested first, so a selector that cannot raise the weight costs no match.
        if (selector.specificity() > weight && selector.matches(_node.node())) weight = selector.specificity();
    }
    add(rule, weight);
}

template <typename Node>
void Element<Node>::add(Rule<Node> const& rule, uint32_t weight)
{
    if (weight == 0) return;
    _cascade.apply(rule.declarations(), weight);
}

template <typename Node>
void Element<Node>::write()
{
    if (_cascade.empty()) return;
    std::string buffer;
    _cascade.write(_node.node(), buffer);
    // Emptied so that the destructor finds nothing to write again.
    _cascade.clear();
}

template class Element<Html::Dom::Node>;

} // namespace Quillmere::CSS
