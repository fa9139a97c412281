#pragma once

#include <string>

// The base of every expression node of a template's syntax tree.
//
// An expression is not evaluated here: it knows which generator operations
// stand for it in each form a back end may ask for (integer, double, boolean,
// string, template value) and calls them. A form the node does not have
// throws Karvolin::CompileError "Default internal to<Form> implementation
// called", so that an expression used where it cannot be converted fails the
// compilation. Nodes own their children; a tree is built once by the parser
// and only read afterwards, so several threads may walk one tree at a time.
// Not copyable, not movable: the nodes point at each other.

namespace Karvolin::Internal {

class Generator;

// What an expression yields at run time (the codes are fixed).
enum class ExpressionType : int {
    Integer = 0,
    String = 1,
    Boolean = 2,
    Double = 3,
    Value = 4,
};

class Expression {
public:
    virtual ~Expression() = default;
    Expression(Expression const&) = delete;
    Expression& operator=(Expression const&) = delete;

    // The run-time type of the expression's result.
    virtual ExpressionType type() const = 0;

    // Each asks the generator for the expression in one form.
    virtual void toInteger(Generator* generator) const;
    virtual void toDouble(Generator* generator) const;
    virtual void toBoolean(Generator* generator) const;
    virtual void toString(Generator* generator) const;
    virtual void toPointer(Generator* generator) const;

    // Asks the generator to write the expression to the output; by default
    // through Generator::write.
    virtual void output(Generator* generator) const;

    // The number of nodes on the longest path from this node down to a leaf
    // (1 for a leaf). The parser bounds it, because back ends and
    // destructors walk the tree recursively.
    int depth() const { return _depth; }

protected:
    // `depth` as depth() reports it; nodes with children pass above(...).
    explicit Expression(int depth = 1) noexcept : _depth(depth) {}

    // 1 + the larger depth of the given children (b may be null).
    static int above(Expression const* a, Expression const* b = nullptr) noexcept
    {
        int const deepest = b && b->_depth > a->_depth ? b->_depth : a->_depth;
        return deepest + 1;
    }

private:
    int _depth;
};

// An empty text that lives as long as the program: passed to generators
// where a node stands for the empty string.
std::string const& emptyText();

} // namespace Karvolin::Internal
