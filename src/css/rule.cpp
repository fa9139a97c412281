/*
 * Drives a rule through `_part`, which only moves forward, from Selectors to Declarations to None.
 */
#include "css/rule.h"

namespace Quillmere::CSS {

template <typename Node>
Block* Rule<Node>::process(int token, char const* text, size_t length)
{
    switch (_part) {
    case Part::None:
        return nullptr;
    case Part::Selectors:
        // The list sees "{" first, and only its refusal moves the rule on; a "{" that the list
        // consumes leaves the part unchanged.
        if (_selectors.process(token, text, length) == nullptr && token == '{') _part = Part::Declarations;
        return this;
    case Part::Declarations:
        if (_declarations.process(token, text, length) == nullptr && token == '}') _part = Part::None;
        return this;
    }
    return this;
}

template <typename Node>
std::string Rule<Node>::toString() const
{
    return _selectors.toString() + "{" + _declarations.toString() + "}\n";
}

template class Rule<Html::Dom::Node>;

} // namespace Quillmere::CSS
