#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "karvolin/boundedregex.h"
#include "karvolin/executor.h"
#include "karvolin/generator.h"
#include "karvolin/syntaxtree.h"
#include "karvolin/variantvalue.h"
#include "toolbox/memory.h"

// A template compiled to one native function in memory: the executor that
// Template keeps for every template text.
//
// The constructor parses the source and walks the syntax tree once as its
// code generator, building a function that takes the run's Handler. Only
// integer, double and boolean arithmetic, comparisons and branches are
// native; every lookup, conversion, piece of output and assignment is a
// call of a run-time callback (callbacks.h). A division by zero (also a
// remainder by zero, and the smallest integer divided by -1) and a regular
// expression that does not compile end the run: the function records the
// failure in the handler and returns at once. No exception ever crosses the
// compiled code.
//
// A Bytecode is immutable once built and owns its syntax tree (the code
// refers to its texts) and its native code. Any number of threads may run it
// at the same time, each run with its own handler. Not copyable.

namespace Karvolin {
class Source;
}

namespace Karvolin::Internal {

class Bytecode : public Generator, public Executor {
public:
    // Compiles the source. Throws Karvolin::CompileError for a text that
    // does not parse (with the line) or for a tree node without the needed
    // form (without a line), JitException when code generation fails,
    // Karvolin::RunTimeError "Internal stack is empty" on an internal fault,
    // and Budget::Exceeded where the request's budget (toolbox/budget.h)
    // ends: at its operations, or at its memory, which the compile looks at
    // every few hundred values and calls it emits and claims before the
    // code generator's finalize and the code it maps take theirs.
    explicit Bytecode(Source const& source);
    ~Bytecode() override;

    // Runs the compiled function once with the handler.
    void process(Handler& handler) override;

    // The C source of this template (CCode of the syntax tree).
    std::string compile() override;

    // The syntax tree's output encoding name.
    std::string encoding() override { return _tree.mode(); }

    // Whether the template refers to any variable.
    bool personalized() const override { return _tree.personalized(); }

    // The bytes of all literal text, in branches and loops included.
    size_t outputHint() const override { return _literalBytes; }

    // The native code, the source text (which the tree's tokens hold about
    // once) and an estimate for the nodes of the tree and the patterns.
    size_t footprint() const override;

private:
    // The generator operations, called by the syntax tree while the
    // constructor compiles; see generator.h.
    void raw(std::string const& text) override;
    void output(Variable const* variable) override;
    void output(Filter const* filter) override;
    void write(Expression const* expression) override;
    void condition(Expression const* expression, Statements const* statements,
                   Statements const* elseStatements) override;
    void varPointer(Variable const* parent, std::string const& name) override;
    void varPointer(Variable const* parent, Expression const* key) override;
    void varPointer(std::string const& name) override;
    void stringValue(std::string const& value) override;
    void integerValue(std::int64_t value) override;
    void doubleValue(double value) override;
    void stringVariable(Variable const* variable) override;
    void integerVariable(Variable const* variable) override;
    void booleanVariable(Variable const* variable) override;
    void doubleVariable(Variable const* variable) override;
    void variable(Variable const* variable) override;
    void pointerString(Expression const* expression) override;
    void pointerInteger(Expression const* expression) override;
    void pointerDouble(Expression const* expression) override;
    void pointerBoolean(Expression const* expression) override;
    void negateBoolean(Expression const* expression) override;
    void integerPlus(Expression const* left, Expression const* right) override;
    void doublePlus(Expression const* left, Expression const* right) override;
    void pointerPlus(Expression const* left, Expression const* right) override;
    void integerMinus(Expression const* left, Expression const* right) override;
    void doubleMinus(Expression const* left, Expression const* right) override;
    void pointerMinus(Expression const* left, Expression const* right) override;
    void integerMultiply(Expression const* left, Expression const* right) override;
    void doubleMultiply(Expression const* left, Expression const* right) override;
    void pointerMultiply(Expression const* left, Expression const* right) override;
    void integerDivide(Expression const* left, Expression const* right) override;
    void doubleDivide(Expression const* left, Expression const* right) override;
    void pointerDivide(Expression const* left, Expression const* right) override;
    void integerModulo(Expression const* left, Expression const* right) override;
    void pointerModulo(Expression const* left, Expression const* right) override;
    void equals(Expression const* left, Expression const* right) override;
    void notEquals(Expression const* left, Expression const* right) override;
    void greater(Expression const* left, Expression const* right) override;
    void greaterEquals(Expression const* left, Expression const* right) override;
    void lesser(Expression const* left, Expression const* right) override;
    void lesserEquals(Expression const* left, Expression const* right) override;
    void regex(Expression const* subject, Expression const* pattern) override;
    void booleanAnd(Expression const* left, Expression const* right) override;
    void booleanOr(Expression const* left, Expression const* right) override;
    void modifiers(Modifiers const* modifiers, Variable const* variable) override;
    void modifiersString(Modifiers const* modifiers, Variable const* variable) override;
    void modifiersBoolean(Modifiers const* modifiers, Variable const* variable) override;
    void modifiersDouble(Modifiers const* modifiers, Variable const* variable) override;
    void parameters(Parameters const* parameters) override;
    void foreach(Variable const* source, std::string const& key, std::string const& value,
                 Statements const* statements, Statements const* elseStatements) override;
    void assign(std::string const& name, Expression const* expression) override;

    // What exists only while the constructor compiles: the code holder, the
    // compiler, the value stack and the error labels.
    struct Build;

    SyntaxTree _tree;
    std::unique_ptr<Build> _build;
    // The parameter lists of the modifiers, made once here instead of in
    // every run (parameters are literals); a deque keeps their addresses,
    // which the compiled code holds.
    std::deque<std::vector<VariantValue>> _parameterLists;
    size_t _literalBytes = 0;
    // The literal patterns of =~, compiled once; the compiled code holds
    // their addresses.
    std::vector<std::unique_ptr<BoundedRegex const>> _patterns;
    // The compiled function; null until the build has ended.
    void (*_function)(void*) = nullptr;
    // The bytes of the source text and of the native code.
    size_t _sourceBytes = 0;
    size_t _codeBytes = 0;
    // What the native code's place in the runtime's mapped memory counts,
    // and to which account (the one current where it was compiled).
    int64_t _codeCharged = 0;
    Quillmere::Toolbox::Memory::Tag _codeAccount;
};

} // namespace Karvolin::Internal
