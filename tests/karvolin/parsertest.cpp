// The template parser: the syntax trees it builds, the facts it records about
// a template, the generator operations each node stands for, and every
// compile error with its line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/compileerror.h"
#include "karvolin/generator.h"
#include "karvolin/literal.h"
#include "karvolin/modifierexpression.h"
#include "karvolin/operator.h"
#include "karvolin/parser.h"
#include "karvolin/statement.h"
#include "karvolin/syntaxtree.h"
#include "karvolin/variable.h"

namespace {

namespace K = Karvolin::Internal;
using K::ExpressionType;

// Puts text in double quotes and writes a newline as \n and a quote as \", so a dumped tree stays
// on one line. A body of one blank shows as " ", which keeps it apart from a missing body.
std::string shown(std::string const& text)
{
    std::string result = "\"";
    for (char c : text) {
        if (c == '\n') result += "\\n";
        else if (c == '"') result += "\\\"";
        else result += c;
    }
    return result + "\"";
}

// Writes a tree down from its nodes' own accessors, in a notation close to
// the one the tests state their expectations in.
std::string dump(K::Expression const* expression);
// Needed ahead of its definition because the overloads call each other: a list dumps its
// statements, an if or foreach dumps its inner lists, and both reach the expression overload
// defined last.
std::string dump(K::Statement const* statement);

// Renders a list as its statements in brackets, in order. The overload for a single statement does
// the work for each entry, so nested bodies come out as nested brackets.
std::string dump(K::Statements const* statements)
{
    // A missing list is written as null, which differs from [] for a list without statements. This
    // also lets a tree without statements be dumped without dereferencing a null pointer.
    if (!statements) return "null";
    std::string result = "[";
    for (auto const& statement : statements->statements()) {
        // The result starts as the single character [, so a size above 1 means an entry was
        // already written and a comma is due. Every entry adds at least one character, because the
        // fallback for an unknown node is ?.
        if (result.size() > 1) result += ", ";
        result += dump(statement.get());
    }
    return result + "]";
}

// Finds the concrete statement class by trying casts in turn; the first match wins and returns. A
// class not covered here ends as ?, so a new statement type makes an expectation fail visibly
// until it gets its own branch.
std::string dump(K::Statement const* statement)
{
    if (auto raw = dynamic_cast<K::RawStatement const*>(statement)) return shown(raw->text());
    if (auto out = dynamic_cast<K::ExpressionStatement const*>(statement)) return "Out(" + dump(out->expression()) + ")";
    if (auto branch = dynamic_cast<K::IfStatement const*>(statement)) {
        std::string result = "If(" + dump(branch->expression()) + ", " + dump(branch->statements());
        // The else part is added only if there is one, so an if with two parts has no else and one
        // with three has it. An elseif shows up here as a list that holds one nested If.
        if (branch->elseStatements()) result += ", " + dump(branch->elseStatements());
        return result + ")";
    }
    if (auto loop = dynamic_cast<K::ForEachStatement const*>(statement)) {
        // A loop without a key prints a bare - in the key position. A real key passes through
        // shown() and has quotes, so the two cannot be confused: {foreach $v in $list} gives
        // ForEach($list, -, "v", ...).
        std::string result = "ForEach(" + dump(loop->source()) + ", " + (loop->key() ? shown(*loop->key()) : "-") +
                             ", " + shown(loop->value()) + ", " + dump(loop->statements());
        if (loop->elseStatements()) result += ", " + dump(loop->elseStatements());
        return result + ")";
    }
    if (auto assign = dynamic_cast<K::AssignStatement const*>(statement))
        return "Assign(" + shown(assign->name()) + ", " + dump(assign->expression()) + ")";
    // A statement can itself be a list; it goes back to the list overload and prints as brackets
    // within brackets, so extra nesting in the tree is not hidden from the comparison.
    if (auto list = dynamic_cast<K::Statements const*>(statement)) return dump(list);
    return "?";
}

// Shared by the two-operand nodes. The operands are dumped recursively with left first, so
// grouping can be read from the parentheses: 10 - 2 - 3 becomes Minus(Minus(Int(10), Int(2)),
// Int(3)).
std::string binary(char const* name, K::BinaryOperator const* node)
{
    return std::string(name) + "(" + dump(node->left()) + ", " + dump(node->right()) + ")";
}

// The same first-match chain for expressions. Should one class tested here derive from another,
// the derived one has to be tested first, or the cast to its base would catch it and print the
// wrong name.
std::string dump(K::Expression const* expression)
{
    if (auto v = dynamic_cast<K::LiteralVariable const*>(expression)) return "$" + v->name();
    if (auto v = dynamic_cast<K::LiteralArrayAccess const*>(expression))
        return "Member(" + dump(v->variable()) + ", " + v->name() + ")";
    if (auto v = dynamic_cast<K::VariableArrayAccess const*>(expression))
        return "Index(" + dump(v->variable()) + ", " + dump(v->index()) + ")";
    if (auto v = dynamic_cast<K::AnonymousVariable const*>(expression)) return "Anon(" + dump(v->literal()) + ")";
    // A filter prints the filtered variable and then its modifiers in the order they are applied.
    // Parameters follow their modifier after colons, so truncate:20:"...":true is written as
    // truncate:Int(20):Str("..."):True.
    if (auto v = dynamic_cast<K::Filter const*>(expression)) {
        std::string result = "Filter(" + dump(v->variable());
        for (auto const& modifier : v->modifiers()->modifiers()) {
            result += ", " + modifier->name();
            // A modifier written without parameters may carry a null parameter list, as upper does
            // in {$a|upper}, so the pointer is tested before the loop.
            if (modifier->parameters()) {
                for (auto const& parameter : modifier->parameters()->parameters()) result += ":" + dump(parameter.get());
            }
        }
        return result + ")";
    }
    if (auto v = dynamic_cast<K::LiteralBoolean const*>(expression)) return v->value() ? "True" : "False";
    if (auto v = dynamic_cast<K::LiteralInteger const*>(expression)) return "Int(" + std::to_string(v->value()) + ")";
    if (auto v = dynamic_cast<K::LiteralDouble const*>(expression)) {
        char text[64];
        // The %g format drops trailing zeros, so a value of 2.50 prints as 2.5. The dump therefore
        // shows the number and not its spelling; the kept spelling has its own test,
        // LiteralsKeepTheirText.
        std::snprintf(text, sizeof text, "%g", v->value());
        return std::string("Dbl(") + text + ")";
    }
    if (auto v = dynamic_cast<K::LiteralString const*>(expression)) return "Str(" + shown(v->text()) + ")";
    if (auto v = dynamic_cast<K::BooleanInverter const*>(expression)) return "Not(" + dump(v->operand()) + ")";
    if (auto v = dynamic_cast<K::BinaryPlusOperator const*>(expression)) return binary("Plus", v);
    if (auto v = dynamic_cast<K::BinaryMinusOperator const*>(expression)) return binary("Minus", v);
    if (auto v = dynamic_cast<K::BinaryMultiplyOperator const*>(expression)) return binary("Mul", v);
    if (auto v = dynamic_cast<K::BinaryDivideOperator const*>(expression)) return binary("Div", v);
    if (auto v = dynamic_cast<K::BinaryModuloOperator const*>(expression)) return binary("Mod", v);
    if (auto v = dynamic_cast<K::BinaryEqualsOperator const*>(expression)) return binary("Eq", v);
    if (auto v = dynamic_cast<K::BinaryNotEqualsOperator const*>(expression)) return binary("Ne", v);
    if (auto v = dynamic_cast<K::BinaryLesserOperator const*>(expression)) return binary("Lt", v);
    if (auto v = dynamic_cast<K::BinaryLesserEqualsOperator const*>(expression)) return binary("Le", v);
    if (auto v = dynamic_cast<K::BinaryGreaterOperator const*>(expression)) return binary("Gt", v);
    if (auto v = dynamic_cast<K::BinaryGreaterEqualsOperator const*>(expression)) return binary("Ge", v);
    if (auto v = dynamic_cast<K::BinaryRegexOperator const*>(expression)) return binary("Regex", v);
    if (auto v = dynamic_cast<K::BinaryAndOperator const*>(expression)) return binary("And", v);
    if (auto v = dynamic_cast<K::BinaryOrOperator const*>(expression)) return binary("Or", v);
    return "?";
}

// One row of the tree table: the template, its expected dump, and the two facts recorded beside
// the tree. The name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
struct TreeCase {
    char const* name;
    std::string text;
    char const* tree;
    bool personalized;
    char const* mode;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay in the
// same namespace as TreeCase. Without it, a failing case would be printed as the raw bytes of the
// struct.
void PrintTo(TreeCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ParserTree : public testing::TestWithParam<TreeCase> {
};

// Runs each row under both syntax versions and expects the same result, so a row may only use
// syntax on which the two agree. The =~ operator is tested apart for that reason.
TEST_P(ParserTree, Builds)
{
    auto const& c = GetParam();
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // A new tree for each version, so that the statements, mode and personalized flag of the
        // first parse cannot make the second one pass.
        K::SyntaxTree tree;
        // The assertion form leaves the test body if the parser throws, since the checks below
        // would then only repeat the failure on a tree that was never finished.
        ASSERT_NO_THROW(tree.parse(c.text.data(), c.text.size(), version));
        EXPECT_EQ(tree.error(), "");
        EXPECT_EQ(dump(tree.statements()), c.tree);
        EXPECT_EQ(tree.personalized(), c.personalized);
        EXPECT_EQ(tree.mode(), c.mode);
    }
}

// In these rows, a template is personalized when it reads a variable: {$x = 1} only writes one and
// stays false, while {assign $a to $x} reads $a and is true. From loosest to tightest the
// operators bind as or, and, not, equality, order, sums, products. So 1 + 2 * 3 % 4 - 6 / 2 first
// groups (2 * 3) % 4 and 6 / 2, then adds and subtracts from left to right. A modifier binds
// tighter still: in 1+2|upper it applies to the 2 alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserTree,
    testing::Values(
        TreeCase{"members", "{$a.b[$c].d}", "[Out(Member(Index(Member($a, b), $c), d))]", true, "raw"},
        TreeCase{"elseif", "{if $a}x{elseif $b}y{else}z{/if}", R"([If($a, ["x"], [If($b, ["y"], ["z"])])])", true,
                 "raw"},
        TreeCase{"elseifChain", "{if 1}a{elseif 2}b{elseif 3}c{/if}",
                 R"([If(Int(1), ["a"], [If(Int(2), ["b"], [If(Int(3), ["c"])])])])", false, "raw"},
        TreeCase{"foreachKeyValueElse", "{foreach $list as $k => $v}x{foreachelse}y{/foreach}",
                 R"([ForEach($list, "k", "v", ["x"], ["y"])])", true, "raw"},
        TreeCase{"foreachIn", "{foreach $v in $list}{$v}{/foreach}", R"([ForEach($list, -, "v", [Out($v)])])", true,
                 "raw"},
        TreeCase{"foreachAsElse", "{foreach $l as $v}a{foreachelse}b{/foreach}",
                 R"([ForEach($l, -, "v", ["a"], ["b"])])", true, "raw"},
        TreeCase{"foreachInElse", "{foreach $v in $l}a{foreachelse}b{/foreach}",
                 R"([ForEach($l, -, "v", ["a"], ["b"])])", true, "raw"},
        TreeCase{"foreachKeyValue", "{foreach $l as $k=>$v}a{/foreach}", R"([ForEach($l, "k", "v", ["a"])])", true,
                 "raw"},
        TreeCase{"foreachOverFilteredMember", "{foreach $a.items|default:'x' as $v} {/foreach}",
                 R"([ForEach(Filter(Member($a, items), default:Str("x")), -, "v", [" "])])", true, "raw"},
        TreeCase{"foreachOverFilteredLiteral", "{foreach 'a,b'|split as $v}{$v}{/foreach}",
                 R"([ForEach(Filter(Anon(Str("a,b")), split), -, "v", [Out($v)])])", true, "raw"},
        TreeCase{"assignments", "{assign $a to $x}{$y = 1 + 2 * 3}",
                 R"([Assign("x", $a), Assign("y", Plus(Int(1), Mul(Int(2), Int(3))))])", true, "raw"},
        TreeCase{"assignDoesNotPersonalize", "{$x = 1}", R"([Assign("x", Int(1))])", false, "raw"},
        TreeCase{"literalWithModifier", "{'x'|upper}", R"([Out(Filter(Anon(Str("x")), upper))])", false, "raw"},
        TreeCase{"modifierChainWithParameters", "{$a|truncate:20:\"...\":true|upper|number_format:2.5:-1:-0.5}",
                 R"([Out(Filter($a, truncate:Int(20):Str("..."):True, upper, number_format:Dbl(2.5):Int(-1):Dbl(-0.5)))])",
                 true, "raw"},
        TreeCase{"memberAfterModifier", "{$a|upper.b}", "[Out(Member(Filter($a, upper), b))]", true, "raw"},
        TreeCase{"modifierAfterIndex", "{$a[0]|lower|upper}", "[Out(Filter(Index($a, Int(0)), lower, upper))]", true,
                 "raw"},
        TreeCase{"notTakesComparison", "{not $a == $b}", "[Out(Not(Eq($a, $b)))]", true, "raw"},
        TreeCase{"notBeforeAnd", "{!$a and $b}", "[Out(And(Not($a), $b))]", true, "raw"},
        TreeCase{"equalityLooserThanOrder", "{1 == 2 < 3}", "[Out(Eq(Int(1), Lt(Int(2), Int(3))))]", false, "raw"},
        TreeCase{"orderLeftAssociative", "{1 < 2 < 3}", "[Out(Lt(Lt(Int(1), Int(2)), Int(3)))]", false, "raw"},
        TreeCase{"andTighterThanOr", "{$a or $b and $c}", "[Out(Or($a, And($b, $c)))]", true, "raw"},
        TreeCase{"modifierBindsToLiteral", "{1+2|upper}", "[Out(Plus(Int(1), Filter(Anon(Int(2)), upper)))]", false,
                 "raw"},
        TreeCase{"negativeLiteral", "{1 - -1}", "[Out(Minus(Int(1), Int(-1)))]", false, "raw"},
        TreeCase{"minusLeftAssociative", "{10 - 2 - 3}", "[Out(Minus(Minus(Int(10), Int(2)), Int(3)))]", false, "raw"},
        TreeCase{"productsFirst", "{1 + 2 * 3 % 4 - 6 / 2}",
                 "[Out(Minus(Plus(Int(1), Mod(Mul(Int(2), Int(3)), Int(4))), Div(Int(6), Int(2))))]", false, "raw"},
        TreeCase{"parentheses", "{(1 + 2) * 3}", "[Out(Mul(Plus(Int(1), Int(2)), Int(3)))]", false, "raw"},
        TreeCase{"comparisons", "{$a != 1 or $b >= 2 and $c <= 3.5 or $d > 'x'}",
                 R"([Out(Or(Or(Ne($a, Int(1)), And(Ge($b, Int(2)), Le($c, Dbl(3.5)))), Gt($d, Str("x"))))])", true,
                 "raw"},
        TreeCase{"emptyIfBodyWithBlank", "{if $a} {/if}", R"([If($a, [" "])])", true, "raw"},
        TreeCase{"rawAroundTags", "a{$b}c", R"(["a", Out($b), "c"])", true, "raw"},
        TreeCase{"literalBlock", "a{literal}{$x}{/literal}", R"(["a", "{$x}"])", false, "raw"},
        TreeCase{"escape", "{escape}<b>{$x}</b>", R"(["<b>", Out($x), "</b>"])", true, "html"},
        TreeCase{"mode", "{mode=json}{$x}", "[Out($x)]", true, "json"},
        TreeCase{"modeKeepsCase", "{mode=HTML}x", R"(["x"])", false, "HTML"},
        TreeCase{"nested",
                 "{if $a}{foreach $a as $i}{if $i > 1}{assign $i|upper to $u}{$u}{else}-{/if}{/foreach}{/if}",
                 R"([If($a, [ForEach($a, -, "i", [If(Gt($i, Int(1)), [Assign("u", Filter($i, upper)), Out($u)], ["-"])])])])",
                 true, "raw"}),
    [](auto const& info) { return std::string(info.param.name); });

// Parsed with version 2 only, because version 1 rejects =~ as an unknown token. The expected tree
// also fixes the grouping: the match is made first and its result is compared with true, not the
// pattern with true.
TEST(Parser, RegularExpressionOperator)
{
    K::SyntaxTree tree;
    std::string const text = "{if $a =~ '^x' == true}y{/if}";
    tree.parse(text.data(), text.size(), 2);
    EXPECT_EQ(dump(tree.statements()), R"([If(Eq(Regex($a, Str("^x")), True), ["y"])])");
}

// Empty input is valid in every version number tried here. It leaves the statement list null
// instead of empty, so a caller has to test the pointer before using it; the mode stays at raw.
TEST(Parser, EmptyTemplate)
{
    for (int version : {0, 1, 2, 3}) {
        K::SyntaxTree tree;
        tree.parse("", 0, version);
        EXPECT_EQ(tree.statements(), nullptr);
        EXPECT_EQ(tree.mode(), "raw");
        EXPECT_FALSE(tree.personalized());
        EXPECT_EQ(tree.error(), "");
    }
}

// A brace followed by a blank does not open a tag in either syntax, so the text stays raw. The
// second syntax splits it after the blank into two raw statements, while the first keeps one. That
// difference shows which syntax the numbers 0 and 3 select.
TEST(Parser, VersionsOtherThanOneUseTheSecondSyntax)
{
    std::string const text = "{ $x}";
    for (int version : {0, 2, 3}) {
        K::SyntaxTree tree;
        tree.parse(text.data(), text.size(), version);
        EXPECT_EQ(dump(tree.statements()), R"(["{ ", "$x}"])");
    }
    K::SyntaxTree tree;
    tree.parse(text.data(), text.size(), 1);
    EXPECT_EQ(dump(tree.statements()), R"(["{ $x}"])");
}

// A literal holds both its value and the characters it was written with. The two can differ, as
// with 007 and 7, and the string conversion of a number uses the written form.
TEST(Parser, LiteralsKeepTheirText)
{
    K::SyntaxTree tree;
    std::string const text = "{007}{-1.50}{9223372036854775807}{99999999999999999999}";
    tree.parse(text.data(), text.size(), 2);
    auto const& statements = tree.statements()->statements();
    // The size is asserted before any indexing: the four tags stand side by side without raw text
    // between them, so they must give exactly four statements.
    ASSERT_EQ(statements.size(), 4u);
    // The cast is unchecked and relies on each of the four tags being a plain output tag. The
    // returned pointer belongs to the tree and is valid only while the tree lives.
    auto literal = [&](size_t i) {
        return static_cast<K::ExpressionStatement const*>(statements[i].get())->expression();
    };
    auto const* seven = dynamic_cast<K::LiteralInteger const*>(literal(0));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->value(), 7);
    EXPECT_EQ(seven->text(), "007");
    auto const* fraction = dynamic_cast<K::LiteralDouble const*>(literal(1));
    ASSERT_NE(fraction, nullptr);
    // The minus sign is part of the literal, not an operator applied to it. Exact comparison is
    // fine here because -1.5 has an exact binary representation.
    EXPECT_EQ(fraction->value(), -1.5);
    EXPECT_EQ(fraction->text(), "-1.50");
    // The largest 64-bit value, 9223372036854775807, still fits without saturation; the next
    // literal has the same value but reaches it by saturating.
    EXPECT_EQ(dynamic_cast<K::LiteralInteger const*>(literal(2))->value(), INT64_MAX);
    // Beyond the range the value saturates, as strtoll does; the text stays.
    auto const* huge = dynamic_cast<K::LiteralInteger const*>(literal(3));
    EXPECT_EQ(huge->value(), INT64_MAX);
    EXPECT_EQ(huge->text(), "99999999999999999999");
}

struct TypeCase {
    char const* text;
    ExpressionType type;
};

// Checks the static type each expression node reports, which is known from the tree alone and
// needs no template data.
TEST(Parser, ExpressionTypes)
{
    // For sums and products a Double operand wins, even beside a variable: $a - 2.5 is Double. Two
    // integers give Integer, and the other mixtures in the table give Value, as with $a * 2 or 'a'
    // / 2. Modulo is Integer even for 5 % 2.0, and comparisons and logic are Boolean. In 1 + 2 +
    // 3.0 the inner sum is Integer and the outer one Double.
    TypeCase const cases[] = {
        {"{1}", ExpressionType::Integer},          {"{1.5}", ExpressionType::Double},
        {"{'x'}", ExpressionType::String},         {"{(true)}", ExpressionType::Boolean},
        {"{$a}", ExpressionType::Value},           {"{$a.b}", ExpressionType::Value},
        {"{$a[1]}", ExpressionType::Value},        {"{$a|upper}", ExpressionType::Value},
        {"{'x'|upper}", ExpressionType::Value},    {"{1 + 2}", ExpressionType::Integer},
        {"{1 + 2.0}", ExpressionType::Double},     {"{$a - 2.5}", ExpressionType::Double},
        {"{$a * 2}", ExpressionType::Value},       {"{'a' / 2}", ExpressionType::Value},
        {"{true + 1}", ExpressionType::Value},     {"{5 % 2.0}", ExpressionType::Integer},
        {"{$a % $b}", ExpressionType::Integer},    {"{1 + 2 + 3.0}", ExpressionType::Double},
        {"{$a == 1}", ExpressionType::Boolean},    {"{1 < 2}", ExpressionType::Boolean},
        {"{not 1}", ExpressionType::Boolean},      {"{1 and 2}", ExpressionType::Boolean},
        {"{1 or $a}", ExpressionType::Boolean},
    };
    for (auto const& c : cases) {
        K::SyntaxTree tree;
        tree.parse(c.text, std::strlen(c.text), 2);
        // A checked cast, so a template that parses into another kind of statement stops with its
        // text in the message instead of being read as the wrong class.
        auto const* statement = dynamic_cast<K::ExpressionStatement const*>(tree.statements()->statements()[0].get());
        ASSERT_NE(statement, nullptr) << c.text;
        EXPECT_EQ(statement->expression()->type(), c.type) << c.text;
    }
    // The variable inside a literal's filter is a string.
    K::SyntaxTree tree;
    // The 9 is the length of the template in characters and must change with it. The filter as a
    // whole has type Value, as the table shows for 'x'|upper, but the variable it wraps reports
    // String even for the number 1.
    tree.parse("{1|upper}", 9, 2);
    auto const* out = static_cast<K::ExpressionStatement const*>(tree.statements()->statements()[0].get());
    EXPECT_EQ(static_cast<K::Filter const*>(out->expression())->variable()->type(), ExpressionType::String);
}

// Writes down the generator operations a node calls, without evaluating
// their operands.
class Recorder : public K::Generator {
public:
    // The names of the operations called so far, in call order and separated by single blanks.
    // Tests compare the whole string, so an extra call or a different order fails as well.
    std::string log;
    // When set, integerValue() and doubleValue() with this value throw.
    bool refuse = false;
    // The number to reject. It has an effect only while refuse is set, so the starting value 0
    // does not block ordinary zeros.
    long refused = 0;

    // Adds the blank before an entry and not after it, so that the log has no trailing blank that
    // expectations would have to repeat.
    void note(std::string const& text)
    {
        if (!log.empty()) log += ' ';
        log += text;
    }

    void raw(std::string const& text) override { note("raw(" + text + ")"); }
    void output(K::Variable const*) override { note("output(Variable)"); }
    void output(K::Filter const*) override { note("output(Filter)"); }
    void write(K::Expression const*) override { note("write"); }
    // Only the presence of an else list is logged. The two bodies are not generated, so their own
    // operations do not appear in the log.
    void condition(K::Expression const*, K::Statements const*, K::Statements const* otherwise) override
    {
        note(otherwise ? "condition(else)" : "condition");
    }
    // The three overloads log different arguments, which shows how a variable is reached: $a by
    // its name, $a.b by a variable and a name, $a[1] by a variable and an index expression.
    void varPointer(K::Variable const*, std::string const& name) override { note("varPointer(Variable," + name + ")"); }
    void varPointer(K::Variable const*, K::Expression const*) override { note("varPointer(Variable,Expression)"); }
    void varPointer(std::string const& name) override { note("varPointer(" + name + ")"); }
    void stringValue(std::string const& value) override { note("stringValue(" + value + ")"); }
    void integerValue(std::int64_t value) override
    {
        // Thrown before the entry is noted, so a refused value leaves no trace in the log and only
        // the node's second attempt can be seen.
        if (refuse && value == refused) throw std::runtime_error("refused");
        note("integerValue(" + std::to_string(value) + ")");
    }
    void doubleValue(double value) override
    {
        if (refuse && value == refused) throw std::runtime_error("refused");
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        note(std::string("doubleValue(") + text + ")");
    }
    void stringVariable(K::Variable const*) override { note("stringVariable"); }
    void integerVariable(K::Variable const*) override { note("integerVariable"); }
    void booleanVariable(K::Variable const*) override { note("booleanVariable"); }
    void doubleVariable(K::Variable const*) override { note("doubleVariable"); }
    void variable(K::Variable const*) override { note("variable"); }
    void pointerString(K::Expression const*) override { note("pointerString"); }
    void pointerInteger(K::Expression const*) override { note("pointerInteger"); }
    void pointerDouble(K::Expression const*) override { note("pointerDouble"); }
    void pointerBoolean(K::Expression const*) override { note("pointerBoolean"); }
    void negateBoolean(K::Expression const*) override { note("negateBoolean"); }
// These operations share one signature, so the macro writes an override that logs its own name.
// The name passed must match the generator method exactly; override turns a misspelling into a
// compile error.
#define KARVOLIN_BINARY(name) \
    void name(K::Expression const*, K::Expression const*) override { note(#name); }
    KARVOLIN_BINARY(integerPlus)
    KARVOLIN_BINARY(doublePlus)
    KARVOLIN_BINARY(pointerPlus)
    KARVOLIN_BINARY(integerMinus)
    KARVOLIN_BINARY(doubleMinus)
    KARVOLIN_BINARY(pointerMinus)
    KARVOLIN_BINARY(integerMultiply)
    KARVOLIN_BINARY(doubleMultiply)
    KARVOLIN_BINARY(pointerMultiply)
    KARVOLIN_BINARY(integerDivide)
    KARVOLIN_BINARY(doubleDivide)
    KARVOLIN_BINARY(pointerDivide)
    KARVOLIN_BINARY(integerModulo)
    KARVOLIN_BINARY(pointerModulo)
    KARVOLIN_BINARY(equals)
    KARVOLIN_BINARY(notEquals)
    KARVOLIN_BINARY(greater)
    KARVOLIN_BINARY(greaterEquals)
    KARVOLIN_BINARY(lesser)
    KARVOLIN_BINARY(lesserEquals)
    KARVOLIN_BINARY(regex)
    KARVOLIN_BINARY(booleanAnd)
    KARVOLIN_BINARY(booleanOr)
#undef KARVOLIN_BINARY
    void modifiers(K::Modifiers const*, K::Variable const*) override { note("modifiers"); }
    void modifiersString(K::Modifiers const*, K::Variable const*) override { note("modifiersString"); }
    void modifiersBoolean(K::Modifiers const*, K::Variable const*) override { note("modifiersBoolean"); }
    void modifiersDouble(K::Modifiers const*, K::Variable const*) override { note("modifiersDouble"); }
    void parameters(K::Parameters const*) override { note("parameters"); }
    // A loop without a key logs nothing before the comma: {foreach $l as $v} gives foreach(,v),
    // and one with key, value and else gives foreach(k,v,else).
    void foreach(K::Variable const*, std::string const& key, std::string const& value, K::Statements const*,
                 K::Statements const* otherwise) override
    {
        note("foreach(" + key + "," + value + (otherwise ? ",else)" : ")"));
    }
    void assign(std::string const& name, K::Expression const*) override { note("assign(" + name + ")"); }
};

// What each conversion of the template's single expression calls, or the
// message it throws with. Columns: integer, double, boolean, string, value,
// output.
struct DispatchCase {
    char const* text;
    // The position in this array is the form number that run() switches on, so the column order
    // and the cases there must be changed together.
    char const* forms[6];
};

// Carries out one conversion and reduces the outcome to a single string, either the recorder's log
// or the kind and message of the exception. That way the table can state successes and failures in
// the same column.
std::string run(K::Expression const* expression, int form, Recorder& recorder)
{
    try {
        // Form 5 falls to the default branch and calls output(), the last column of the table.
        switch (form) {
        case 0: expression->toInteger(&recorder); break;
        case 1: expression->toDouble(&recorder); break;
        case 2: expression->toBoolean(&recorder); break;
        case 3: expression->toString(&recorder); break;
        case 4: expression->toPointer(&recorder); break;
        default: expression->output(&recorder);
        }
    } catch (Karvolin::CompileError const& error) {
        // A node has no position in the template, so its error carries -1 as the line and its
        // message has no "at line" part, unlike the errors raised while parsing.
        EXPECT_EQ(error.line(), -1);
        return std::string("CompileError: ") + error.what();
    } catch (std::runtime_error const& error) {
        // Handlers are tried from top to bottom, so the CompileError one stands first and this one
        // receives the other runtime errors. The differing prefixes let the table tell the two
        // kinds apart.
        return std::string("runtime_error: ") + error.what();
    }
    return recorder.log;
}

// The messages expected where a node does not support a conversion. The first "CompileError: " is
// the prefix added by run(); the rest is the text of the exception itself.
char const* const noInteger = "CompileError: Compile error: Default internal toInteger implementation called";
char const* const noDouble = "CompileError: Compile error: Default internal toDouble implementation called";
char const* const noBoolean = "CompileError: Compile error: Default internal toBoolean implementation called";
char const* const noString = "CompileError: Compile error: Default internal toString implementation called";
char const* const noPointer = "CompileError: Compile error: Default internal toPointer implementation called";

TEST(Parser, NodesCallTheirGeneratorOperations)
{
    // Literals are converted by the parser's nodes: -2.50 becomes -2 as an integer, truncated
    // towards zero, 1 as a boolean because it is not zero, and -2.50 as a string. Text is read as
    // far as it forms a number: '-2.5e1x' gives -2 as an integer, stopping at the point, but -25
    // as a double, using the exponent. Comparisons use the same operation for integer and boolean.
    // Modulo uses the integer operation for double too.
    DispatchCase const cases[] = {
        {"{$a}", {"integerVariable", "doubleVariable", "booleanVariable", "stringVariable", "varPointer(a)",
                  "output(Variable)"}},
        {"{$a.b}", {"integerVariable", "doubleVariable", "booleanVariable", "stringVariable",
                    "varPointer(Variable,b)", "output(Variable)"}},
        {"{$a[1]}", {"integerVariable", "doubleVariable", "booleanVariable", "stringVariable",
                     "varPointer(Variable,Expression)", "output(Variable)"}},
        {"{$a|upper}", {"runtime_error: Non-default integer implementation called", "modifiersDouble",
                        "modifiersBoolean", "modifiersString", "modifiers", "output(Filter)"}},
        {"{(true)}", {"integerValue(1)", "doubleValue(1)", "integerValue(1)", "stringValue()", "pointerBoolean",
                    "write"}},
        {"{(false)}", {"integerValue(0)", "doubleValue(0)", "integerValue(0)", "stringValue()", "pointerBoolean",
                     "write"}},
        {"{007}", {"integerValue(7)", "doubleValue(7)", "integerValue(1)", "stringValue(007)", "pointerInteger",
                   "write"}},
        {"{0}", {"integerValue(0)", "doubleValue(0)", "integerValue(0)", "stringValue(0)", "pointerInteger",
                 "write"}},
        {"{-2.50}", {"integerValue(-2)", "doubleValue(-2.5)", "integerValue(1)", "stringValue(-2.50)",
                     "pointerDouble", "write"}},
        {"{0.0}", {"integerValue(0)", "doubleValue(0)", "integerValue(0)", "stringValue(0.0)", "pointerDouble",
                   "write"}},
        // Beyond the 64-bit range a double saturates instead of overflowing.
        {"{1.0e400}", {"integerValue(9223372036854775807)", "doubleValue(inf)", "integerValue(1)",
                       "stringValue(1.0e400)", "pointerDouble", "write"}},
        {"{-1.0e400}", {"integerValue(-9223372036854775808)", "doubleValue(-inf)", "integerValue(1)",
                        "stringValue(-1.0e400)", "pointerDouble", "write"}},
        {"{' 42abc'}", {"integerValue(42)", "doubleValue(42)", "integerValue(1)", "stringValue( 42abc)",
                        "pointerString", "write"}},
        {"{'-2.5e1x'}", {"integerValue(-2)", "doubleValue(-25)", "integerValue(1)", "stringValue(-2.5e1x)",
                         "pointerString", "write"}},
        {"{''}", {"integerValue(0)", "doubleValue(0)", "integerValue(0)", "stringValue()", "pointerString",
                  "write"}},
        {"{not $a}", {noInteger, noDouble, "negateBoolean", noString, noPointer, "write"}},
        {"{1 + 2}", {"integerPlus", "doublePlus", noBoolean, noString, "pointerPlus", "write"}},
        {"{1 - 2}", {"integerMinus", "doubleMinus", noBoolean, noString, "pointerMinus", "write"}},
        {"{1 * 2}", {"integerMultiply", "doubleMultiply", noBoolean, noString, "pointerMultiply", "write"}},
        {"{1 / 2}", {"integerDivide", "doubleDivide", noBoolean, noString, "pointerDivide", "write"}},
        {"{1 % 2}", {"integerModulo", "integerModulo", noBoolean, noString, "pointerModulo", "write"}},
        {"{1 == 2}", {"equals", noDouble, "equals", noString, noPointer, "write"}},
        {"{1 != 2}", {"notEquals", noDouble, "notEquals", noString, noPointer, "write"}},
        {"{1 < 2}", {"lesser", noDouble, "lesser", noString, noPointer, "write"}},
        {"{1 <= 2}", {"lesserEquals", noDouble, "lesserEquals", noString, noPointer, "write"}},
        {"{1 > 2}", {"greater", noDouble, "greater", noString, noPointer, "write"}},
        {"{1 >= 2}", {"greaterEquals", noDouble, "greaterEquals", noString, noPointer, "write"}},
        {"{$a =~ 'x'}", {"regex", noDouble, "regex", noString, noPointer, "write"}},
        {"{1 and 2}", {"booleanAnd", noDouble, "booleanAnd", "stringValue()", noPointer, "write"}},
        {"{1 or 2}", {"booleanOr", noDouble, "booleanOr", "stringValue()", noPointer, "write"}},
    };
    for (auto const& c : cases) {
        K::SyntaxTree tree;
        tree.parse(c.text, std::strlen(c.text), 2);
        auto const* statement = dynamic_cast<K::ExpressionStatement const*>(tree.statements()->statements()[0].get());
        ASSERT_NE(statement, nullptr) << c.text;
        for (int form = 0; form < 6; ++form) {
            // Each form gets a new recorder, so its log holds the calls of that one conversion and
            // not those of the forms before it.
            Recorder recorder;
            EXPECT_EQ(run(statement->expression(), form, recorder), c.forms[form]) << c.text << " form " << form;
        }
    }
}

// The number 5 is wrapped in a variable so that a modifier can work on it. Its pointer conversion
// asks for a string pointer, although the literal inside is an integer, and its string conversion
// goes through the variable operation.
TEST(Parser, AnonymousVariableIsAStringValue)
{
    K::SyntaxTree tree;
    tree.parse("{5|upper}", 9, 2);
    auto const* out = static_cast<K::ExpressionStatement const*>(tree.statements()->statements()[0].get());
    auto const* variable = static_cast<K::Filter const*>(out->expression())->variable();
    Recorder recorder;
    variable->toPointer(&recorder);
    variable->toString(&recorder);
    EXPECT_EQ(recorder.log, "pointerString stringVariable");
}

TEST(Parser, StringConversionFallsBackToZero)
{
    // When the generator refuses the number a string reads as, the node asks
    // for 0 instead.
    K::SyntaxTree tree;
    // The 6 counts the characters of the template, quotes and braces included.
    tree.parse("{'42'}", 6, 2);
    auto const* expression =
        static_cast<K::ExpressionStatement const*>(tree.statements()->statements()[0].get())->expression();
    Recorder recorder;
    recorder.refuse = true;
    // Reading '42' yields integerValue(42), which throws, and the node then calls integerValue(0),
    // which is accepted because 0 is not the refused number. The double conversion follows the
    // same path, since 42.0 also compares equal to the refused value.
    recorder.refused = 42;
    expression->toInteger(&recorder);
    expression->toDouble(&recorder);
    EXPECT_EQ(recorder.log, "integerValue(0) doubleValue(0)");
}

// Here whole statement lists generate themselves, one operation for each statement. The recorder
// does not descend into bodies, so {if 1}a{/if} logs condition without a raw(a).
TEST(Parser, StatementsCallTheirGeneratorOperations)
{
    struct {
        char const* text;
        char const* log;
    } const cases[] = {
        {"x\n{literal}{y}{/literal}", "raw(x\n) raw({y})"},
        {"{$a}{$a|raw}{1}{'s'}", "output(Variable) output(Filter) write write"},
        {"{if 1}a{/if}{if 1}a{else}b{/if}{if 1}a{elseif 2}b{/if}", "condition condition(else) condition(else)"},
        {"{foreach $l as $v}a{/foreach}{foreach $l as $k => $v}a{foreachelse}b{/foreach}",
         "foreach(,v) foreach(k,v,else)"},
        {"{foreach $v in $l}a{foreachelse}b{/foreach}", "foreach(,v,else)"},
        {"{assign 1 to $x}{$y = $x}", "assign(x) assign(y)"},
    };
    for (auto const& c : cases) {
        K::SyntaxTree tree;
        tree.parse(c.text, std::strlen(c.text), 2);
        Recorder recorder;
        tree.statements()->generate(&recorder);
        EXPECT_EQ(recorder.log, c.log) << c.text;
    }
}

// One row of the error table: the template, the full message and the line reported separately by
// the exception. The line appears in both message and line, so both must be adjusted when a
// template gains a newline.
struct ErrorCase {
    int version; // 0: both versions
    char const* name;
    std::string text;
    char const* message;
    int line;
};

void PrintTo(ErrorCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ParserError : public testing::TestWithParam<ErrorCase> {
};

// Expects the parse to throw under each version the row names. Rows with version 0 run for both,
// and the others skip the version that does not apply.
TEST_P(ParserError, Fails)
{
    auto const& c = GetParam();
    for (int version : {1, 2}) {
        if (c.version != 0 && c.version != version) continue;
        SCOPED_TRACE("version " + std::to_string(version));
        K::SyntaxTree tree;
        try {
            tree.parse(c.text.data(), c.text.size(), version);
            // Reached only if parse() returned normally. Without it, a template that is wrongly
            // accepted would skip the handler and its two checks.
            ADD_FAILURE() << "no error";
        } catch (Karvolin::CompileError const& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.line(), c.line);
        }
        // Checked after the exception was handled: a failed parse must not leave a partial
        // statement list behind, not even for templates whose first part was correct, such as
        // {$a}{mode=html}.
        EXPECT_EQ(tree.statements(), nullptr);
    }
}

// Builds the deep and long templates. A count of 0 or less gives an empty string.
std::string repeat(std::string const& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserError,
    testing::Values(
        ErrorCase{0, "unknownToken", "a\nb\n{if}", "Compile error at line 3: Unknown token", 3},
        ErrorCase{1, "regexInVersionOne", "{$a =~ 'x'}", "Compile error at line 1: Unknown token", 1},
        ErrorCase{0, "carriageReturnInTag", "{$x\r}", "Compile error at line 1: Unknown token", 1},
        ErrorCase{0, "unclosedIf", "{if $a}\nx", "Compile error at line 2: Parse failure", 2},
        ErrorCase{0, "escapeAlone", "{escape}", "Compile error at line 1: Parse failure", 1},
        ErrorCase{0, "modeAlone", "{mode=json}", "Compile error at line 1: Parse failure", 1},
        ErrorCase{0, "missingBrace", "x\n{$x", "Compile error at line 2: Parse failure", 2},
        ErrorCase{0, "unfinishedLiteralAlone", "{literal}abc", "Compile error at line 1: Parse failure", 1},
        ErrorCase{0, "escapeNotFirst", "x{escape}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "modeNotFirst", "{$a}{mode=html}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "emptyIfBody", "{if $a}{/if}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "emptyElse", "{if $a}x{else}{/if}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "emptyLoopBody", "{foreach $a as $b}{/foreach}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "variableParameter", "{$a|x:$b}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "minusVariable", "{-$a}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "minusParentheses", "{-(1)}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "modifierOnParentheses", "{(1)|upper}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "loopOverLiteral", "{foreach 1 as $v}x{/foreach}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "loopOverExpression", "{foreach $a + 1 as $v}x{/foreach}",
                  "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "assignToMember", "{assign 1 to $a.b}", "Compile error at line 1: Syntax error", 1},
        ErrorCase{0, "strayElse", "line\n{if $a}\n{else}\n{else}", "Compile error at line 4: Syntax error", 4},
        ErrorCase{0, "strayEnd", "x\n\n{/foreach}", "Compile error at line 3: Syntax error", 3},
        ErrorCase{0, "nestingTooDeep", repeat("{if 1}", 400) + "x", "Compile error at line 1: Stack overflow", 1},
        ErrorCase{0, "parenthesesTooDeep", "{" + repeat("(", 1200) + "1}", "Compile error at line 1: Stack overflow",
                  1},
        // The token that overflows the stack carries text (a variable name).
        ErrorCase{0, "overflowOnTokenWithText", "{" + repeat("(", 998) + "$a}",
                  "Compile error at line 1: Stack overflow", 1},
        ErrorCase{0, "operatorChainTooDeep", "{1" + repeat("+1", 1000) + "}",
                  "Compile error at line 1: Stack overflow", 1},
        ErrorCase{0, "memberChainTooDeep", "{$a" + repeat(".b", 1000) + "}", "Compile error at line 1: Stack overflow",
                  1},
        ErrorCase{0, "indexChainTooDeep", "\n{$a" + repeat("[0]", 1000) + "}",
                  "Compile error at line 2: Stack overflow", 2}),
    [](auto const& info) { return std::string(info.param.name) + "V" + std::to_string(info.param.version); });

// The counterpart of the rows that end in Stack overflow. A chain of n plus signs has depth n + 1,
// so maximumDepth - 1 of them reach the limit exactly and must still be accepted.
TEST(Parser, LongTemplatesAreNotTooDeep)
{
    // Length is not bounded, only depth: statement lists, modifier chains and
    // parameter lists stay flat, and an expression may be as deep as allowed.
    std::string const text = repeat("{$a}x", 20000) + "{$a" + repeat("|m:1", 5000) + "}" + "{1" +
                             repeat("+1", K::TokenProcessor::maximumDepth - 1) + "}";
    K::SyntaxTree tree;
    ASSERT_NO_THROW(tree.parse(text.data(), text.size(), 2));
    auto const& statements = tree.statements()->statements();
    // The 20000 repetitions of {$a}x give 40000 statements, one output and one raw text each. The
    // filter follows at index 40000 and the sum at 40001, which makes 40002; the unchecked casts
    // below depend on these positions.
    ASSERT_EQ(statements.size(), 40002u);
    auto const* filter = static_cast<K::Filter const*>(
        static_cast<K::ExpressionStatement const*>(statements[40000].get())->expression());
    EXPECT_EQ(filter->modifiers()->size(), 5000u);
    // The last of the 5000 modifiers is inspected to show that a long chain keeps its parameters
    // with the right modifier up to its end.
    EXPECT_EQ(filter->modifiers()->modifiers()[4999]->parameters()->size(), 1u);
    auto const* sum = static_cast<K::ExpressionStatement const*>(statements[40001].get())->expression();
    EXPECT_EQ(sum->depth(), K::TokenProcessor::maximumDepth);
}

// Drives the parser without the tokenizer. A token with text comes with a Token object, the others
// with a null pointer, and process() returns whether the token was accepted.
TEST(Parser, FedTokenByToken)
{
    // The driver on its own: tokens handed over one by one.
    K::SyntaxTree tree;
    EXPECT_TRUE(tree.process(Karvolin::Internal::Tokens::Escape, nullptr));
    // The Token is handed over with the call and not deleted here; the tree has charge of it from
    // then on.
    EXPECT_TRUE(tree.process(Karvolin::Internal::Tokens::Raw, new K::Token("<p>")));
    // The end of input has to be fed explicitly. It completes the parse, after which the
    // statements and the mode can be read.
    EXPECT_TRUE(tree.process(Karvolin::Internal::Tokens::EndOfInput, nullptr));
    EXPECT_EQ(dump(tree.statements()), R"(["<p>"])");
    EXPECT_EQ(tree.mode(), "html");

    K::SyntaxTree refused;
    // At this level a refused token is reported by the return value and error(), not by an
    // exception. The message has no line number, since the caller supplied tokens and no
    // positions.
    EXPECT_FALSE(refused.process(Karvolin::Internal::Tokens::EndIf, nullptr));
    EXPECT_EQ(refused.error(), "Syntax error");

    // A tree dropped half-way releases what its parser holds.
    K::SyntaxTree unfinished;
    // Stops inside an open if, with no end of input, so two Token objects are still in the
    // parser's care when the tree goes out of scope. A leak would not fail an expectation here; it
    // takes a leak checker to show it.
    EXPECT_TRUE(unfinished.process(Karvolin::Internal::Tokens::If, nullptr));
    EXPECT_TRUE(unfinished.process(Karvolin::Internal::Tokens::Variable, new K::Token("a")));
    EXPECT_TRUE(unfinished.process(Karvolin::Internal::Tokens::EndBraces, nullptr));
    EXPECT_TRUE(unfinished.process(Karvolin::Internal::Tokens::Raw, new K::Token("x")));
}

TEST(Parser, Trace)
{
    char* buffer = nullptr;
    size_t size = 0;
    // A stream that writes into memory it allocates itself. Buffer and size are reliable only
    // after a flush or close, and the memory belongs to the caller.
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    char prefix[] = "trace: ";
    // Tracing is switched on by a free function that takes no tree, so it is set before the parse
    // and applies beyond this one tree. The prefix array stays in scope until tracing is off
    // again.
    KarvolinParseTrace(stream, prefix);
    K::SyntaxTree tree;
    tree.parse("x", 1, 2);
    // Must come before the stream is closed, or later parses in the same process could write to a
    // closed stream.
    KarvolinParseTrace(nullptr, nullptr);
    std::fclose(stream);
    // The text is copied after fclose(), when buffer and size have their final values, and before
    // the buffer is freed. The checks below then work on the copy.
    std::string const trace(buffer, size);
    std::free(buffer);
    // Looks for two fragments only, the first token and the final acceptance, so the remaining
    // trace output may change without breaking the test. The whole trace is printed on failure.
    EXPECT_NE(trace.find("trace: Input 'RAW'"), std::string::npos) << trace;
    EXPECT_NE(trace.find("trace: Accept!"), std::string::npos) << trace;
}

} // namespace
