#pragma once

#include "css/block.h"
#include "css/identifier.h"
#include "html/node.h"

#include <string>

// An attribute condition of a compound selector: "[name]", "[name=value]",
// "[name~=value]" or "[name|=value]".
//
// As a Block it takes the tokens after "[" up to and including "]": an
// operator token sets the operator (a later one replaces an earlier one); a
// string (decoded) or an identifier (escapes decoded, case kept) after the
// operator becomes the value; identifiers before it form the name (lower
// case). Other tokens are ignored. Once closed it refuses every token.
//
// A condition selects an element that has the attribute with a non-empty
// value and, by operator: none, always; "=", the same value byte for byte;
// "~=", one of the value's white-space separated words equals it; "|=", the
// value equals it or begins with it followed by "-".
//
// Node is the handle type of the HTML tree (Html::Dom::Node). Thread safety
// as Block. Not copyable.

namespace Quillmere::CSS {

template <typename Node>
class Attribute : public Block {
public:
    // The operator of a condition: 0 (none), 61 ("="), 1003 ("~=") or 1004
    // ("|=").
    class Operator : public Block {
    public:
        // Takes "=", "~=" and "|="; refuses the rest.
        Block* process(int token, char const* text, size_t length) override;
        // "=", "~=", "|=", or empty for none.
        std::string toString() const override;
        int value() const { return _value; }

    private:
        int _value = 0;
    };

    // The value of a condition.
    class Value : public Block {
    public:
        // Takes a string (decoded) or an identifier (escapes decoded, case
        // kept); refuses the rest.
        Block* process(int token, char const* text, size_t length) override;
        // The value between double quotes; the quote and the backslash are
        // escaped, control characters and non-ASCII characters written as
        // hexadecimal escapes.
        std::string toString() const override;
        std::string const& value() const { return _value; }

    private:
        std::string _value;
    };

    Attribute() = default;

    Block* process(int token, char const* text, size_t length) override;

    // The name, the operator's text and the value's text (also without an
    // operator: "[alt]" is written as alt and two double quotes).
    std::string toString() const override;

    // Whether the condition selects `node`.
    bool match(Node const& node) const { return matches(node.node()); }

    // The same test on the libxml2 node.
    bool matches(xmlNode* node) const;

    Identifier const& name() const { return _name; }
    Operator const& op() const { return _operator; }
    Value const& value() const { return _value; }

    // True once "]" was read.
    bool closed() const { return _closed; }

private:
    Identifier _name;
    Operator _operator;
    Value _value;
    bool _closed = false;
};

extern template class Attribute<Html::Dom::Node>;

} // namespace Quillmere::CSS
