#pragma once

#include <memory>

#include "karvolin/expression.h"
#include "karvolin/token.h"

// The variable nodes of a template's syntax tree: everything that stands for
// a template value that a run looks up or computes (a variable, a member, an
// indexed member, a literal taken as a value, a modifier chain).
//
// A variable converts itself through the generator's variable operations
// (integerVariable, stringVariable, ...) and yields its value through
// pointer(). Nodes own their children; see expression.h for threads and
// copying.

namespace Karvolin::Internal {

class Literal;
class Modifiers;

class Variable : public Expression {
public:
    using Expression::Expression;

    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
    void toString(Generator* generator) const override;
    // Calls pointer().
    void toPointer(Generator* generator) const override;
    // Generator::output(Variable const*).
    void output(Generator* generator) const override;

    // Asks the generator for the value this variable stands for.
    virtual void pointer(Generator* generator) const = 0;
};

// A variable by name ($name): Generator::varPointer(name).
class LiteralVariable : public Variable {
public:
    // REQUIRES: name is not null.
    explicit LiteralVariable(std::unique_ptr<Token> name) noexcept : _name(std::move(name)) {}

    ExpressionType type() const override { return ExpressionType::Value; }
    void pointer(Generator* generator) const override;

    Token const& name() const { return *_name; }

private:
    std::unique_ptr<Token> _name;
};

// A member of a variable's value.
class ArrayAccess : public Variable {
public:
    ExpressionType type() const override { return ExpressionType::Value; }

    // The variable whose member this is.
    Variable const* variable() const { return _variable.get(); }

protected:
    // `key` is the other child that counts for depth(), if any.
    explicit ArrayAccess(std::unique_ptr<Variable> variable, Expression const* key = nullptr) noexcept
        : Variable(above(variable.get(), key)), _variable(std::move(variable))
    {
    }

    std::unique_ptr<Variable> _variable;
};

// A member by name ($a.b): Generator::varPointer(variable, name).
class LiteralArrayAccess : public ArrayAccess {
public:
    // REQUIRES: variable and name are not null.
    LiteralArrayAccess(std::unique_ptr<Variable> variable, std::unique_ptr<Token> name) noexcept
        : ArrayAccess(std::move(variable)), _name(std::move(name))
    {
    }

    void pointer(Generator* generator) const override;

    Token const& name() const { return *_name; }

private:
    std::unique_ptr<Token> _name;
};

// A member by computed key ($a[expr]): Generator::varPointer(variable, key).
class VariableArrayAccess : public ArrayAccess {
public:
    // REQUIRES: variable and index are not null.
    VariableArrayAccess(std::unique_ptr<Variable> variable, std::unique_ptr<Expression> index) noexcept;
    ~VariableArrayAccess() override;

    void pointer(Generator* generator) const override;

    Expression const* index() const { return _index.get(); }

private:
    std::unique_ptr<Expression> _index;
};

// A literal used where a variable is expected (a literal with modifiers):
// its value is the literal's text, whatever the literal's kind.
class AnonymousVariable : public Variable {
public:
    // REQUIRES: literal is not null.
    explicit AnonymousVariable(std::unique_ptr<Literal> literal) noexcept;
    ~AnonymousVariable() override;

    ExpressionType type() const override { return ExpressionType::String; }
    // Generator::pointerString(literal).
    void pointer(Generator* generator) const override;

    Literal const* literal() const { return _literal.get(); }

private:
    std::unique_ptr<Literal> _literal;
};

// A variable passed through a chain of modifiers ($a|upper|truncate:5).
class Filter : public Variable {
public:
    // REQUIRES: variable and modifiers are not null.
    Filter(std::unique_ptr<Variable> variable, std::unique_ptr<Modifiers> modifiers) noexcept;
    ~Filter() override;

    ExpressionType type() const override { return ExpressionType::Value; }
    // A modifier chain has no integer form: throws std::runtime_error.
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
    void toString(Generator* generator) const override;
    // Generator::output(Filter const*).
    void output(Generator* generator) const override;
    // Generator::modifiers(modifiers, variable).
    void pointer(Generator* generator) const override;

    Variable const* variable() const { return _variable.get(); }
    Modifiers const* modifiers() const { return _modifiers.get(); }

private:
    std::unique_ptr<Variable> _variable;
    std::unique_ptr<Modifiers> _modifiers;
};

} // namespace Karvolin::Internal
