#pragma once

#include "css/block.h"
#include "css/declaration.h"

#include <map>
#include <memory>
#include <string>

// The declarations of one block (a rule's body or a "style" attribute), by
// property name.
//
// As a Block it takes the tokens of a declaration list: an identifier starts
// the declaration of that property (names are kept in lower case), the
// tokens after it go to that declaration, and "}" ends the list (refused, so
// that the enclosing rule sees it). Every other token between declarations
// is ignored.
//
// A property declared twice keeps the later declaration, except that a
// declaration marked "!important" is never replaced by a later one without
// the mark. Each declaration kept carries its position in the order written
// (Declaration::position), so that a shorthand and its longhands can be
// weighed in that order.
//
// Thread safety as Block. Not copyable: it points into its own map while
// parsing.

namespace Quillmere::CSS {

class Declarations : public Block {
public:
    // The declarations, ordered by byte comparison of the names.
    using Map = std::map<std::string, Declaration>;

    // An empty list.
    Declarations() = default;

    // Parses `text`, a declaration list such as a "style" attribute value
    // (nothing is scanned when it is empty). Throws as Block::append.
    explicit Declarations(std::string const& text);

    Block* process(int token, char const* text, size_t length) override;

    // For every declaration in name order: the name, ":", the declaration's
    // text and ";".
    std::string toString() const override;

    // The declarations by name.
    Map const& map() const { return _map; }

private:
    // Moves the pending declaration into the map once it carries the mark.
    void promote();

    Map _map;
    Declaration* _current = nullptr;
    // A declaration of a property whose earlier declaration is important:
    // held aside, and put in the map only if it becomes important itself.
    std::unique_ptr<Declaration> _pending;
    std::string _pendingName;
    uint32_t _written = 0; // declarations begun so far
};

} // namespace Quillmere::CSS
