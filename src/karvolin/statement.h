#pragma once

#include <memory>
#include <vector>

#include "karvolin/token.h"

// The statement nodes of a template's syntax tree.
//
// A statement knows the one generator operation that stands for it and calls
// it from generate(); a back end compiles a template by calling generate()
// on the root Statements. Every node owns its children (a null child is
// stated where it may occur). A tree is only read after parsing, so several
// threads may walk one tree at a time. Not copyable, not movable.

namespace Karvolin::Internal {

class Generator;
class Expression;
class Variable;

class Statement {
public:
    Statement() = default;
    virtual ~Statement() = default;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;

    // Calls the generator operation that stands for this statement.
    virtual void generate(Generator* generator) const = 0;
};

// A list of statements, in the order written; never empty once parsed.
class Statements : public Statement {
public:
    Statements() = default;

    // Adds a statement at the end and takes it over. When adding throws
    // (out of memory), the statement stays the caller's.
    // REQUIRES: statement is not null.
    void append(Statement* statement);

    // Makes room for `count` statements in all, so that appending that many
    // cannot fail.
    void reserve(size_t count) { _statements.reserve(count); }

    // Generates each statement in order.
    void generate(Generator* generator) const override;

    std::vector<std::unique_ptr<Statement>> const& statements() const { return _statements; }
    size_t size() const { return _statements.size(); }

private:
    std::vector<std::unique_ptr<Statement>> _statements;
};

// Literal output text: Generator::raw.
class RawStatement : public Statement {
public:
    // REQUIRES: text is not null.
    explicit RawStatement(std::unique_ptr<Token> text) noexcept : _text(std::move(text)) {}

    void generate(Generator* generator) const override;

    Token const& text() const { return *_text; }

private:
    std::unique_ptr<Token> _text;
};

// An expression whose value is written to the output: Expression::output.
class ExpressionStatement : public Statement {
public:
    // REQUIRES: expression is not null.
    explicit ExpressionStatement(std::unique_ptr<Expression> expression) noexcept;
    ~ExpressionStatement() override;

    void generate(Generator* generator) const override;

    Expression const* expression() const { return _expression.get(); }

private:
    std::unique_ptr<Expression> _expression;
};

// if with its true branch and an optional else branch (an elseif is an else
// branch that holds one IfStatement): Generator::condition.
class IfStatement : public Statement {
public:
    // REQUIRES: expression and statements are not null.
    IfStatement(std::unique_ptr<Expression> expression, std::unique_ptr<Statements> statements,
                std::unique_ptr<Statements> elseStatements) noexcept;
    ~IfStatement() override;

    void generate(Generator* generator) const override;

    Expression const* expression() const { return _expression.get(); }
    Statements const* statements() const { return _statements.get(); }
    // Null when there is no else branch.
    Statements const* elseStatements() const { return _elseStatements.get(); }

private:
    std::unique_ptr<Expression> _expression;
    std::unique_ptr<Statements> _statements;
    std::unique_ptr<Statements> _elseStatements;
};

// A loop over a variable's members, binding the key (optional) and the value
// names on each pass, with optional foreachelse statements for a source
// without members: Generator::foreach.
class ForEachStatement : public Statement {
public:
    // REQUIRES: source, value and statements are not null.
    ForEachStatement(std::unique_ptr<Variable> source, std::unique_ptr<Token> key, std::unique_ptr<Token> value,
                     std::unique_ptr<Statements> statements, std::unique_ptr<Statements> elseStatements) noexcept;
    ~ForEachStatement() override;

    // Passes the empty string as the key name when there is none.
    void generate(Generator* generator) const override;

    Variable const* source() const { return _source.get(); }
    // Null when the loop binds no key.
    Token const* key() const { return _key.get(); }
    Token const& value() const { return *_value; }
    Statements const* statements() const { return _statements.get(); }
    // Null when there are no foreachelse statements.
    Statements const* elseStatements() const { return _elseStatements.get(); }

private:
    std::unique_ptr<Variable> _source;
    std::unique_ptr<Token> _key;
    std::unique_ptr<Token> _value;
    std::unique_ptr<Statements> _statements;
    std::unique_ptr<Statements> _elseStatements;
};

// Binds a template variable to an expression's value: Generator::assign.
class AssignStatement : public Statement {
public:
    // REQUIRES: name and expression are not null.
    AssignStatement(std::unique_ptr<Token> name, std::unique_ptr<Expression> expression) noexcept;
    ~AssignStatement() override;

    void generate(Generator* generator) const override;

    Token const& name() const { return *_name; }
    Expression const* expression() const { return _expression.get(); }

private:
    std::unique_ptr<Token> _name;
    std::unique_ptr<Expression> _expression;
};

} // namespace Karvolin::Internal
