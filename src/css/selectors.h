#pragma once

#include "css/block.h"
#include "css/selector.h"

#include <list>

// The comma-separated selectors of a rule.
//
// Made with one empty selector, which is current. As a Block it passes
// tokens to the current selector; when that refuses, "," starts a new
// selector, "{" ends the list (refused, so that the rule sees it), and every
// other token is dropped (the selector stays current). A selector marked
// unsupported is removed when "," or "{" completes it.
//
// Node is the handle type of the HTML tree. Thread safety as Block. Owns its
// selectors. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Node>
class Selectors : public Block {
public:
    Selectors() : _current(&_list.emplace_back()) {}

    Block* process(int token, char const* text, size_t length) override;

    // The selectors' texts joined by ",".
    std::string toString() const override;

    // The selectors in the order of the text.
    std::list<Selector<Node>> const& list() const { return _list; }

private:
    // Removes the current selector when it is unsupported.
    void complete();

    std::list<Selector<Node>> _list;
    Selector<Node>* _current;
};

extern template class Selectors<Html::Dom::Node>;

} // namespace Quillmere::CSS
