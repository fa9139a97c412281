/*
 * Builds and searches the modifier chain of a filter: append() puts raw pointers into owning
 * vectors, so destroying a list destroys its entries.
 */
#include "karvolin/modifierexpression.h"

#include "karvolin/literal.h"

namespace Karvolin::Internal {

Parameters::Parameters() = default;

// Defined here because the header only declares Literal, and unique_ptr needs the complete type to
// delete it.
Parameters::~Parameters() = default;

void Parameters::append(Literal* literal)
{
    // emplace_back adopts the pointer only once the room for it exists.
    _parameters.emplace_back(literal);
}

ModifierExpression::ModifierExpression(std::unique_ptr<Token> name, std::unique_ptr<Parameters> parameters) noexcept
    : _name(std::move(name)), _parameters(std::move(parameters))
{
}

ModifierExpression::~ModifierExpression() = default;

Modifiers::Modifiers() = default;

Modifiers::~Modifiers() = default;

void Modifiers::append(ModifierExpression* modifier)
{
    _modifiers.emplace_back(modifier);
}

bool Modifiers::contains(std::string const& name) const
{
    for (auto const& modifier : _modifiers) {
        if (modifier->name() == name) return true;
    }
    return false;
}

} // namespace Karvolin::Internal
