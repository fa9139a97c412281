#pragma once

#include "css/block.h"
#include "css/declarations.h"
#include "css/selectors.h"

// One style rule: a selector list and a declaration block.
//
// As a Block it passes tokens to its selector list until "{", then to its
// declarations until "}", which completes the rule; tokens neither part
// takes are dropped. A complete rule refuses every token.
//
// Node is the handle type of the HTML tree. Thread safety as Block. Owns its
// parts. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Node>
class Rule : public Block {
public:
    Rule() = default;

    Block* process(int token, char const* text, size_t length) override;

    // The selector list, "{", the declarations, "}" and a line feed.
    std::string toString() const override;

    Selectors<Node> const& selectors() const { return _selectors; }
    Declarations const& declarations() const { return _declarations; }

    // True once "}" ended the rule.
    bool complete() const { return _part == Part::None; }

private:
    enum class Part { Selectors, Declarations, None };

    Selectors<Node> _selectors;
    Declarations _declarations;
    Part _part = Part::Selectors;
};

extern template class Rule<Html::Dom::Node>;

} // namespace Quillmere::CSS
