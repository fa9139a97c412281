/*
 * Writes a later compound with its combinator in front and hands matching to the chain walk of the
 * base class.
 */
#include "css/nextselector.h"

namespace Quillmere::CSS {

template <typename Node>
std::string NextSelector<Node>::toString() const
{
    std::string out;
    out += _combinator == 0 ? ' ' : _combinator;
    out += this->compoundText();
    return out;
}

template <typename Node>
bool NextSelector<Node>::match(Node const& node) const
{
    return this->matchesChain(node.node());
}

template class NextSelector<Html::Dom::Node>;

} // namespace Quillmere::CSS
