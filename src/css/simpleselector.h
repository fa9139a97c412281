#pragma once

#include "css/attribute.h"
#include "css/block.h"
#include "css/identifier.h"
#include "css/lowercase.h"
#include "css/pseudo.h"
#include "html/node.h"

#include <cstdint>
#include <list>
#include <string>

// One compound selector: an element name, classes, ids, attribute conditions
// and pseudo-classes that one node must all satisfy ("td.wrapper#x[align]").
//
// As a Block it takes an identifier or "*" (the element name; lower case),
// HASH tokens (ids; decoded, lower case), "." with the following identifier
// (a class; decoded, lower case), "[" up to "]" (an attribute condition) and
// ":" with the following name (a pseudo-class). White space is consumed only
// while the compound is still empty; every other token is refused.
//
// A compound selects a node when: its element name (unless empty or "*")
// equals the node's name without regard to case, and the node is an element;
// every class is one of the white-space separated words of the node's
// "class" attribute, without regard to case; every id equals the node's "id"
// attribute without regard to case; every attribute condition and every
// pseudo-class selects it. A compound that holds nothing selects every node,
// the document node included.
//
// Node is the handle type of the HTML tree. Thread safety as Block. Owns its
// parts. Neither copyable nor movable (the selector chain points at it).

namespace Quillmere::CSS {

template <typename Node>
class SimpleSelector : public Block {
public:
    SimpleSelector() = default;
    SimpleSelector(SimpleSelector const&) = delete;
    SimpleSelector& operator=(SimpleSelector const&) = delete;

    Block* process(int token, char const* text, size_t length) override;

    // The element name, then "." and each class, "#" and each id, "[", each
    // condition and "]", ":" and each pseudo-class.
    std::string toString() const override;

    // Whether this compound selects `node` (NextSelector: with the compounds
    // to its left).
    virtual bool match(Node const& node) const;

    // The compound to the left and the combinator between them; none for the
    // first compound of a selector.
    virtual SimpleSelector const* left() const { return nullptr; }
    virtual char combinator() const { return 0; }

    // True when the compound holds nothing at all.
    bool empty() const;

    // This compound's part of a selector's specificity: 65536 per id, 256 per
    // class, attribute condition and pseudo-class with an implementation, 1
    // for an element name other than "*".
    uint32_t specificity() const;

    // True when a pseudo-class makes the compound select nothing, whatever
    // the node.
    bool impossible() const;

    // The compound test alone, on a libxml2 node.
    bool matchesSelf(xmlNode* node) const;

    // The whole chain ending at this compound, on a libxml2 node.
    bool matchesChain(xmlNode* node) const;

    Lowercase const& name() const { return _name; }
    std::list<Identifier> const& classes() const { return _classes; }
    std::list<std::string> const& ids() const { return _ids; }
    std::list<Attribute<Node>> const& attributes() const { return _attributes; }
    std::list<Pseudo<Node>> const& pseudos() const { return _pseudos; }

protected:
    // toString() of the compound alone.
    std::string compoundText() const;

private:
    // Keeps _named in step with _name.
    void named();

    Lowercase _name;
    bool _named = false; // the name demands an element name (not empty, not "*")
    std::list<Identifier> _classes;
    std::list<std::string> _ids;
    std::list<Attribute<Node>> _attributes;
    std::list<Pseudo<Node>> _pseudos;
    Block* _current = nullptr;
};

extern template class SimpleSelector<Html::Dom::Node>;

} // namespace Quillmere::CSS
