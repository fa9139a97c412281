/*
 * Turns variable nodes into Generator calls, passing either the node itself or its children.
 * Variable supplies the shared conversions, and pointer() is where names, members and literals
 * differ. Filter overrides all of these but toPointer(), which still reaches its modifiers through
 * the virtual pointer().
 */
#include "karvolin/variable.h"

#include <stdexcept>

#include "karvolin/generator.h"
#include "karvolin/literal.h"
#include "karvolin/modifierexpression.h"

namespace Karvolin::Internal {

void Variable::toInteger(Generator* generator) const
{
    generator->integerVariable(this);
}

void Variable::toDouble(Generator* generator) const
{
    generator->doubleVariable(this);
}

void Variable::toBoolean(Generator* generator) const
{
    generator->booleanVariable(this);
}

void Variable::toString(Generator* generator) const
{
    generator->stringVariable(this);
}

void Variable::toPointer(Generator* generator) const
{
    pointer(generator);
}

void Variable::output(Generator* generator) const
{
    generator->output(this);
}

void LiteralVariable::pointer(Generator* generator) const
{
    generator->varPointer(*_name);
}

void LiteralArrayAccess::pointer(Generator* generator) const
{
    generator->varPointer(_variable.get(), static_cast<std::string const&>(*_name));
}

// The base is built before _index takes ownership, so index.get() still gives the node whose depth
// counts; the base does not own it.
VariableArrayAccess::VariableArrayAccess(std::unique_ptr<Variable> variable, std::unique_ptr<Expression> index) noexcept
    : ArrayAccess(std::move(variable), index.get()), _index(std::move(index))
{
}

VariableArrayAccess::~VariableArrayAccess() = default;

void VariableArrayAccess::pointer(Generator* generator) const
{
    generator->varPointer(_variable.get(), _index.get());
}

AnonymousVariable::AnonymousVariable(std::unique_ptr<Literal> literal) noexcept
    : Variable(above(literal.get())), _literal(std::move(literal))
{
}

// Defined here because the header only declares Literal, and unique_ptr needs the complete type to
// delete it.
AnonymousVariable::~AnonymousVariable() = default;

void AnonymousVariable::pointer(Generator* generator) const
{
    generator->pointerString(_literal.get());
}

// above() reads the variable's depth before the move empties the pointer; the modifiers add
// nothing to the depth passed here.
Filter::Filter(std::unique_ptr<Variable> variable, std::unique_ptr<Modifiers> modifiers) noexcept
    : Variable(above(variable.get())), _variable(std::move(variable)), _modifiers(std::move(modifiers))
{
}

Filter::~Filter() = default;

void Filter::toInteger(Generator*) const
{
    throw std::runtime_error("Non-default integer implementation called");
}

void Filter::toDouble(Generator* generator) const
{
    generator->modifiersDouble(_modifiers.get(), _variable.get());
}

void Filter::toBoolean(Generator* generator) const
{
    generator->modifiersBoolean(_modifiers.get(), _variable.get());
}

void Filter::toString(Generator* generator) const
{
    generator->modifiersString(_modifiers.get(), _variable.get());
}

// Looks the same as Variable::output(), but here `this` is a Filter const*, which selects the
// generator's Filter overload; without this override the Variable one would be called.
void Filter::output(Generator* generator) const
{
    generator->output(this);
}

void Filter::pointer(Generator* generator) const
{
    generator->modifiers(_modifiers.get(), _variable.get());
}

} // namespace Karvolin::Internal
