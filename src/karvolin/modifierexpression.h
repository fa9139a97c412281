#pragma once

#include <memory>
#include <vector>

#include "karvolin/token.h"

// The modifier chain of a filter ($a|truncate:20:"..."|upper) in a template's
// syntax tree: the chain (Modifiers), one modifier with its name and
// parameters (ModifierExpression), and the parameters (Parameters).
//
// Back ends read these lists (Generator::modifiers and
// Generator::parameters). Every list owns its entries; a tree is only read
// after parsing, so several threads may read one at a time. Not copyable,
// not movable.

namespace Karvolin::Internal {

class Literal;

// The literal parameters of one modifier, in the order written.
class Parameters {
public:
    Parameters();
    virtual ~Parameters();
    Parameters(Parameters const&) = delete;
    Parameters& operator=(Parameters const&) = delete;

    // Adds a parameter at the end and takes it over. When adding throws
    // (out of memory), the literal stays the caller's.
    // REQUIRES: literal is not null.
    void append(Literal* literal);

    std::vector<std::unique_ptr<Literal>> const& parameters() const { return _parameters; }
    size_t size() const { return _parameters.size(); }

private:
    std::vector<std::unique_ptr<Literal>> _parameters;
};

// One modifier of a chain: its name and its parameters, if any.
class ModifierExpression {
public:
    // REQUIRES: name is not null; parameters may be null (no parameters).
    ModifierExpression(std::unique_ptr<Token> name, std::unique_ptr<Parameters> parameters) noexcept;
    virtual ~ModifierExpression();
    ModifierExpression(ModifierExpression const&) = delete;
    ModifierExpression& operator=(ModifierExpression const&) = delete;

    Token const& name() const { return *_name; }
    // Null when the modifier was written without parameters.
    Parameters const* parameters() const { return _parameters.get(); }

private:
    std::unique_ptr<Token> _name;
    std::unique_ptr<Parameters> _parameters;
};

// The modifiers of a chain, in the order written (the first is applied
// first); never empty once parsed.
class Modifiers {
public:
    Modifiers();
    virtual ~Modifiers();
    Modifiers(Modifiers const&) = delete;
    Modifiers& operator=(Modifiers const&) = delete;

    // Adds a modifier at the end and takes it over. When adding throws
    // (out of memory), the modifier stays the caller's.
    // REQUIRES: modifier is not null.
    void append(ModifierExpression* modifier);

    std::vector<std::unique_ptr<ModifierExpression>> const& modifiers() const { return _modifiers; }
    size_t size() const { return _modifiers.size(); }

    // Whether a modifier of the chain has this name (the back ends leave
    // the output of a chain with "raw" unescaped).
    bool contains(std::string const& name) const;

private:
    std::vector<std::unique_ptr<ModifierExpression>> _modifiers;
};

} // namespace Karvolin::Internal
