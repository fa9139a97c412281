#pragma once

#include <cstdint>
#include <string>

// The code generator that a syntax tree is compiled through.
//
// A back end walks a parsed template by calling generate() on the root
// statements; every node then calls back the one operation below that stands
// for it, and expression operations ask their operand nodes to convert
// themselves (toInteger, toString, ...), which calls back into the generator
// again. Expression operations leave their result on the generator's own
// value stack; statement operations leave nothing.
//
// Every node pointer and string reference passed in points into the syntax
// tree (or into storage that lives as long as the program), so a back end may
// keep pointers to the bytes for as long as the tree lives. The generator
// never owns a node. A generator is used by one thread at a time.

namespace Karvolin::Internal {

class Statements;
class Expression;
class Variable;
class Filter;
class Modifiers;
class Parameters;

class Generator {
public:
    virtual ~Generator() = default;

    // Statements.
    // Literal output text.
    virtual void raw(std::string const& text) = 0;
    // Output of a variable's value through the output escaper.
    virtual void output(Variable const* variable) = 0;
    // Output of a modified value; unescaped when a modifier is named "raw".
    virtual void output(Filter const* filter) = 0;
    // Output of an expression that is not a variable, by its type.
    virtual void write(Expression const* expression) = 0;
    // if / elseif / else; elseStatements may be null.
    virtual void condition(Expression const* expression, Statements const* statements,
                           Statements const* elseStatements) = 0;

    // Variable references: a member by name, a member by key, a variable.
    virtual void varPointer(Variable const* parent, std::string const& name) = 0;
    virtual void varPointer(Variable const* parent, Expression const* key) = 0;
    virtual void varPointer(std::string const& name) = 0;

    // Constants.
    virtual void stringValue(std::string const& value) = 0;
    virtual void integerValue(std::int64_t value) = 0;
    virtual void doubleValue(double value) = 0;

    // A variable's value converted to a string, integer, boolean or double;
    // variable() is the string form too.
    virtual void stringVariable(Variable const* variable) = 0;
    virtual void integerVariable(Variable const* variable) = 0;
    virtual void booleanVariable(Variable const* variable) = 0;
    virtual void doubleVariable(Variable const* variable) = 0;
    virtual void variable(Variable const* variable) = 0;

    // A typed expression turned into a template value.
    virtual void pointerString(Expression const* expression) = 0;
    virtual void pointerInteger(Expression const* expression) = 0;
    virtual void pointerDouble(Expression const* expression) = 0;
    virtual void pointerBoolean(Expression const* expression) = 0;

    // Logical not of a boolean expression.
    virtual void negateBoolean(Expression const* expression) = 0;

    // Arithmetic in integer, double or value form.
    virtual void integerPlus(Expression const* left, Expression const* right) = 0;
    virtual void doublePlus(Expression const* left, Expression const* right) = 0;
    virtual void pointerPlus(Expression const* left, Expression const* right) = 0;
    virtual void integerMinus(Expression const* left, Expression const* right) = 0;
    virtual void doubleMinus(Expression const* left, Expression const* right) = 0;
    virtual void pointerMinus(Expression const* left, Expression const* right) = 0;
    virtual void integerMultiply(Expression const* left, Expression const* right) = 0;
    virtual void doubleMultiply(Expression const* left, Expression const* right) = 0;
    virtual void pointerMultiply(Expression const* left, Expression const* right) = 0;
    virtual void integerDivide(Expression const* left, Expression const* right) = 0;
    virtual void doubleDivide(Expression const* left, Expression const* right) = 0;
    virtual void pointerDivide(Expression const* left, Expression const* right) = 0;
    virtual void integerModulo(Expression const* left, Expression const* right) = 0;
    virtual void pointerModulo(Expression const* left, Expression const* right) = 0;

    // Comparisons and the regular-expression match; each yields a boolean.
    virtual void equals(Expression const* left, Expression const* right) = 0;
    virtual void notEquals(Expression const* left, Expression const* right) = 0;
    virtual void greater(Expression const* left, Expression const* right) = 0;
    virtual void greaterEquals(Expression const* left, Expression const* right) = 0;
    virtual void lesser(Expression const* left, Expression const* right) = 0;
    virtual void lesserEquals(Expression const* left, Expression const* right) = 0;
    virtual void regex(Expression const* subject, Expression const* pattern) = 0;

    // Boolean and / or; both operands are always evaluated.
    virtual void booleanAnd(Expression const* left, Expression const* right) = 0;
    virtual void booleanOr(Expression const* left, Expression const* right) = 0;

    // A modifier chain applied to a variable, as a value, string, boolean
    // or double.
    virtual void modifiers(Modifiers const* modifiers, Variable const* variable) = 0;
    virtual void modifiersString(Modifiers const* modifiers, Variable const* variable) = 0;
    virtual void modifiersBoolean(Modifiers const* modifiers, Variable const* variable) = 0;
    virtual void modifiersDouble(Modifiers const* modifiers, Variable const* variable) = 0;

    // The parameter list of one modifier.
    virtual void parameters(Parameters const* parameters) = 0;

    // A loop; key and value are empty when absent, elseStatements may be null.
    virtual void foreach(Variable const* source, std::string const& key, std::string const& value,
                         Statements const* statements, Statements const* elseStatements) = 0;

    // Binds a template variable of the run to the expression's value.
    virtual void assign(std::string const& name, Expression const* expression) = 0;
};

} // namespace Karvolin::Internal
