/*
 * Turns syntax tree nodes into calls on a Generator or, for written expressions, on the expression
 * itself. A Statements list calls its entries in order; the if and loop nodes pass their nested
 * lists on as pointers without walking them. Ownership stays with the nodes, so a generator only
 * borrows what it is given.
 */
#include "karvolin/statement.h"

#include "karvolin/expression.h"
#include "karvolin/generator.h"
#include "karvolin/variable.h"

namespace Karvolin::Internal {

void Statements::append(Statement* statement)
{
    // emplace_back adopts the pointer only once the room for it exists.
    _statements.emplace_back(statement);
}

void Statements::generate(Generator* generator) const
{
    for (auto const& statement : _statements) statement->generate(generator);
}

void RawStatement::generate(Generator* generator) const
{
    generator->raw(*_text);
}

ExpressionStatement::ExpressionStatement(std::unique_ptr<Expression> expression) noexcept
    : _expression(std::move(expression))
{
}

// Defined here, where Expression is a complete type, because the header only forward-declares it
// and unique_ptr needs the full type to delete it.
ExpressionStatement::~ExpressionStatement() = default;

void ExpressionStatement::generate(Generator* generator) const
{
    _expression->output(generator);
}

IfStatement::IfStatement(std::unique_ptr<Expression> expression, std::unique_ptr<Statements> statements,
                         std::unique_ptr<Statements> elseStatements) noexcept
    : _expression(std::move(expression)), _statements(std::move(statements)), _elseStatements(std::move(elseStatements))
{
}

IfStatement::~IfStatement() = default;

void IfStatement::generate(Generator* generator) const
{
    // The else pointer is null when the template has no else branch, and the generator must accept
    // that.
    generator->condition(_expression.get(), _statements.get(), _elseStatements.get());
}

ForEachStatement::ForEachStatement(std::unique_ptr<Variable> source, std::unique_ptr<Token> key,
                                   std::unique_ptr<Token> value, std::unique_ptr<Statements> statements,
                                   std::unique_ptr<Statements> elseStatements) noexcept
    : _source(std::move(source)), _key(std::move(key)), _value(std::move(value)), _statements(std::move(statements)),
      _elseStatements(std::move(elseStatements))
{
}

ForEachStatement::~ForEachStatement() = default;

void ForEachStatement::generate(Generator* generator) const
{
    // The key is tested because it may be null, while the value is dereferenced unchecked, as the
    // constructor requires one.
    generator->foreach(_source.get(), _key ? static_cast<std::string const&>(*_key) : emptyText(), *_value,
                       _statements.get(), _elseStatements.get());
}

AssignStatement::AssignStatement(std::unique_ptr<Token> name, std::unique_ptr<Expression> expression) noexcept
    : _name(std::move(name)), _expression(std::move(expression))
{
}

AssignStatement::~AssignStatement() = default;

void AssignStatement::generate(Generator* generator) const
{
    generator->assign(*_name, _expression.get());
}

} // namespace Karvolin::Internal
