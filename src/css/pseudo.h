#pragma once

#include "css/block.h"
#include "css/pseudoimpl.h"

#include <memory>

// One pseudo-class of a compound selector (the part after ":").
//
// As a Block it takes the name after ":": an identifier makes one of the six
// structural kinds (compared without regard to case) or a PseudoIdentifier,
// a FUNCTION token makes a PseudoFunction, which then takes its argument.
// Any other token is refused; the pseudo-class is then left without
// implementation and selects nothing (so "a::before" holds one empty
// pseudo-class and the PseudoIdentifier "before").
//
// Node is the handle type of the HTML tree. Thread safety as Block. Owns its
// implementation. Not copyable.

namespace Quillmere::CSS {

template <typename Node>
class Pseudo : public Block {
public:
    Pseudo() = default;

    Block* process(int token, char const* text, size_t length) override;

    // The implementation's text; empty without one.
    std::string toString() const override;

    // The implementation, null until a name was read.
    PseudoImpl<Node> const* implementation() const { return _implementation.get(); }

private:
    std::unique_ptr<PseudoImpl<Node>> _implementation;
};

extern template class Pseudo<Html::Dom::Node>;

} // namespace Quillmere::CSS
