#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvolin/generator.h"

// A template written as C source text: the same program the native back end
// builds, meant to be compiled ahead of time into a shared library that
// Library (library.h) runs.
//
// The text includes <karvolin/callbacks.h> (compile it with the folder that
// holds karvolin/ on the include path) and defines what a template library
// exports: show_template(callbacks, userdata), which does all its work on
// values through the callback table with the run's handler as userdata, the
// int personalized and the text mode. Integer, double and boolean
// arithmetic, comparisons and branches are plain C; integer arithmetic wraps
// around, and a zero divisor or an invalid regular expression fails the run
// through the table's mark_failed, so that no exception ever crosses the
// library's frames. Every value whose text and length are both needed is
// looked up once per use and held in a local, so that the two always belong
// to the same value.
//
// A CCode writes everything in its constructor; it keeps only the text. It
// reads the syntax tree only while it is being built. Not copyable.

namespace Karvolin {
class Source;
}

namespace Karvolin::Internal {

class SyntaxTree;

// A text escaped for use between the double quotes of a C string literal:
// the control bytes 7 to 13, the quotes and the backslash are written as
// backslash escapes, a NUL byte as the octal escape \000 (three digits, so
// that a digit after it stays a digit), and a question mark after another as
// \?, so that no trigraph can form; every other byte stands for itself.
class QuotedString : public std::string {
public:
    explicit QuotedString(std::string const& text);
};

class CCode : public Generator {
public:
    // Writes the program for a parsed template.
    explicit CCode(SyntaxTree const& tree);

    // Parses the source as Bytecode does (syntax version 1 with the version
    // 1 tokenizer, any other with the version 2 one) and writes the program.
    // Throws Karvolin::CompileError for a text that does not parse (with the
    // line) and for a tree node without the needed form (without a line).
    explicit CCode(Source const& source);

    CCode(CCode const&) = delete;
    CCode& operator=(CCode const&) = delete;
    ~CCode() override;

    // The whole C program.
    std::string const& text() const { return _program; }

private:
    // The generator operations, called by the syntax tree while the
    // constructor writes; see generator.h.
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

    void program(SyntaxTree const& tree);

    // Runs `write` with the text it produces going to a string of its own,
    // and returns that string.
    template <class Write>
    std::string capture(Write&& write);

    // The expression in one form, as text.
    std::string integerText(Expression const* expression);
    std::string doubleText(Expression const* expression);
    std::string booleanText(Expression const* expression);
    std::string stringText(Expression const* expression);
    std::string pointerText(Expression const* expression);
    std::string modifierChain(Modifiers const* modifiers, Variable const* variable);

    // A local of the current statement holding the value of `value`; its
    // declaration is written before the statement. Returns its name.
    std::string local(std::string const& value);

    // The two arguments "text, length" of a value held in a local.
    std::string textOf(std::string const& value);

    // Writes a statement, preceded by the declarations of its locals in a
    // block of its own when it has some.
    void statement(std::string const& text);

    // Writes `open`, preceded by the statement's locals; returns whether a
    // block was opened for them (the caller closes it after the statement).
    bool open(std::string const& text);

    // Comparison of two expressions by the operand types.
    void equality(Expression const* left, Expression const* right, char const* comparison);
    void ordering(Expression const* left, Expression const* right, char const* comparison);

    // Appends to the current target.
    void emit(std::string const& text) { _out->append(text); }

    std::string _program;
    // Where the text of the operation running now goes.
    std::string* _out = &_program;
    // Declarations of the locals the current statement uses.
    std::string _locals;
    std::size_t _count = 0;
};

} // namespace Karvolin::Internal
