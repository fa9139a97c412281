// Templates end to end: text compiled to native code and run against data
// in both syntax versions: output and escaping, conditions, loops,
// assignments, modifier chains, regular expressions, division failures and
// the compile and run-time error texts.

#include "support/templatedata.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "karvolin/buffer.h"
#include "karvolin/compileerror.h"
#include "karvolin/data.h"
#include "karvolin/modifier.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;

using Glimmerant::Testing::sample;

std::string render(std::string const& text, std::int64_t version, Data const& data)
{
    Template compiled(Buffer(text, version));
    return compiled.process(data, compiled.encoding());
}

struct Case {
    char const* text;
    char const* expected;
};

// Cases that read the same in both syntax versions.
Case const cases[] = {
    // Output and escaping by the template's own mode.
    {"Hello {$name}!", "Hello Ada <&>!"},
    {"{escape}<b>{$name}</b>", "<b>Ada &lt;&amp;&gt;</b>"},
    {"{escape}{$name|raw}", "Ada <&>"},
    {"{escape}{$name|upper|raw}", "ADA <&>"},
    {"{escape}{$name|upper}", "ADA &lt;&amp;&gt;"},
    {"{escape}{'<i>'}", "<i>"},
    {"{escape}{$count} {$price} {$flag}", "7 2.5 true"},
    {"{mode=url}q={$name}", "q=Ada+%3C%26%3E"},
    {"{mode=json}{$quoted}", "say \\\"hi\\\"\\n"},
    {"{mode=HTML}{$name}", "Ada <&>"},
    {"{ldelim}{$count}{rdelim}", "{7}"},
    // Native arithmetic: integers wrap around, doubles print with at most
    // five decimals.
    {"{1 + 2} {7 / 2} {7.0 / 2} {0.1 + 0.2} {10 / 3.0} {2.0 * 1}", "3 3 3.5 0.3 3.33333 2"},
    {"{-7 / 2} {-7 % 3} {7 / -1} {1 + 2 * 3} {(1 + 2) * 3}", "-3 -1 -7 7 9"},
    {"{9223372036854775807 + 1}", "-9223372036854775808"},
    {"{-9223372036854775807 - 2}", "9223372036854775807"},
    {"{-9223372036854775808 / 1} {-9223372036854775807 % -1}", "-9223372036854775808 0"},
    {"{1.0 / $nan}", "nan"},
    // Constant division after a chain of modifiers: the native code must not
    // take a register that the caller expects to find again.
    // Each alone: the register pressure of a whole template is what decides.
    {"{$name|upper|lower+9%8}", "1"},
    {"{$name|upper|lower*(9%8)}", "0"},
    {"{$t|e|n-9%9}", "0"},
    {"{$name|upper|lower-7/2}", "-3"},
    {"{$name|upper|lower+9%8} {$name|upper|lower*(9%8)} {$t|e|n-9%9}", "1 0 0"},
    // Arithmetic on values: floating point only when a value is a double.
    {"{$count + $price} {$count + '3'} {'1.5' + $count} {$count % 4}", "9.5 10 8 3"},
    {"{1 == 1} {1 < 0} {not 1 == 2} {true and false} {true or false}", "true false true false true"},
    // Conditions.
    {"{if $count > 10}a{elseif $count > 5}b{else}c{/if}", "b"},
    {"{if $count > 10}a{elseif $count > 8}b{else}c{/if}", "c"},
    {"{if $zero}t{else}f{/if}{if $empty}t{else}f{/if}{if $missing}t{else}f{/if}{if $list}t{/if}", "ffft"},
    {"{if not $zero}t{/if}{if $flag and $zero}t{else}f{/if}{if $zero or $flag}t{/if}", "tft"},
    {"{if $name == 'Ada <&>'}eq{/if}", "eq"},
    // Equality: integers win over strings, strings compare all their bytes.
    {"{if $count == 7}eq{/if} {if $count == '7'}eq{/if} {if $count == '07'}eq{else}ne{/if} {if '07' == 7}eq{/if}",
     "eq eq ne eq"},
    {"{if $blob == $blob2}eq{else}ne{/if} {if $blob == $blob}eq{/if}", "ne eq"},
    // Doubles win over integers, booleans over strings.
    {"{if $price == 2.5}eq{/if} {if 2 == 2.0}eq{/if} {if true == 'x'}eq{/if} {if false == ''}eq{/if}",
     "eq eq eq eq"},
    // A NaN is equal to nothing and ordered against nothing.
    {"{if $nan == 0.0}eq{else}ne{/if} {if $nan != 0.0}ne{/if} {if $nan < 1.0}lt{else}nlt{/if} "
     "{if $nan >= 1.0}ge{else}nge{/if} {if $nan > $nan}gt{else}ngt{/if}",
     "ne ne nlt nge ngt"},
    // Ordering: values and doubles as doubles, everything else as integers.
    {"{if $price > 2}gt{/if} {if '10' > 9}gt{/if} {if '10' > '9'}gt{/if} {if $price <= 2.5}le{/if}",
     "gt gt gt le"},
    {"{if 1 == 2 < 3}t{else}f{/if}", "t"},
    // Loops, with keys, else branches and scalars.
    {"{foreach $list as $v}[{$v}]{/foreach}", "[a][b][c]"},
    {"{foreach $list as $k => $v}{$k}={$v};{/foreach}", "0=a;1=b;2=c;"},
    {"{foreach $map as $k => $v}{$k}={$v};{/foreach}", "a=first;x=1;y=2;"},
    {"{foreach $v in $list}{$v}{/foreach}", "abc"},
    {"{foreach $missing as $v}x{foreachelse}else{/foreach}", "else"},
    {"{foreach $none as $v}x{foreachelse}else{/foreach}", "else"},
    {"{foreach $count as $v}x{/foreach}|{foreach $count as $v}x{foreachelse}else{/foreach}", "|else"},
    {"{foreach $nested.items as $item}{$item.title}:{foreach $list as $v}{$v}{/foreach};{/foreach}",
     "One:abc;Two:abc;"},
    {"{foreach $list as $v} {/foreach}{$v}", "   c"},
    // Members by name, index and computed key.
    {"{$nested.items[1].title} {$list[$count - 6]} {$map['x']} {$map.a} [{$list[5]}]", "Two b 1 first []"},
    // Assignments shadow the data for the rest of the run.
    {"{$x = 5}{$x * $x}", "25"},
    {"{assign 'q' to $y}{$y}", "q"},
    {"{$name}/{$name = 'Bob'}{$name}", "Ada <&>/Bob"},
    {"{$t = 1.5}{$t} {$b = true}{$b} {$s = $name|upper}{$s} [{$u = $missing}{$u}]", "1.5 true ADA <&> []"},
    // Modifier chains with parameters of every kind.
    {"{$name|upper}", "ADA <&>"},
    {"{$text|truncate:13}|{$text|truncate:13:'...':true}", "the quick...|the quick ..."},
    {"{$text|replace:'quick':'slow'|ucfirst}", "The slow brown fox"},
    {"{$text|nosuchmodifier}", "the quick brown fox"},
    {"{$price|number_format:2} {$text|substr:4:5} {'abc'|spacify:'-'} {$text|count_words}", "2.50 quick a-b-c 4"},
    {"{$text|regex_replace:'o(\\w)':'0$1'}", "the quick br0wn f0x"},
    {"{$empty|default:5} {$empty|default:1.5} {$empty|default:true} {$empty|default:'s'}", "5 1.5 true s"},
    {"{'hello'|upper}", "HELLO"},
    {"{if $text|strlen > 10}long{/if} {if $text|upper == 'THE QUICK BROWN FOX'}same{/if} "
     "{if $empty|default:'x'}set{/if}",
     "long same set"},
};

class TemplateCases : public testing::TestWithParam<std::int64_t> {};

TEST_P(TemplateCases, RenderAgainstData)
{
    Data const data = sample();
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        try {
            EXPECT_EQ(render(test.text, GetParam(), data), test.expected);
        } catch (std::exception const& exception) {
            ADD_FAILURE() << exception.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, TemplateCases, testing::Values(1, 2));

TEST(Template, RegularExpressionsInVersion2)
{
    Data const data = sample();
    EXPECT_EQ(render("{if $name =~ '^Ad'}m{else}n{/if}{if $name =~ 'z'}m{else}n{/if}{if 'abc' =~ 'B'}m{else}n{/if}",
                     2, data),
              "mnn");
    // Any version other than 1 reads the version 2 language.
    EXPECT_EQ(render("{if $text =~ 'qu.ck'}m{/if}", 0, data), "m");
    EXPECT_EQ(render("{if $text =~ 'qu.ck'}m{/if}", 3, data), "m");
    // Version 1 has no such operator.
    try {
        render("{$text =~ 'x'}", 1, data);
        FAIL() << "compiled";
    } catch (Karvolin::CompileError const& error) {
        EXPECT_STREQ(error.what(), "Compile error at line 1: Unknown token");
        EXPECT_EQ(error.line(), 1);
    }
}

TEST(Template, RunFailuresDiscardTheOutput)
{
    Data data = sample();
    data.callback("boom", []() -> VariantValue { throw std::runtime_error("feed unavailable"); }, false);
    struct Failure {
        char const* text;
        char const* message;
    };
    Failure const failures[] = {
        {"before {7 / 0} after", "RunTimeError: Division by zero"},
        {"{7.0 / 0}", "RunTimeError: Division by zero"},
        {"{1 / -0.0}", "RunTimeError: Division by zero"},
        {"{$count / $zero}", "RunTimeError: Division by zero"},
        {"{$price / $zero}", "RunTimeError: Division by zero"},
        // A remainder by zero and the smallest integer divided by -1 have no
        // result either; the processor would trap on both.
        {"{7 % 0}", "RunTimeError: Division by zero"},
        {"{$count % $zero}", "RunTimeError: Division by zero"},
        {"{-9223372036854775808 / -1}", "RunTimeError: Division by zero"},
        {"{-9223372036854775808 % -1}", "RunTimeError: Division by zero"},
        {"{$min / -1}", "RunTimeError: Division by zero"},
        {"{$min % -1}", "RunTimeError: Division by zero"},
        {"{foreach $list as $v}{$v}{if $v == 'b'}{$v / 0}{/if}{/foreach}", "RunTimeError: Division by zero"},
        {"x{if $name =~ '('}m{/if}", "RunTimeError: Invalid regular expression"},
        // A value whose function throws ends the run; nothing crosses the
        // compiled code.
        {"a{$boom}b", "RunTimeError: feed unavailable"},
        {"{foreach $list as $v}{$boom}{/foreach}", "RunTimeError: feed unavailable"},
    };
    for (Failure const& failure : failures) {
        SCOPED_TRACE(failure.text);
        Template compiled(Buffer(failure.text, 2));
        try {
            std::string const output = compiled.process(data, "raw");
            ADD_FAILURE() << "rendered " << output;
        } catch (Karvolin::RunTimeError const& error) {
            EXPECT_STREQ(error.what(), failure.message);
        }
        // The template stays usable: a failure belongs to one run.
        EXPECT_THROW(compiled.process(data, "raw"), Karvolin::RunTimeError);
    }
}

// Nothing a run makes outlives it, also when the run fails half-way: here
// the subject of a regular-expression match fails after its pattern was
// compiled.
TEST(Template, FailedRunsLeaveNothingBehind)
{
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "needs the leak checker of a sanitizer build";
#else
    Data const data = sample();
    char const* const texts[] = {
        "{if $name[7 / $zero] =~ 'x'}m{/if}",
        "{if $name[7 / $zero] =~ $text}m{/if}",
        "{if $name[7 % $zero] =~ $text|upper}m{/if}",
        "{if $name =~ $name[1 / $zero]}m{/if}",
        "{if $name =~ '('}m{/if}",
        "{if $name =~ $text}m{/if}{7 / $zero}",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        Template compiled(Buffer(text, 2));
        for (int run = 0; run < 200; ++run) EXPECT_THROW(compiled.process(data, "raw"), Karvolin::RunTimeError);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Template, CompileErrors)
{
    struct Failure {
        std::int64_t version;
        char const* text;
        char const* message;
        int line;
    };
    Failure const failures[] = {
        {2, "a\nb\n{if}", "Compile error at line 3: Unknown token", 3},
        {1, "a\nb\n{if}", "Compile error at line 3: Unknown token", 3},
        {2, "{if $a}\nx", "Compile error at line 2: Parse failure", 2},
        {2, "x{escape}", "Compile error at line 1: Syntax error", 1},
        {2, "{$a|x:$b}", "Compile error at line 1: Syntax error", 1},
        {2, "{escape}", "Compile error at line 1: Parse failure", 1},
        // A node asked for a form it does not have carries no line.
        {2, "{if 1 + 2}x{/if}", "Compile error: Default internal toBoolean implementation called", -1},
    };
    for (Failure const& failure : failures) {
        SCOPED_TRACE(failure.text);
        try {
            Template compiled(Buffer(failure.text, failure.version));
            ADD_FAILURE() << "compiled";
        } catch (Karvolin::CompileError const& error) {
            EXPECT_STREQ(error.what(), failure.message);
            EXPECT_EQ(error.line(), failure.line);
        }
    }
    // A modifier chain has no integer form; that failure is no CompileError.
    try {
        Template compiled(Buffer("{$x = $a|upper % 2}", 2));
        FAIL() << "compiled";
    } catch (Karvolin::CompileError const&) {
        FAIL() << "a compile error";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Non-default integer implementation called");
    }
}

TEST(Template, EncodingAndPersonalization)
{
    struct Expectation {
        char const* text;
        char const* encoding;
        bool personalized;
    };
    Expectation const expectations[] = {
        {"", "raw", false},
        {"Hello", "raw", false},
        {"Hello {$name}", "raw", true},
        {"{'x'|upper}", "raw", false},
        {"{$x = 1}", "raw", false},
        {"{escape}x", "html", false},
        {"{mode=json}{$a}", "json", true},
        {"{mode=HTML}x", "HTML", false},
    };
    for (Expectation const& expectation : expectations) {
        SCOPED_TRACE(expectation.text);
        Template compiled(Buffer(expectation.text, 2));
        EXPECT_EQ(compiled.encoding(), expectation.encoding);
        EXPECT_EQ(compiled.personalized(), expectation.personalized);
    }
    Template empty(Buffer("", 2));
    EXPECT_EQ(empty.process(sample(), "raw"), "");
}

TEST(Template, EscapingIsChosenPerRendering)
{
    Data const data = sample();
    Template compiled(Buffer("{escape}<b>{$name}</b>", 2));
    EXPECT_EQ(compiled.process(data, "html"), "<b>Ada &lt;&amp;&gt;</b>");
    EXPECT_EQ(compiled.process(data, "raw"), "<b>Ada <&></b>");
    EXPECT_EQ(compiled.process(data, "xml"), "<b>Ada <&></b>");
    EXPECT_EQ(compiled.process(data, "url"), "<b>Ada+%3C%26%3E</b>");
}

TEST(Template, RunsKeepNoState)
{
    Template compiled(Buffer("{$name}/{$name = 'Bob'}{$name}/{$seen}{$seen = 'yes'}", 2));
    Data const data = sample();
    EXPECT_EQ(compiled.process(data, "raw"), "Ada <&>/Bob/");
    EXPECT_EQ(compiled.process(data, "raw"), "Ada <&>/Bob/");
    Data other;
    other.assign("name", VariantValue("Eve"));
    EXPECT_EQ(compiled.process(other, "raw"), "Eve/Bob/");
}

TEST(Template, BothOperandsOfAndAndOrAreEvaluated)
{
    int calls = 0;
    Data data;
    data.callback("counted", [&calls]() -> VariantValue { ++calls; return VariantValue(true); }, false);
    Template compiled(Buffer("{if false and $counted}a{/if}{if true or $counted}b{/if}", 2));
    EXPECT_EQ(compiled.process(data, "raw"), "b");
    EXPECT_EQ(calls, 2);
}

// Writes the kind and text of each parameter it gets.
class Probe : public Karvolin::Modifier {
public:
    VariantValue modify(Karvolin::Value const& input, std::vector<VariantValue> const& parameters) override
    {
        std::string seen = input.toString();
        for (VariantValue const& parameter : parameters) {
            seen += parameter.arithmeticFloat() ? " d:" : " ";
            seen += parameter.toString();
        }
        return VariantValue(seen);
    }
};

TEST(Template, ModifierParametersAreTheSameInEveryRun)
{
    Probe probe;
    Data data = sample();
    data.modifier("probe", &probe);
    Template const compiled(Buffer("{$count|probe:-3:'a b':true:false:2.25|probe}|{$count|probe}", 2));
    for (int run = 0; run < 2; ++run) EXPECT_EQ(compiled.process(data, "raw"), "7 -3 a b true false d:2.25|7");
}

TEST(Template, LongOutput)
{
    // Far more literal text than the output reserves at first, with values
    // among it.
    std::string const filler(100000, 'x');
    Template const compiled(Buffer(filler + "{$count}" + filler + "{$name}", 2));
    Data const data = sample();
    for (int run = 0; run < 2; ++run) EXPECT_EQ(compiled.process(data, "raw"), filler + "7" + filler + "Ada <&>");
}

TEST(Template, LongTemplates)
{
    // Many statements and deep expressions: the register allocator must keep
    // up, and every value must arrive where it belongs.
    std::string text;
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        text += "{$count + " + std::to_string(i) + "},{if $count > " + std::to_string(i) + "}y{/if}";
        expected += std::to_string(7 + i) + "," + (i < 7 ? "y" : "");
    }
    std::string sum = "0";
    for (int i = 1; i <= 300; ++i) sum = "(" + sum + " + " + std::to_string(i) + " * 1.0)";
    text += "{" + sum + "}";
    expected += "45150";
    EXPECT_EQ(render(text, 2, sample()), expected);
}

TEST(Template, ThreadsShareOneTemplate)
{
    Template const compiled(Buffer("{foreach $list as $k => $v}{$k}{$v|upper}{/foreach}{$n * 2}", 2));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&compiled, &wrong, t] {
            Data data;
            data.assign("list", VariantValue(VariantValue::Vector{"a", "b"}));
            data.assign("n", VariantValue(static_cast<long>(t)));
            std::string const expected = "0A1B" + std::to_string(2 * t);
            for (int i = 0; i < 200; ++i) {
                if (compiled.process(data, "raw") != expected) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Template, ThreadsCompile)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            Data data;
            data.assign("n", VariantValue(static_cast<long>(t)));
            for (int i = 0; i < 25; ++i) {
                std::string const text = "{$n + " + std::to_string(i) + "}";
                Template const compiled(Buffer(text, 2));
                if (compiled.process(data, "raw") != std::to_string(t + i)) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

class LibrarySource : public Karvolin::Source {
public:
    LibrarySource() : Source(2) {}
    char const* name() const override { return "/nonexistent/template.so"; }
    bool library() const override { return true; }
    char const* data() const override { return ""; }
    size_t size() const override { return 0; }
};

TEST(Template, UnsupportedForms)
{
    LibrarySource const library;
    EXPECT_THROW(Template{library}, std::runtime_error);
    Template compiled(Buffer("x", 2));
    EXPECT_THROW(compiled.compile(), std::runtime_error);
}

TEST(Buffer, KeepsEveryByte)
{
    Buffer const buffer(std::string("a\0b", 3), 1);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("a\0b", 3));
    EXPECT_STREQ(buffer.name(), "");
    EXPECT_FALSE(buffer.library());
    EXPECT_EQ(buffer.version(), 1);
    Buffer const empty(nullptr, 0, 2);
    EXPECT_EQ(empty.size(), 0U);
    // A NUL byte in literal text is written out like any other.
    EXPECT_EQ(render(std::string("a\0b{$count}", 11), 2, sample()), std::string("a\0b7", 4));
}

} // namespace
