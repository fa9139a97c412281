/*
 * Turns a template's syntax tree into the text of a C program that does its work through a table
 * of callbacks. Statement nodes call back into this class to write whole C statements, while
 * expression nodes call back to write fragments, which capture() collects as strings so that they
 * can be put into larger ones. A fragment that needs a value twice declares a local, which waits
 * in _locals until the next statement opens a block for it. So the text of an expression must be
 * complete before the statement using it is opened, and left operands are captured before right
 * ones.
 */
#include "karvolin/ccode.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "karvolin/compileerror.h"
#include "karvolin/expression.h"
#include "karvolin/literal.h"
#include "karvolin/modifierexpression.h"
#include "karvolin/source.h"
#include "karvolin/statement.h"
#include "karvolin/syntaxtree.h"
#include "karvolin/variable.h"

namespace Karvolin::Internal {

// Escapes the text for use between double quotes in C source, and adds no quotes itself. Bytes
// without a case of their own, such as those of UTF-8 sequences, are copied unchanged.
QuotedString::QuotedString(std::string const& text)
{
    reserve(text.size() + 20);
    char previous = '\0';
    for (char const c : text) {
        switch (c) {
        case '\a': append("\\a"); break;
        case '\b': append("\\b"); break;
        case '\t': append("\\t"); break;
        case '\n': append("\\n"); break;
        case '\v': append("\\v"); break;
        case '\f': append("\\f"); break;
        case '\r': append("\\r"); break;
        case '"': append("\\\""); break;
        case '\'': append("\\'"); break;
        case '\\': append("\\\\"); break;
        // All three octal digits are needed: a zero byte followed by the character 1 would
        // otherwise read back as the single escape \01.
        case '\0': append("\\000"); break;
        case '?':
            // Two question marks in a row could begin a trigraph in C. Since previous holds the
            // input character and not its escape, three in a row become ?\?\? with no adjacent
            // pair left.
            if (previous == '?') append("\\?");
            else push_back(c);
            break;
        default: push_back(c); break;
        }
        previous = c;
    }
}

namespace {

// A text known while writing as the two arguments "text",length.
std::string quoted(std::string const& text)
{
    // The length counts the original bytes, not the escaped ones: a, newline, b is written with
    // four characters between the quotes but with length 3. It also keeps text after a zero byte
    // reachable.
    return "\"" + QuotedString(text) + "\"," + std::to_string(text.size());
}

} // namespace

CCode::CCode(SyntaxTree const& tree)
{
    program(tree);
}

// The tree is needed only while the program is written, as the result is plain text, so it can be
// a local here.
CCode::CCode(Source const& source)
{
    SyntaxTree tree;
    tree.parse(source.data(), source.size(), source.version());
    program(tree);
}

CCode::~CCode() = default;

void CCode::program(SyntaxTree const& tree)
{
    _program = "#include <karvolin/callbacks.h>\n"
               "void show_template(struct karvolin_callbacks *callbacks, void *userdata) {\n";
    // A tree without statements gives a function with an empty body.
    if (Statements const* statements = tree.statements()) statements->generate(this);
    _program += "}\n";
    // These two definitions follow the closing brace of the function and are therefore globals of
    // the generated program.
    _program += std::string("int personalized = ") + (tree.personalized() ? "1" : "0") + ";\n";
    _program += "const char *mode = \"" + QuotedString(tree.mode()) + "\";\n";
}

// Runs write with the output redirected into a string and returns that string. Captures may nest,
// because each keeps the previous target in its own frame. Only the output is redirected: locals
// declared meanwhile still gather in _locals for the enclosing statement.
template <class Write>
std::string CCode::capture(Write&& write)
{
    std::string text;
    std::string* const saved = _out;
    _out = &text;
    try {
        write();
    } catch (...) {
        // Without this, _out would go on pointing to text, which is destroyed as the exception
        // leaves.
        _out = saved;
        throw;
    }
    _out = saved;
    return text;
}

// This and the four methods below ask the expression for its C text in one particular type. The
// expression answers by calling the generating methods of this class, which write into the
// capture.
std::string CCode::integerText(Expression const* expression)
{
    return capture([&] { expression->toInteger(this); });
}

std::string CCode::doubleText(Expression const* expression)
{
    return capture([&] { expression->toDouble(this); });
}

std::string CCode::booleanText(Expression const* expression)
{
    return capture([&] { expression->toBoolean(this); });
}

// Unlike the others this yields two C arguments, pointer and length, so it fits only into an
// argument list.
std::string CCode::stringText(Expression const* expression)
{
    return capture([&] { expression->toString(this); });
}

std::string CCode::pointerText(Expression const* expression)
{
    return capture([&] { expression->toPointer(this); });
}

// Declares a C variable for the value and returns its name. The counter is not reset between
// statements, so names stay distinct in nested blocks. Declarations keep the order of the calls,
// which lets a later value refer to an earlier one: value2 may be built from value1.
std::string CCode::local(std::string const& value)
{
    std::string const name = "value" + std::to_string(++_count);
    _locals += "const void *" + name + " = " + value + ";\n";
    return name;
}

// Both arguments must come from the same value, and the local makes the generated program evaluate
// it once. With the expression pasted in twice, a chain of modifiers would run twice.
std::string CCode::textOf(std::string const& value)
{
    std::string const name = local(value);
    return "callbacks->to_string(userdata," + name + "), callbacks->size(userdata," + name + ")";
}

// Writes a complete statement. The caller builds the text first, which is when the locals it uses
// are declared.
void CCode::statement(std::string const& text)
{
    bool const block = open(text);
    if (block) emit("}\n");
}

// Writes the start of a statement, preceded by a new block with the pending locals if there are
// any. Returns true if that block was opened; the caller must then write one more closing brace
// after the statement.
bool CCode::open(std::string const& text)
{
    if (_locals.empty()) {
        emit(text);
        return false;
    }
    // The locals belong to this statement alone: taken before anything
    // nested in it is written.
    std::string locals;
    // The swap leaves _locals empty, so a nested statement neither repeats these declarations nor
    // opens a block on their account.
    locals.swap(_locals);
    emit("{\n" + locals + text);
    return true;
}

void CCode::raw(std::string const& text)
{
    statement("callbacks->write(userdata," + quoted(text) + ");\n");
}

void CCode::output(Variable const* variable)
{
    std::string const value = capture([&] { variable->pointer(this); });
    statement("callbacks->output(userdata," + value + ",1);\n");
}

void CCode::output(Filter const* filter)
{
    std::string const chain = modifierChain(filter->modifiers(), filter->variable());
    // A modifier named raw anywhere in the chain switches the escape argument off, not just one in
    // last place. It remains in the chain like the others.
    char const* const escape = filter->modifiers()->contains("raw") ? "0" : "1";
    statement("callbacks->output(userdata," + chain + "," + escape + ");\n");
}

// The static type selects the callback, so numbers and booleans go out without becoming text
// first. Only a Value carries the escape argument, here 1; a string goes to write, which has none.
void CCode::write(Expression const* expression)
{
    switch (expression->type()) {
    case ExpressionType::Integer:
        statement("callbacks->output_integer(userdata," + integerText(expression) + ");\n");
        break;
    case ExpressionType::Boolean:
        statement("callbacks->output_boolean(userdata," + booleanText(expression) + ");\n");
        break;
    case ExpressionType::Double:
        statement("callbacks->output_double(userdata," + doubleText(expression) + ");\n");
        break;
    case ExpressionType::Value:
        statement("callbacks->output(userdata," + pointerText(expression) + ",1);\n");
        break;
    default:
        statement("callbacks->write(userdata," + stringText(expression) + ");\n");
        break;
    }
}

// The text of the condition is made before open() runs, so its locals are declared ahead of the if
// and remain in scope for both branches.
void CCode::condition(Expression const* expression, Statements const* statements, Statements const* elseStatements)
{
    bool const block = open("if (" + booleanText(expression) + "){\n");
    if (statements != nullptr) statements->generate(this);
    if (elseStatements != nullptr) {
        emit("}else{\n");
        elseStatements->generate(this);
    }
    emit("}\n");
    // Closes the block around the locals, which is separate from the brace of the if just written.
    if (block) emit("}\n");
}

// The parent writes itself first and becomes an argument, so a path nests from the inside out: b
// of variable a gives callbacks->member(userdata,callbacks->variable(userdata,"a",1),"b",1).
void CCode::varPointer(Variable const* parent, std::string const& name)
{
    std::string const value = capture([&] { parent->pointer(this); });
    emit("callbacks->member(userdata," + value + "," + quoted(name) + ")");
}

// An integer key selects by position. A Value key is passed on as a pointer, since its type is
// known only when the generated program runs. The remaining types are used as a name in text form.
void CCode::varPointer(Variable const* parent, Expression const* key)
{
    std::string const value = capture([&] { parent->pointer(this); });
    switch (key->type()) {
    case ExpressionType::Integer:
        emit("callbacks->member_at(userdata," + value + "," + integerText(key) + ")");
        break;
    case ExpressionType::Value:
        emit("callbacks->member_at_value(userdata," + value + "," + pointerText(key) + ")");
        break;
    default:
        emit("callbacks->member(userdata," + value + "," + stringText(key) + ")");
        break;
    }
}

void CCode::varPointer(std::string const& name)
{
    emit("callbacks->variable(userdata," + quoted(name) + ")");
}

void CCode::stringValue(std::string const& value)
{
    // Empty text becomes a null pointer with length 0, so the receiving callback must go by the
    // length.
    emit(value.empty() ? "NULL,0" : quoted(value));
}

void CCode::integerValue(std::int64_t value)
{
    // Every integer of a template is 64 bits wide (an unsuffixed literal
    // would be an int), and a negative one stands in parentheses, so that
    // it cannot join a minus before it into "--". The smallest one has no
    // literal of its own.
    if (value == std::numeric_limits<std::int64_t>::min()) emit("(-9223372036854775807L-1L)");
    else if (value < 0) emit("(" + std::to_string(value) + "L)");
    else emit(std::to_string(value) + "L");
}

void CCode::doubleValue(double value)
{
    // NaN and the infinities must be caught first, because printf would write them as words that
    // are no C literals. The macros used instead have to come from callbacks.h, the only header
    // the program includes.
    if (std::isnan(value)) {
        emit("NAN");
        return;
    }
    if (std::isinf(value)) {
        emit(value < 0 ? "(-HUGE_VAL)" : "HUGE_VAL");
        return;
    }
    // 17 significant digits read back as the same double; a text without a
    // point or an exponent would be an integer literal.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string number = text;
    // 3 is printed as "3" and becomes "3.0", while 1e+20 already has an exponent and stays as it
    // is.
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    // signbit also catches negative zero, which a comparison with 0 would miss: it is written as
    // (-0.0).
    emit(std::signbit(value) ? "(" + number + ")" : number);
}

void CCode::stringVariable(Variable const* variable)
{
    emit(textOf(capture([&] { variable->pointer(this); })));
}

// The numeric and boolean forms use the pointer just once, so they need no local, unlike the text
// form above.
void CCode::integerVariable(Variable const* variable)
{
    emit("callbacks->to_integer(userdata," + capture([&] { variable->pointer(this); }) + ")");
}

void CCode::booleanVariable(Variable const* variable)
{
    emit("callbacks->to_boolean(userdata," + capture([&] { variable->pointer(this); }) + ")");
}

void CCode::doubleVariable(Variable const* variable)
{
    emit("callbacks->to_double(userdata," + capture([&] { variable->pointer(this); }) + ")");
}

void CCode::variable(Variable const* variable)
{
    stringVariable(variable);
}

// This and the three methods below wrap an operand of a known type in a transfer call, so that it
// can stand where the generated code expects a pointer to a value.
void CCode::pointerString(Expression const* expression)
{
    emit("callbacks->transfer_string(userdata," + stringText(expression) + ")");
}

void CCode::pointerInteger(Expression const* expression)
{
    emit("callbacks->transfer_integer(userdata," + integerText(expression) + ")");
}

void CCode::pointerDouble(Expression const* expression)
{
    emit("callbacks->transfer_double(userdata," + doubleText(expression) + ")");
}

void CCode::pointerBoolean(Expression const* expression)
{
    emit("callbacks->transfer_boolean(userdata," + booleanText(expression) + ")");
}

void CCode::negateBoolean(Expression const* expression)
{
    // The C operator ! yields exactly 0 or 1, which the bitwise forms of and / or depend on.
    emit("(!" + booleanText(expression) + ")");
}

void CCode::integerPlus(Expression const* left, Expression const* right)
{
    // The left operand is captured in a statement of its own because C++ does not fix the order in
    // which the operands of + are evaluated. The locals of the left side are thus declared, and
    // run, before those of the right. The other binary methods do the same.
    std::string const x = integerText(left);
    emit("karvolin_integer_plus(" + x + "," + integerText(right) + ")");
}

void CCode::doublePlus(Expression const* left, Expression const* right)
{
    std::string const x = doubleText(left);
    // The parentheses keep the sum together inside a larger expression: without them 1.0+2.0 times
    // 3.0 would be read as 1.0+(2.0*3.0).
    emit("(" + x + "+" + doubleText(right) + ")");
}

void CCode::pointerPlus(Expression const* left, Expression const* right)
{
    std::string const x = pointerText(left);
    // The operand types are known only at run time, so the addition itself is left to a callback.
    emit("callbacks->plus(userdata," + x + "," + pointerText(right) + ")");
}

void CCode::integerMinus(Expression const* left, Expression const* right)
{
    std::string const x = integerText(left);
    emit("karvolin_integer_minus(" + x + "," + integerText(right) + ")");
}

void CCode::doubleMinus(Expression const* left, Expression const* right)
{
    std::string const x = doubleText(left);
    emit("(" + x + "-" + doubleText(right) + ")");
}

void CCode::pointerMinus(Expression const* left, Expression const* right)
{
    std::string const x = pointerText(left);
    emit("callbacks->minus(userdata," + x + "," + pointerText(right) + ")");
}

void CCode::integerMultiply(Expression const* left, Expression const* right)
{
    std::string const x = integerText(left);
    emit("karvolin_integer_multiply(" + x + "," + integerText(right) + ")");
}

void CCode::doubleMultiply(Expression const* left, Expression const* right)
{
    std::string const x = doubleText(left);
    emit("(" + x + "*" + doubleText(right) + ")");
}

void CCode::pointerMultiply(Expression const* left, Expression const* right)
{
    std::string const x = pointerText(left);
    emit("callbacks->multiply(userdata," + x + "," + pointerText(right) + ")");
}

void CCode::integerDivide(Expression const* left, Expression const* right)
{
    std::string const x = integerText(left);
    // Division and modulo hand callbacks and userdata to their helpers, which the integer helpers
    // for plus, minus and multiply do not receive.
    emit("karvolin_integer_divide(callbacks,userdata," + x + "," + integerText(right) + ")");
}

void CCode::doubleDivide(Expression const* left, Expression const* right)
{
    std::string const x = doubleText(left);
    emit("karvolin_double_divide(callbacks,userdata," + x + "," + doubleText(right) + ")");
}

void CCode::pointerDivide(Expression const* left, Expression const* right)
{
    std::string const x = pointerText(left);
    emit("karvolin_value_divide(callbacks,userdata," + x + "," + pointerText(right) + ")");
}

// Modulo has an integer and a pointer form but no double one; the % operator of C does not accept
// doubles either.
void CCode::integerModulo(Expression const* left, Expression const* right)
{
    std::string const x = integerText(left);
    emit("karvolin_integer_modulo(callbacks,userdata," + x + "," + integerText(right) + ")");
}

void CCode::pointerModulo(Expression const* left, Expression const* right)
{
    std::string const x = pointerText(left);
    emit("karvolin_value_modulo(callbacks,userdata," + x + "," + pointerText(right) + ")");
}

void CCode::equality(Expression const* left, Expression const* right, char const* comparison)
{
    ExpressionType const a = left->type();
    ExpressionType const b = right->type();
    if (a == ExpressionType::Double || b == ExpressionType::Double) {
        std::string const x = doubleText(left);
        emit("(" + x + comparison + doubleText(right) + ")");
    } else if (a == ExpressionType::Integer || b == ExpressionType::Integer) {
        std::string const x = integerText(left);
        emit("(" + x + comparison + integerText(right) + ")");
    } else if (a == ExpressionType::Boolean || b == ExpressionType::Boolean) {
        std::string const x = booleanText(left);
        emit("(" + x + comparison + booleanText(right) + ")");
    } else {
        std::string const x = stringText(left);
        // The same operator serves here too, as it compares the result of strcmp with 0. Each side
        // supplies a pointer and a length.
        emit("(callbacks->strcmp(userdata," + x + "," + stringText(right) + ") " + comparison + " 0)");
    }
}

// Each operand is converted by its own type, unlike in equality(). Double and Value are read as
// doubles, so a fraction in a Value counts; the rest are read as integers, which means that two
// strings are ordered by their numbers and not alphabetically. In a mixed pair C converts the
// integer side to double.
void CCode::ordering(Expression const* left, Expression const* right, char const* comparison)
{
    auto const text = [this](Expression const* operand) {
        ExpressionType const type = operand->type();
        if (type == ExpressionType::Double || type == ExpressionType::Value) return doubleText(operand);
        return integerText(operand);
    };
    std::string const x = text(left);
    emit("(" + x + comparison + text(right) + ")");
}

void CCode::equals(Expression const* left, Expression const* right)
{
    equality(left, right, "==");
}

void CCode::notEquals(Expression const* left, Expression const* right)
{
    equality(left, right, "!=");
}

void CCode::greater(Expression const* left, Expression const* right)
{
    ordering(left, right, ">");
}

void CCode::greaterEquals(Expression const* left, Expression const* right)
{
    ordering(left, right, ">=");
}

void CCode::lesser(Expression const* left, Expression const* right)
{
    ordering(left, right, "<");
}

void CCode::lesserEquals(Expression const* left, Expression const* right)
{
    ordering(left, right, "<=");
}

void CCode::regex(Expression const* subject, Expression const* pattern)
{
    std::string const x = stringText(subject);
    // The comparison with 0 reduces the callback's result to 0 or 1, as booleanAnd and booleanOr
    // need.
    emit("(callbacks->regex(userdata," + x + "," + stringText(pattern) + ") != 0)");
}

// Both operands of and / or are evaluated, as in the native code: the
// bitwise forms on the 0 or 1 of a boolean do not stop after the first.
void CCode::booleanAnd(Expression const* left, Expression const* right)
{
    std::string const x = booleanText(left);
    // Correct only for operands of 0 or 1: 2 and 1 are both true in C, yet 2&1 is 0.
    emit("(" + x + "&" + booleanText(right) + ")");
}

void CCode::booleanOr(Expression const* left, Expression const* right)
{
    std::string const x = booleanText(left);
    emit("(" + x + "|" + booleanText(right) + ")");
}

// Nests one call per modifier with the first innermost, so each works on the result of the one
// before. Modifiers a and b without parameters on V give, with userdata left out,
// modify_variable(modify_variable(V,modifier("a",1),NULL),modifier("b",1),NULL). The list must not
// be empty, as the comma after the variable is written in any case.
std::string CCode::modifierChain(Modifiers const* modifiers, Variable const* variable)
{
    return capture([&] {
        auto const& chain = modifiers->modifiers();
        for (size_t count = chain.size(); count > 0; --count) emit("callbacks->modify_variable(userdata,");
        variable->pointer(this);
        emit(",");
        for (size_t index = 0; index < chain.size(); ++index) {
            ModifierExpression const& modifier = *chain[index];
            emit("callbacks->modifier(userdata," + quoted(modifier.name()) + "),");
            // The this-> is required, because the local variable hides the method of the same
            // name.
            if (Parameters const* parameters = modifier.parameters()) this->parameters(parameters);
            else emit("NULL");
            emit(index + 1 < chain.size() ? ")," : ")");
        }
    });
}

void CCode::modifiers(Modifiers const* modifiers, Variable const* variable)
{
    emit(modifierChain(modifiers, variable));
}

void CCode::modifiersString(Modifiers const* modifiers, Variable const* variable)
{
    // The chain goes through a local, so its modifiers run once although both pointer and length
    // are read from the result.
    emit(textOf(modifierChain(modifiers, variable)));
}

void CCode::modifiersBoolean(Modifiers const* modifiers, Variable const* variable)
{
    emit("callbacks->to_boolean(userdata," + modifierChain(modifiers, variable) + ")");
}

void CCode::modifiersDouble(Modifiers const* modifiers, Variable const* variable)
{
    emit("callbacks->to_double(userdata," + modifierChain(modifiers, variable) + ")");
}

// Builds the list as nested append calls around create_params. The calls are opened from last to
// first, so that the first parameter is appended innermost. For 5 and "x", with userdata left out,
// the text is params_append_string(params_append_integer(create_params(2),5L),"x",1).
void CCode::parameters(Parameters const* parameters)
{
    auto const& list = parameters->parameters();
    std::string text;
    for (size_t index = list.size(); index > 0; --index) {
        switch (list[index - 1]->type()) {
        case ExpressionType::Integer: text += "callbacks->params_append_integer(userdata,"; break;
        case ExpressionType::String: text += "callbacks->params_append_string(userdata,"; break;
        case ExpressionType::Boolean: text += "callbacks->params_append_boolean(userdata,"; break;
        case ExpressionType::Double: text += "callbacks->params_append_double(userdata,"; break;
        // A parameter of type Value ends the compilation here, before any parameter text is
        // written.
        default: throw CompileError("Unknown typed values are currently unsupported");
        }
    }
    text += "callbacks->create_params(userdata," + std::to_string(list.size()) + ")";
    for (auto const& parameter : list) {
        switch (parameter->type()) {
        case ExpressionType::Integer: text += "," + integerText(parameter.get()) + ")"; break;
        case ExpressionType::String: text += "," + stringText(parameter.get()) + ")"; break;
        case ExpressionType::Boolean: text += "," + booleanText(parameter.get()) + ")"; break;
        // Only Double can arrive here, since the first loop has already thrown for anything else.
        default: text += "," + doubleText(parameter.get()) + ")"; break;
        }
    }
    emit(text);
}

// Writes a block holding the iterator and a while loop over it. A loop nested in the body declares
// its own iterator in an inner block, which hides this one only until that block ends.
void CCode::foreach(Variable const* source, std::string const& key, std::string const& value,
                    Statements const* statements, Statements const* elseStatements)
{
    std::string const container = capture([&] { source->pointer(this); });
    // The loop is a block of its own anyway: the locals of the source go
    // into it.
    std::string locals;
    locals.swap(_locals);
    emit("{\n" + locals + "void *iterator = callbacks->create_iterator(userdata," + container + ");\n");
    // The else statements come first in the C code: they run if the new iterator is invalid from
    // the start, that is, if there is nothing to loop over. The loop then stands in the else
    // branch.
    if (elseStatements != nullptr) {
        emit("if (!callbacks->valid_iterator(userdata,iterator)) {\n");
        elseStatements->generate(this);
        emit("} else {\n");
    }
    emit("while (callbacks->valid_iterator(userdata,iterator)) {\n");
    // An empty name means that the loop does not assign the key; the value below is treated
    // likewise.
    if (!key.empty()) {
        emit("callbacks->assign(userdata," + quoted(key) + ",callbacks->iterator_key(userdata,iterator));\n");
    }
    if (!value.empty()) {
        emit("callbacks->assign(userdata," + quoted(value) + ",callbacks->iterator_value(userdata,iterator));\n");
    }
    if (statements != nullptr) statements->generate(this);
    // The step comes after the body, so key and value are assigned from the current element before
    // the iterator moves on.
    emit("callbacks->iterator_next(userdata,iterator);\n");
    emit("}\n");
    if (elseStatements != nullptr) emit("}\n");
    emit("}\n");
}

void CCode::assign(std::string const& name, Expression const* expression)
{
    std::string const target = quoted(name);
    // There is no default: a new expression type without a case here would write no assignment at
    // all.
    switch (expression->type()) {
    case ExpressionType::Integer:
        statement("callbacks->assign_integer(userdata," + target + "," + integerText(expression) + ");\n");
        break;
    case ExpressionType::String:
        statement("callbacks->assign_string(userdata," + target + "," + stringText(expression) + ");\n");
        break;
    case ExpressionType::Boolean:
        statement("callbacks->assign_boolean(userdata," + target + "," + booleanText(expression) + ");\n");
        break;
    case ExpressionType::Double:
        statement("callbacks->assign_double(userdata," + target + "," + doubleText(expression) + ");\n");
        break;
    case ExpressionType::Value:
        statement("callbacks->assign(userdata," + target + "," + pointerText(expression) + ");\n");
        break;
    }
}

} // namespace Karvolin::Internal
