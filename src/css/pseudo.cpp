/*
 * Turns the first usable token after ":" into an implementation object, then hands later tokens to
 * that object. The implementation is set once and not replaced, so its refusal becomes the refusal
 * of the whole block and the caller goes on with the same token elsewhere.
 */
#include "css/pseudo.h"

#include "css/nodes.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

template <typename Node>
Block* Pseudo<Node>::process(int token, char const* text, size_t length)
{
    // The structural kinds and PseudoIdentifier inherit a process() that returns false, so they
    // refuse the very next token. PseudoFunction keeps consuming up to and including its ")".
    if (_implementation) return _implementation->process(token, text, length) ? this : nullptr;
    if (token == Token::FUNCTION) {
        _implementation = std::make_unique<PseudoFunction<Node>>(text, length);
        return this;
    }
    if (token != Token::IDENT) return nullptr;
    std::string_view name(text, length);
    using Internal::equalNoCase;
    if (equalNoCase(name, "first-child")) {
        _implementation = std::make_unique<FirstChild<Node>>();
    } else if (equalNoCase(name, "last-child")) {
        _implementation = std::make_unique<LastChild<Node>>();
    } else if (equalNoCase(name, "only-child")) {
        _implementation = std::make_unique<OnlyChild<Node>>();
    } else if (equalNoCase(name, "first-of-type")) {
        _implementation = std::make_unique<FirstOfType<Node>>();
    } else if (equalNoCase(name, "last-of-type")) {
        _implementation = std::make_unique<LastOfType<Node>>();
    } else if (equalNoCase(name, "only-of-type")) {
        _implementation = std::make_unique<OnlyOfType<Node>>();
    } else {
        _implementation = std::make_unique<PseudoIdentifier<Node>>(text, length);
    }
    return this;
}

template <typename Node>
std::string Pseudo<Node>::toString() const
{
    return _implementation ? _implementation->toString() : std::string();
}

template class Pseudo<Html::Dom::Node>;

} // namespace Quillmere::CSS
