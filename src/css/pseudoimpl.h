#pragma once

#include "html/node.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The kinds of pseudo-class a compound selector can hold.
//
// Six kinds test the position of a node among its siblings (all sibling
// nodes count, whatever their kind; names are compared without regard to
// case): first-child, last-child, only-child, first-of-type, last-of-type,
// only-of-type. Every other pseudo-class is kept by name (PseudoIdentifier)
// or by name and argument (PseudoFunction) and selects nothing, since its
// state (hover, visited, ...) does not exist in a message.
//
// Node is the handle type of the HTML tree (Html::Dom::Node). Thread safety:
// parsing on one thread; match() and toString() are const. Not copyable.

namespace Quillmere::CSS {

template <typename Node>
class PseudoImpl {
public:
    PseudoImpl() = default;
    PseudoImpl(PseudoImpl const&) = delete;
    PseudoImpl& operator=(PseudoImpl const&) = delete;
    virtual ~PseudoImpl() = default;

    // Offers a token that follows the name; true when it was consumed.
    virtual bool process(int, char const*, size_t) { return false; }

    // Whether the pseudo-class selects `node`.
    virtual bool match(Node const&) const { return false; }

    // What the pseudo-class adds to a selector's specificity.
    virtual uint32_t specificity() const { return 256; }

    // The pseudo-class as written after ":".
    virtual std::string toString() const = 0;
};

// ":first-child": no sibling before the node.
template <typename Node>
class FirstChild : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "first-child"; }
};

// ":last-child": no sibling after the node.
template <typename Node>
class LastChild : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "last-child"; }
};

// ":only-child": no sibling on either side.
template <typename Node>
class OnlyChild : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "only-child"; }
};

// ":first-of-type": no sibling before the node has its name.
template <typename Node>
class FirstOfType : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "first-of-type"; }
};

// ":last-of-type": no sibling after the node has its name.
template <typename Node>
class LastOfType : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "last-of-type"; }
};

// ":only-of-type": no sibling on either side has its name.
template <typename Node>
class OnlyOfType : public PseudoImpl<Node> {
public:
    bool match(Node const& node) const override;
    std::string toString() const override { return "only-of-type"; }
};

// Any other pseudo-class name, kept as written; selects nothing.
template <typename Node>
class PseudoIdentifier : public PseudoImpl<Node> {
public:
    PseudoIdentifier(char const* text, size_t length) : _name(text, length) {}
    std::string toString() const override { return _name; }
    std::string const& name() const { return _name; }

private:
    std::string _name;
};

// A functional pseudo-class ("nth-child(2n+1)"): the name and the text of
// the argument, which takes every token up to the first ")". Selects
// nothing.
template <typename Node>
class PseudoFunction : public PseudoImpl<Node> {
public:
    // `text` is the FUNCTION token, "(" included.
    PseudoFunction(char const* text, size_t length);
    bool process(int token, char const* text, size_t length) override;
    std::string toString() const override { return _name + "(" + _argument + ")"; }
    std::string const& name() const { return _name; }
    std::string const& argument() const { return _argument; }
    bool closed() const { return _closed; }

private:
    std::string _name;
    std::string _argument;
    bool _closed = false;
};

extern template class PseudoImpl<Html::Dom::Node>;
extern template class FirstChild<Html::Dom::Node>;
extern template class LastChild<Html::Dom::Node>;
extern template class OnlyChild<Html::Dom::Node>;
extern template class FirstOfType<Html::Dom::Node>;
extern template class LastOfType<Html::Dom::Node>;
extern template class OnlyOfType<Html::Dom::Node>;
extern template class PseudoIdentifier<Html::Dom::Node>;
extern template class PseudoFunction<Html::Dom::Node>;

} // namespace Quillmere::CSS
