#include "css/selector.h"

#include "css/escapes.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

template <typename Node>
Block* Selector<Node>::process(int token, char const* text, size_t length)
{
    if (_current != nullptr && _current->process(token, text, length) != nullptr) return this;
    _current = nullptr;
    switch (token) {
    case '*':
    case '.':
    case ':':
    case '[':
    case Token::IDENT:
    case Token::HASH:
        _current = &_next.emplace_back(&last(), '\0');
        _current->process(token, text, length);
        return this;
    case '+':
    case '>':
        _current = &_next.emplace_back(&last(), static_cast<char>(token));
        return this;
    case Token::S:
        return this;
    case '~':
        // The general sibling combinator: reading it as a descendant would
        // select the wrong elements.
        _unsupported = true;
        break;
    default:
        break;
    }
    _specificity = computeSpecificity();
    return nullptr;
}

template <typename Node>
uint32_t Selector<Node>::computeSpecificity() const
{
    uint32_t result = _first.specificity();
    for (auto const& compound : _next) result += compound.specificity();
    return result;
}

template <typename Node>
std::string Selector<Node>::toString() const
{
    std::string out = _first.toString();
    for (auto const& compound : _next) {
        std::string text = compound.toString();
        // The blank of a descendant right after a hex escape would be read as
        // the end of the escape; a second blank is the combinator.
        if (!text.empty() && text.front() == ' ' && Internal::endsWithHexEscape(out)) out += ' ';
        out += text;
    }
    return out;
}

template class Selector<Html::Dom::Node>;

} // namespace Quillmere::CSS
