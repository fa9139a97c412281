// Hostile templates: texts derived from valid templates by truncating,
// flipping bits, splicing, inserting the language's own tokens and nesting,
// compiled in both syntax versions from buffers of their exact size, and
// run against a small data set when they compile. The only outcomes allowed
// are a compiled template or the engine's std::runtime_error (CompileError
// or a back-end failure), and then an output or a RunTimeError; a crash, a
// read past a buffer, undefined behaviour or an exception escaping from a
// modifier or compiled code fails the test (the sanitizers abort, and an
// exception crossing a noexcept callback terminates).
//
// The modifiers, escapers and the date reader of date_format are fed
// hostile values and parameters directly as well.

#include "support/templatedata.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/buffer.h"
#include "karvolin/ccode.h"
#include "karvolin/compileerror.h"
#include "karvolin/data.h"
#include "karvolin/escaper.h"
#include "karvolin/handler.h"
#include "karvolin/tokenprocessor.h"
#include "karvolin/modifier.h"
#include "karvolin/modifiers.h"
#include "karvolin/parsedtime.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/syntaxtree.h"
#include "karvolin/template.h"

#include "support/mutator.h"

namespace {

using Glimmerant::Testing::Mutator;
using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Modifier;
using Karvolin::ParsedTime;
using Karvolin::Template;
using Karvolin::VariantValue;

// Valid templates to start from: those of the other template tests, with
// every statement, operator, modifier and escaping mode among them.
std::vector<std::string> const templates = {
    "Hello {$name}!",
    "{escape}<b>{$name}</b>",
    "{escape}{$name|upper|raw}",
    "{mode=url}q={$name}",
    "{mode=json}{$quoted}",
    "{ldelim}{$count}{rdelim}",
    "{1 + 2} {7 / 2} {7.0 / 2} {0.1 + 0.2} {10 / 3.0} {2.0 * 1}",
    "{-7 / 2} {-7 % 3} {7 / -1} {1 + 2 * 3} {(1 + 2) * 3}",
    "{9223372036854775807 + 1} {-9223372036854775807 - 2}",
    "{$count + $price} {$count + '3'} {'1.5' + $count} {$count % 4}",
    "{1 == 1} {1 < 0} {not 1 == 2} {true and false} {true or false}",
    "{if $count > 10}a{elseif $count > 5}b{else}c{/if}",
    "{if $zero}t{else}f{/if}{if $empty}t{else}f{/if}{if $missing}t{else}f{/if}{if $list}t{/if}",
    "{if $nan == 0.0}eq{else}ne{/if} {if $nan < 1.0}lt{else}nlt{/if}",
    "{if $blob == $blob2}eq{else}ne{/if}",
    "{foreach $list as $k => $v}{$k}={$v};{/foreach}",
    "{foreach $map as $k => $v}{$k}={$v};{/foreach}",
    "{foreach $v in $list}{$v}{/foreach}",
    "{foreach $missing as $v}x{foreachelse}else{/foreach}",
    "{foreach $nested.items as $item}{$item.title}:{foreach $list as $v}{$v}{/foreach};{/foreach}",
    "{$nested.items[1].title} {$list[$count - 6]} {$map['x']} {$map.a} [{$list[5]}]",
    "{$x = 5}{$x * $x}{assign 'q' to $y}{$y}",
    "{$t = 1.5}{$t} {$b = true}{$b} {$s = $name|upper}{$s} [{$u = $missing}{$u}]",
    "{$text|truncate:13}|{$text|truncate:13:'...':true}",
    "{$text|replace:'quick':'slow'|ucfirst}",
    "{$price|number_format:2} {$text|substr:4:5} {'abc'|spacify:'-'} {$text|count_words}",
    "{$text|regex_replace:'o(\\w)':'0$1'}",
    "{$empty|default:5} {$empty|default:1.5} {$empty|default:true} {$empty|default:'s'}",
    "{if $text|strlen > 10}long{/if} {if $text|upper == 'THE QUICK BROWN FOX'}same{/if}",
    "{if $name =~ '^Ad'}m{else}n{/if}{if 'abc' =~ 'B'}m{else}n{/if}",
    "{$date|date_format:'%Y-%m-%d %H:%M:%S'} {'+1 day'|date_format}",
    "{$text|indent:3:'>'} {$text|nl2br} {$text|capitalize:true} {$text|cat:'x':2}",
    "{$text|strstr:'brown':true} {$text|strpos:'fox'} {$list|count} {$empty|empty}",
    "{$quoted|jsonencode} {$quoted|urlencode|urldecode} {$name|escape:'html'} {$text|trim}",
    "{$name|base64_encode|base64_decode} {$name|md5} {$name|sha1} {$name|sha256}",
    "{foreach $list|range:1:2 as $k => $v}{$k}{$v}{/foreach}",
    "{literal}{$not} parsed{/literal}{$count}",
    "{ this is literal output in version 1}{$count}",
    "{$smarty.now}{$count|count_characters:true}{$text|count_paragraphs}",
    "{if not $flag and ($count >= 7 or $price <= 2.5) and $name != 'x'}y{/if}",
};

// The language's own tokens, and values that strain it.
std::vector<std::string> const templateTokens = {
    "{", "}", "{if ", "{/if}", "{else}", "{elseif ", "{foreach ", "{/foreach}", "{foreachelse}", "{assign ",
    " to ", " as ", " in ", " => ", "{literal}", "{/literal}", "{ldelim}", "{rdelim}", "{escape}", "{mode=",
    "$name", "$list", "$map", "$nested.items", "$count", "$missing", "|upper", "|truncate:5", "|date_format",
    "|regex_replace:'(a+)+$':'x'", "|range:", "|number_format:", ":", "'", "\"", "\\", "(", ")", "[", "]", ".",
    "=~", "==", "!=", "<=", " and ", " or ", " not ", "!", "&&", "+", "-", "*", "/", "%", "=", "\n",
    "9223372036854775807", "-9223372036854775808", "1.5e308", "0", "0.0", "-1", "1e400", "99999999999999999999",
    std::string("\0", 1), "\xC3", "\xFF", "{ ", "{\n", "{$", "$",
};

using Glimmerant::Testing::sample;

Mutator::Classes const templateClasses = {
    {"$name", "$list", "$map", "$count", "$price", "$nan", "$missing", "$nested", "$blob", "$min", "$flag", "$empty",
     "$none", "$smarty", "$text", "$date", "$zero", "$quoted", "$nested.items", "$list[0]", "$map.x"},
    {"upper", "truncate", "date_format", "regex_replace", "range", "number_format", "indent", "spacify", "cat",
     "replace", "substr", "strstr", "strpos", "jsondecode", "base64_decode", "count", "escape", "default", "nl2br",
     "capitalize", "count_words", "trim", "urldecode", "md5", "empty", "strlen", "nosuchmodifier"},
    {"0", "1", "2", "7", "13", "2.5", "0.0", "9223372036854775807", "99999999999999999999", "1.5e308", "4.9e-324",
     "1074", "2147483648", "16777216"},
    {"'x'", "''", "'...'", "'%Y-%m-%d'", "'(a+)+$'", "'$1'", "'html'", "'url'", "'\\'", "'%'", "'+1 day'",
     "'@-1'", "'\\u'", "' '"},
    {"==", "!=", "<", ">=", "=~", "+", "-", "*", "/", "%", " and ", " or "},
};

std::vector<Mutator::Nest> const templateNests = {
    {"{if $flag}", "{/if}"},       {"{foreach $list as $v}", "{/foreach}"}, {"{(", ")}"}, {"{not ", "}"},
    {"{$list[", "]}"},             {"{$name|upper|", "}"},                  {"(", ")"},   {"{literal}", "{/literal}"},
    {"{if $count}", "{else}{/if}"},
};

// The bytes of `text` in a heap block of exactly their size, as the only
// copy the engine sees: a read past the end is caught by the sanitizer.
std::unique_ptr<char[]> exact(std::string const& text)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return bytes;
}

// Compiles `text` and, when it compiles, runs it without escaping and with
// the escaping numbered `escaping`. Returns whether it compiled.
bool compileAndRun(std::string const& text, std::int64_t version, Data const& data, size_t escaping = 0)
{
    std::unique_ptr<Template> compiled;
    {
        auto bytes = exact(text);
        try {
            compiled = std::make_unique<Template>(Buffer(bytes.get(), text.size(), version));
        } catch (std::runtime_error const&) {
            // CompileError, or a node that has no form the back end needs.
            return false;
        }
    }
    static char const* const escapings[] = {"html", "json", "url", "base64"};
    for (char const* name : {"raw", escapings[escaping % std::size(escapings)]}) {
        try {
            std::string const output = compiled->process(data, name);
            (void)output;
        } catch (Karvolin::RunTimeError const&) {
        }
    }
    (void)compiled->personalized();
    (void)compiled->encoding();
    // Whatever compiles natively has a C text too (modifier parameters it
    // cannot express are refused with a CompileError).
    try {
        std::string const program = compiled->compile();
        EXPECT_EQ(program.rfind("#include <karvolin/callbacks.h>\n", 0), 0U);
    } catch (Karvolin::CompileError const&) {
    }
    return true;
}

void runTemplates(uint32_t seed, size_t count)
{
    Data const data = sample();
    Mutator mutator(templates, seed, {.tokens = templateTokens, .nests = templateNests, .classes = templateClasses});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        compileAndRun(text, 1 + static_cast<std::int64_t>(i % 2), data, i / 2);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(TemplateRobustness, MutatedTemplates1) { runTemplates(1, 1200); }
TEST(TemplateRobustness, MutatedTemplates2) { runTemplates(2, 1200); }
TEST(TemplateRobustness, MutatedTemplates3) { runTemplates(3, 1200); }
TEST(TemplateRobustness, MutatedTemplates4) { runTemplates(4, 1200); }

TEST(TemplateRobustness, EveryPrefixOfEveryTemplate)
{
    // A template cut anywhere: inside a tag, a string, a literal block.
    Data const data = sample();
    for (std::string const& text : templates) {
        for (size_t size = 0; size <= text.size(); size += 2) {
            for (std::int64_t version : {1, 2}) compileAndRun(text.substr(0, size), version, data);
        }
    }
}

TEST(TemplateRobustness, RandomBytes)
{
    Data const data = sample();
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        std::string text(random() % 48, '\0');
        // Mostly the bytes the language uses, so that tags open and close.
        static char const alphabet[] = "{}$|:'\"()[]. =<>!+-*/%0123456789aeifnorstl\n\\";
        for (char& c : text) {
            c = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
        }
        compileAndRun(text, 1 + i % 2, data);
    }
}

std::string repeat(std::string const& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Templates whose syntax tree is `n` levels deep.
std::vector<std::string> nested(size_t n)
{
    return {
        "{" + repeat("(", n) + "1" + repeat(")", n) + "}",
        "{" + repeat("not ", n) + "1}",
        "{" + repeat("-", n) + "1}",
        "{1" + repeat(" + 1", n) + "}",
        "{$count" + repeat(" * $count", n) + "}",
        "{$nested" + repeat(".items", n) + "}",
        "{$list" + repeat("[0]", n) + "}",
        "{" + repeat("$list[", n) + "0" + repeat("]", n) + "}",
        "{" + repeat("$list[(", n) + "0" + repeat(")]", n) + "}",
        repeat("{if $flag}", n) + "x" + repeat("{/if}", n),
        repeat("{if $flag}a{elseif $count}", n) + "x" + repeat("{/if}", n),
        repeat("{foreach $list as $v}", n) + "x" + repeat("{/foreach}", n),
        repeat("{foreach $none as $v}{foreachelse}", n) + "x" + repeat("{/foreach}", n),
        "{" + repeat("'a' == ", n) + "'a'}",
        "{if " + repeat("$flag and ", n) + "$flag}y{/if}",
        "{if " + repeat("(", n) + "$flag" + repeat(" or $zero)", n) + "}y{/if}",
        "{$x = " + repeat("(1 + ", n) + "1" + repeat(")", n) + "}{$x}",
    };
}

// Templates with chains of `n` modifiers or parameters, which the parser
// keeps as flat lists.
std::vector<std::string> chained(size_t n)
{
    return {
        "{$name" + repeat("|upper", n) + "}",
        "{$name|cat" + repeat(":1", n) + "}",
        "{" + repeat("'a'|cat:", n) + "'b'}",
    };
}

TEST(TemplateRobustness, NestingWithinTheLimits)
{
    // Depths just inside the parser's limits compile and run, or fail with
    // a compile error: never a stack overflow in the parser, the tree, the
    // back end or the destructors. (Loops nested 8 deep over three entries
    // run 9840 passes.)
    Data const data = sample();
    for (size_t depth : {5, 8, 240, 330, 990, 1010}) {
        std::vector<std::string> texts = nested(depth);
        for (std::string& text : chained(depth)) texts.push_back(std::move(text));
        for (std::string const& text : texts) {
            SCOPED_TRACE(std::to_string(depth) + " " + text.substr(0, 40));
            for (std::int64_t version : {1, 2}) compileAndRun(text, version, data);
        }
    }
}

TEST(TemplateRobustness, NestingFarBeyondTheLimits)
{
    Data const data = sample();
    for (std::string const& text : nested(100000)) {
        SCOPED_TRACE(text.substr(0, 40));
        for (std::int64_t version : {1, 2}) EXPECT_FALSE(compileAndRun(text, version, data));
    }
    for (std::string const& text : chained(3000)) {
        SCOPED_TRACE(text.substr(0, 40));
        for (std::int64_t version : {1, 2}) compileAndRun(text, version, data);
    }
}

TEST(TemplateRobustness, ManyStatements)
{
    // Long but flat templates compile and run in time linear in their size.
    Data const data = sample();
    for (std::string const& text : {repeat("{$x = 1}", 3000) + "{$x}", repeat("{$count}", 3000),
                                    repeat("{literal}", 3000), repeat("{", 20000), repeat("}", 20000),
                                    repeat("{$", 20000), repeat("{if", 20000), repeat("'", 20000)}) {
        for (std::int64_t version : {1, 2}) compileAndRun(text, version, data);
    }
}

// Runs `text` (version 2) and answers the RunTimeError it ends with, or
// what it rendered when it did not fail.
std::string failure(std::string const& text, Data const& data)
{
    Template const compiled(Buffer(text, 2));
    try {
        return "rendered " + std::to_string(compiled.process(data, "raw").size()) + " bytes";
    } catch (Karvolin::RunTimeError const& error) {
        return error.what();
    }
}

TEST(TemplateRobustness, RunsHaveAnOperationBudget)
{
    // Found by the nesting tests: loops nested 60 deep over a list of three
    // entries ran 3 to the power 60 passes, a hang from a template of 1.3 KB.
    Data const data = sample();
    EXPECT_EQ(failure(repeat("{foreach $list as $v}", 60) + "x" + repeat("{/foreach}", 60), data),
              "RunTimeError: Too many operations");
    EXPECT_EQ(failure(repeat("{foreach $list as $v}", 60) + "{if false}x{/if}" + repeat("{/foreach}", 60), data),
              "RunTimeError: Too many operations");

    // 40000 loop passes are well within it.
    Data large = sample();
    VariantValue::Vector entries;
    for (long i = 0; i < 200; ++i) entries.emplace_back(i);
    large.assign("entries", VariantValue(std::move(entries)));
    Template const loops(Buffer("{foreach $entries as $a}{foreach $entries as $b}.{/foreach}{/foreach}", 2));
    EXPECT_EQ(loops.process(large, "raw"), std::string(40000, '.'));
}

TEST(TemplateRobustness, RunsHaveATextBudget)
{
    // Each pass makes 16 MB of y and an x, nine passes in all: without a
    // bound the run kept (or wrote) 144 MB, and deeper loops any amount.
    Data const data = sample();
    std::string const filler(4000, 'y');
    EXPECT_EQ(failure("{foreach $list as $a}{foreach $list as $b}{'x'|indent:4000:'" + filler + "'}{/foreach}{/foreach}",
                      data),
              "RunTimeError: Too much text");
    EXPECT_EQ(failure("{foreach $list as $a}{foreach $list as $b}{$x = 'x'|indent:4000:'" + filler +
                          "'}{/foreach}{/foreach}",
                      data),
              "RunTimeError: Too much text");

    // 12 MB made and written once is within it.
    Template const text(Buffer("{'x'|indent:3000:'" + filler + "'}", 2));
    EXPECT_EQ(text.process(data, "raw"), std::string(12000000, 'y') + "x");

    // One piece of literal text larger than the whole budget passes it too.
    EXPECT_EQ(failure(std::string(Karvolin::Internal::Handler::maximumBytes + 1, 'y'), data),
              "RunTimeError: Too much text");
}

// A template whose code holds more operations than compiling may cost.
// Its text is made only when its case runs.
struct OverBudget {
    char const* name;
    std::string (*text)();
    char const* message;
};

void PrintTo(OverBudget const& budget, std::ostream* stream)
{
    *stream << budget.name;
}

class CompileBudget : public testing::TestWithParam<OverBudget> {};

TEST_P(CompileBudget, RefusedWhileCompiling)
{
    // Found with a chain of a million modifiers, which took tens of seconds
    // and 3.8 GB to compile before its first run failed with "Too many
    // operations". The parse stops where the count passes the budget (the
    // line shows where), long before the end of these texts.
    OverBudget const& budget = GetParam();
    std::string const text = budget.text();
    for (std::int64_t version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        try {
            Template const compiled(Buffer(text, version));
            ADD_FAILURE() << "compiled";
        } catch (Karvolin::CompileError const& error) {
            EXPECT_STREQ(error.what(), budget.message);
        }
    }
}

// Each node of the tree is one operation, a modifier two; the budget is a
// hundred thousand.
INSTANTIATE_TEST_SUITE_P(
    Table, CompileBudget,
    testing::Values(
        // The 50,000th modifier passes it.
        OverBudget{"millionModifiers", [] { return "{$name" + repeat("|upper", 1000000) + "}"; },
                   "Compile error at line 1: Too many operations"},
        // Three a line (variable, output, newline text): the 100,001st is
        // the output of line 33,334, counted when the parser sees the
        // newline text after it, on line 33,335.
        OverBudget{"millionStatements", [] { return repeat("{$name}\n", 1000000); },
                   "Compile error at line 33335: Too many operations"},
        // A thousand sums of a thousand terms: native additions without any
        // call, which a run counts once per statement, are code to compile
        // all the same.
        OverBudget{"millionTermsInSums", [] { return repeat("{1" + repeat(" + 1", 999) + "}", 1000); },
                   "Compile error at line 1: Too many operations"},
        // One expression of a million terms is too deep long before that.
        OverBudget{"millionTermChain", [] { return "{1" + repeat(" + 1", 999999) + "}"; },
                   "Compile error at line 1: Stack overflow"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(TemplateRobustness, CompilingWithinTheBudget)
{
    // Modifier parameters are literals that become one constant list, so a
    // template can come this close to the budget without making that many
    // calls to compile. $empty (1), the parameters (1 each), default (2),
    // the chain (1) and its output (1): the budget exactly, and one more.
    // (The syntax versions differ in their tokenizers, not in what they
    // count.)
    size_t const parameters = Karvolin::Internal::TokenProcessor::maximumOperations - 5;
    std::string const within = "{$empty|default:'ok'" + repeat(":1", parameters - 1) + "}";
    Template const compiled(Buffer(within, 2));
    EXPECT_EQ(compiled.process(sample(), "raw"), "ok");

    std::string const beyond = "{$empty|default:'ok'" + repeat(":1", parameters) + "}";
    // The last operation is counted at the end of the input, where the
    // parser has accepted the template: no tree is left all the same.
    Karvolin::Internal::SyntaxTree tree;
    try {
        tree.parse(beyond.data(), beyond.size(), 2);
        ADD_FAILURE() << "parsed";
    } catch (Karvolin::CompileError const& error) {
        EXPECT_STREQ(error.what(), "Compile error at line 1: Too many operations");
    }
    EXPECT_EQ(tree.statements(), nullptr);
    // The C text is made from the same parse.
    try {
        Karvolin::Internal::CCode const program{Buffer(beyond, 2)};
        ADD_FAILURE() << "made C text";
    } catch (Karvolin::CompileError const& error) {
        EXPECT_STREQ(error.what(), "Compile error at line 1: Too many operations");
    }
}

// The names of every built-in modifier.
std::vector<std::string> const modifierNames = {
    "toupper", "tolower", "capitalize", "cat", "count_words", "count_characters", "count_paragraphs", "default",
    "escape", "indent", "replace", "nl2br", "spacify", "truncate", "count", "strlen", "empty", "ucfirst", "trim",
    "regex_replace", "substr", "strstr", "strpos", "number_format", "date_format", "jsonencode", "jsondecode",
    "urlencode", "urldecode", "range", "md5", "sha1", "sha256", "sha512", "base64_encode", "base64_decode",
};

// A value of a random kind: a text (often a mutated one), a number at or
// near the edges, a boolean, a list or a map.
VariantValue randomValue(Mutator& mutator, int depth = 0)
{
    switch (mutator.pick(depth > 1 ? 6 : 8)) {
    case 0:
    case 1: return VariantValue(mutator.next());
    case 2: {
        static long const edges[] = {0, 1, -1, 2, 7, 64, 1074, 1075, 4096, 1L << 31, -(1L << 31), (1L << 31) - 1,
                                     std::numeric_limits<long>::max(), std::numeric_limits<long>::min()};
        return VariantValue(edges[mutator.pick(std::size(edges))]);
    }
    case 3: {
        static double const edges[] = {0.0, -0.0, 0.5, -2.5, 1e308, -1e308, 1e-320,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(), 9.223372036854775807e18};
        return VariantValue(edges[mutator.pick(std::size(edges))]);
    }
    case 4: return VariantValue(mutator.pick(2) == 0);
    case 5: return VariantValue(std::string(mutator.pick(3) * 100, 'x'));
    case 6: {
        VariantValue::Vector list;
        for (size_t n = mutator.pick(5); n > 0; --n) list.push_back(randomValue(mutator, depth + 1));
        return VariantValue(std::move(list));
    }
    default: {
        VariantValue::Map map;
        for (size_t n = mutator.pick(5); n > 0; --n) map.emplace(mutator.next().substr(0, 8), randomValue(mutator, depth + 1));
        return VariantValue(std::move(map));
    }
    }
}

// Texts that the modifiers read: dates, patterns, formats, escapes.
std::vector<std::string> const modifierTexts = {
    "the quick brown fox", "Ada <&> \"quoted\" 'single'\n", "2024-01-31T10:15:30+02:00", "+1 day", "next monday",
    "Tue, 15 Nov 1994 08:12:31 GMT", "@1700000000", "%Y-%m-%d %H:%M:%S %A %B %Z %s %%", "(a+)+$", "o(\\w)",
    "$1$2\\0(?1)", "[[:alpha:]]*", "a%41%2b+%", "say \\\"hi\\\"\\u00e9\\ud83d", "Zm9vYmFy", "Zm9vYg==", "\xC3\xA9\xFF",
    "12345.678", "-0.5", "1e308", "", " \t\n\r", "line one\nline two\r\nthree",
};

std::vector<std::string> const modifierTokens = {
    "%", "%E", "%O", "\\", "(", ")", "*", "+", "?", "{", "}", "$", "&", ";", "\\u", "\\ud800", "=", "\n", "+1 ",
    " ago", " years", "99999999999999999999", "-", ":", "@", "T", "Z", std::string("\0", 1), "\xFF",
};

void runModifiers(uint32_t seed, size_t count)
{
    Data const data;
    Mutator mutator(modifierTexts, seed, {.tokens = modifierTokens, .nests = {{"(", ")"}, {"[", "]"}, {"(?:", ")*"}}});
    for (size_t i = 0; i < count; ++i) {
        std::string const& name = modifierNames[i % modifierNames.size()];
        Modifier* modifier = data.modifier(name.data(), name.size());
        if (modifier == nullptr) continue; // a digest without the OpenSSL library
        VariantValue const input = randomValue(mutator);
        std::vector<VariantValue> parameters;
        for (size_t n = mutator.pick(5); n > 0; --n) parameters.push_back(randomValue(mutator));
        SCOPED_TRACE(name + " of " + ::testing::PrintToString(input.toString()));
        try {
            VariantValue const result = modifier->modify(input, parameters);
            (void)result.toString();
        } catch (Modifier::NoModification const&) {
        }
    }
}

TEST(ModifierRobustness, HostileValuesAndParameters1) { runModifiers(1, 3000); }
TEST(ModifierRobustness, HostileValuesAndParameters2) { runModifiers(2, 3000); }

TEST(ModifierRobustness, DateFormatWithAnyClock)
{
    // The date reader and strftime at the ends of the clock's range.
    Mutator mutator(modifierTexts, 9, {.tokens = modifierTokens, .nests = {{"+1 ", " day"}}});
    long const clocks[] = {0, 1706711445, -1, std::numeric_limits<long>::max(), std::numeric_limits<long>::min(),
                           253402300799L, -62167219200L};
    for (int i = 0; i < 3000; ++i) {
        VariantValue const input = randomValue(mutator);
        std::vector<VariantValue> parameters;
        if (mutator.pick(2) == 0) parameters.push_back(randomValue(mutator));
        VariantValue const result =
            Karvolin::Internal::DateFormatModifier::format(input, parameters, clocks[mutator.pick(std::size(clocks))]);
        (void)result.toString();
    }
}

// Date texts of every form the reader knows, to mutate.
std::vector<std::string> const dates = {
    "2024-01-31", "2024-01-31T10:15:30Z", "2024-01-31 10:15:30.250", "2024-01-31T10:15:30+02:00",
    "20240131T101530", "1969-07-20 20:17:40 UTC", "Tue, 15 Nov 1994 08:12:31 +0000", "Tuesday, 15-Nov-94 08:12:31 GMT",
    "Tue Nov 15 08:12:31 1994", "Fri, 15 Nov 1994 08:12:31 GMT+02:00", "January 31st, 2024 5pm", "31 January 2024",
    "Sept 1", "1/31/2024", "31.01.99", "@1700000000.75", "10:30p.m.", "12am", "yesterday noon", "+1 week 2 days",
    "3 hours ago", "next month", "last friday", "this wednesday", "next monday 10:00", "2024-03-31 -1 month",
    "@0 +1 day", "tomorrow 8am",
};

std::vector<std::string> const dateTokens = {
    "+", "-", "@", ":", ".", ",", "/", "T", "Z", "UTC", "GMT+", "EST", " ago", " day", " days", " month",
    " years", " fortnight", " sec", "next ", "last ", "this ", "monday", "noon", "pm", "st", "9999999999999999999",
    "99999999999", "-9223372036854775808", "2147483648", "00", "60", "24", "29", "Feb", std::string("\0", 1),
};

TEST(DateReaderRobustness, MutatedDates)
{
    Mutator mutator(dates, 3, {.tokens = dateTokens, .nests = {{"+1 day ", ""}, {"next ", ""}, {"-99999 years ", ""}}});
    long const clocks[] = {0, 1706711445, -1, std::numeric_limits<long>::max(), std::numeric_limits<long>::min(),
                           253402300799L, -62167219200L, 1L << 40, -(1L << 40)};
    for (int i = 0; i < 5000; ++i) {
        std::string const text = mutator.next();
        auto bytes = exact(text);
        ParsedTime const parsed(std::string_view(bytes.get(), text.size()));
        EXPECT_EQ(parsed.valid(), parsed.error().empty());
        for (long clock : clocks) (void)parsed.resolve(clock);
    }
}

TEST(DateReaderRobustness, ClockAtTheEndsOfItsRange)
{
    // Found by the clock test above: a clock within a day of the lower end
    // of long overflowed while it was split into days and seconds.
    long const lowest = std::numeric_limits<long>::min();
    long const highest = std::numeric_limits<long>::max();
    EXPECT_FALSE(ParsedTime("now").resolve(lowest).has_value());
    EXPECT_FALSE(ParsedTime("now").resolve(highest).has_value());
    EXPECT_EQ(ParsedTime("@0").resolve(lowest), 0);
    EXPECT_EQ(ParsedTime("@0").resolve(highest), 0);
    // One second before the epoch is 23:59:59 of the day before.
    EXPECT_EQ(ParsedTime("now").resolve(-1), -1);
    EXPECT_EQ(ParsedTime("today").resolve(-1), -86400);
}

TEST(EscaperRobustness, EncodingAndDecodingAnyBytes)
{
    // Encoding reads back; decoding never fails on malformed escapes.
    std::mt19937 random(13);
    for (char const* name : {"html", "json", "url", "base64", "null"}) {
        Karvolin::Internal::Escaper const* escaper = Karvolin::Internal::Escaper::get(name);
        for (int i = 0; i < 600; ++i) {
            std::string bytes(random() % 40, '\0');
            static char const alphabet[] = "&;#x0123456789abcdefABCDEF%+\\u\"'<>=/ ";
            for (char& c : bytes) {
                c = random() % 2 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
            }
            std::string encoded = bytes;
            escaper->encode(encoded);
            std::string appended = "x";
            escaper->appendEncoded(appended, bytes);
            EXPECT_EQ(appended, "x" + encoded) << name;
            std::string decoded = bytes;
            escaper->decode(decoded);
            if (std::string(name) == "url" || std::string(name) == "null") {
                std::string back = encoded;
                EXPECT_EQ(escaper->decode(back), bytes) << name << " " << ::testing::PrintToString(bytes);
            }
        }
    }
}

} // namespace
