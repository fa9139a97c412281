// The light look at a template text by its scanner: the literal text, the
// variables and the loops it tells, in both syntax versions, written down
// by hand for each text; and hostile texts, read to their end with every
// loop begun ended.

#include "karvolin/syntaxtree.h"
#include "karvolin/uses.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Karvolin::Uses;

namespace {

// Writes down what a read tells: text as t(...), a variable as $name, a
// loop as [source+steps item key| and its end as "]".
struct Log : Uses::Visitor {
    std::string told;
    int loops = 0;
    int ends = 0;

    void text(std::string_view text) override { told += "t(" + std::string(text) + ")"; }
    void variable(std::string_view name) override { told += "$" + std::string(name); }
    void loop(Loop const& loop) override
    {
        ++loops;
        told += "[" + std::string(loop.source) + "+" + std::to_string(loop.steps) + " " + std::string(loop.item) +
                " " + std::string(loop.key) + "|";
    }
    void loopEnd() override
    {
        ++ends;
        told += "]";
    }
};

std::string read(Uses& uses, std::string const& text, int version, bool* accepted = nullptr)
{
    Log log;
    bool const read = uses.read(text.data(), text.size(), version, log);
    if (accepted != nullptr) *accepted = read;
    EXPECT_EQ(log.loops, log.ends) << text;
    return log.told;
}

TEST(Uses, TellsTextVariablesAndLoops)
{
    struct Case {
        char const* text;
        int version;
        char const* told;
    };
    Case const cases[] = {
        {"plain", 2, "t(plain)"},
        {"<p>{$name}</p>", 2, "t(<p>)$namet(</p>)"},
        {"{if $a}{$b|upper}{/if}{$c.d[$e]}", 2, "$a$b$c$e"},
        {"{foreach $items as $item}<b>{$item}</b>{/foreach}", 2, "[items+0 item |t(<b>)$itemt(</b>)]"},
        {"{foreach $item in $items}{$item}{/foreach}", 2, "[items+0 item |$item]"},
        {"{foreach $a.b[0]|reverse as $k => $v}{$k}{/foreach}", 2, "[a+2 v k|$k]"},
        {"{foreach $a as $x}{foreach $x as $y}{$y}{/foreach}{/foreach}", 2, "[a+0 x |[x+0 y |$y]]"},
        // The "{foreachelse}" part is outside the loop.
        {"{foreach $a as $x}1{foreachelse}2{/foreach}3", 2, "[a+0 x |t(1)]t(2)t(3)"},
        // A loop the text leaves open ends with it; a text that no tag of
        // it closes writes itself.
        {"{foreach $a as $x}<b>", 2, "[a+0 x |t(<b>)]"},
        {"{foreach $a as", 2, "t({foreach $a as)"},
        {"{literal}{$a}{/literal}", 2, "t({$a})"},
        {"{ldelim}$a{rdelim}", 2, "t({$a})"},
        // "{" and a blank: literal to the end of the tag in version 1,
        // only those two bytes in version 2.
        {"{ {$a} }", 1, "t({ {$a})t( })"},
        {"{ {$a} }", 2, "t({ )$at( })"},
    };
    Uses uses;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in version " + std::to_string(c.version));
        bool accepted = false;
        EXPECT_EQ(read(uses, c.text, c.version, &accepted), c.told);
        EXPECT_TRUE(accepted);
    }
}

// Writes down the values tags write and assign, as chains: w(...) for a
// value written, a(target=...) for one assigned, a chain as its variable
// (or "literal") and steps, and each modifier with its parameters; a
// scalar as "#"; the other variables as $name.
struct Chains : Uses::Visitor {
    std::string told;

    void text(std::string_view) override {}
    void variable(std::string_view name) override { told += "$" + std::string(name); }
    void loop(Loop const& loop) override { told += "[" + chain(Expression{false, loop.chain}) + "|"; }
    void loopEnd() override { told += "]"; }
    void write(Expression const& expression) override { told += "w(" + chain(expression) + ")"; }
    void assign(std::string_view target, Expression const& expression) override
    {
        told += "a(" + std::string(target) + "=" + chain(expression) + ")";
    }

    static std::string chain(Expression const& expression)
    {
        if (expression.scalar) return "#";
        Chain const& chain = expression.chain;
        std::string text = chain.variable.empty() ? "'" + std::string(chain.literal.text) + "'"
                                                  : std::string(chain.variable);
        text += "+" + std::to_string(chain.steps);
        for (Modifier const& modifier : chain.modifiers) {
            text += "|" + std::string(modifier.name);
            for (Literal const& parameter : modifier.parameters) text += ":" + std::string(parameter.text);
        }
        return text;
    }
};

// What each tag writes or assigns, as the parser would read it: a
// variable or a literal through its modifiers (whose parameters are
// literals), or a number or truth where operators join values; the
// variables elsewhere in the tag told as named. Tags of variables alone
// are told without the scanner, and the same.
TEST(Uses, TellsWhatEachTagWritesAndAssigns)
{
    struct Case {
        char const* text;
        char const* told;
    };
    Case const cases[] = {
        {"{$v}", "w(v+0)"},
        {"a{$Name-x.first.last}b", "w(Name-x+2)"},
        {R"({$v|replace:"a":"<b>x</b>"})", "w(v+0|replace:a:<b>x</b>)"},
        {R"({$a.b[$i]|upper|truncate:10:"..."})", "w(a+2|upper|truncate:10:...)$i"},
        {R"({"lit"|cat:"x":'y'})", "w('lit'+0|cat:x:y)"},
        {"{($v|lower)}", "w(v+0|lower)"},
        {"{$a + $b}", "w(#)$a$b"},
        {"{$a == 1}", "w(#)$a"},
        {"{assign $v|upper to $w}", "a(w=v+0|upper)"},
        {"{$w = $v.x}", "a(w=v+1)"},
        {R"({assign "text" to $w})", "a(w='text'+0)"},
        {"{foreach $l|range:1:3 as $x}{$x}{/foreach}", "[l+0|range:1:3|w(x+0)]"},
        {"{if $a}{$b}{/if}", "$aw(b+0)"},
        // Near a variable tag, but not one: the scanner reads them.
        {"{$a.}", ""},
        {"{$a.b }", "w(a+1)"},
    };
    Uses uses;
    for (Case const& c : cases) {
        for (int version : {1, 2}) {
            SCOPED_TRACE(std::string(c.text) + " in version " + std::to_string(version));
            Chains chains;
            uses.read(c.text, std::strlen(c.text), version, chains);
            EXPECT_EQ(chains.told, c.told);
        }
    }
}

// Loops nested deeper than any template compiles, and more operations than
// one may hold: the reading stops there, and the template writes itself.
TEST(Uses, StopsWhereNoTemplateCompiles)
{
    Uses uses;
    std::string deep;
    for (size_t i = 0; i <= Uses::deepest; ++i) deep += "{foreach $a as $x}";
    Log log;
    EXPECT_FALSE(uses.read(deep.data(), deep.size(), 2, log));
    EXPECT_EQ(log.loops, static_cast<int>(Uses::deepest));
    EXPECT_EQ(log.loops, log.ends);
    std::string many;
    for (size_t i = 0; i <= Uses::mostOperations; ++i) many += "{$a|upper}";
    Log more;
    EXPECT_FALSE(uses.read(many.data(), many.size(), 2, more));
    // Tags of variables alone are as many operations.
    std::string names;
    for (size_t i = 0; i <= Uses::mostOperations; ++i) names += "{$a}";
    Log plain;
    EXPECT_FALSE(uses.read(names.data(), names.size(), 2, plain));
}

// A tag the scanner has no token for fails the template: what came before
// was told (but the tag it fails in), and the next text is read afresh.
TEST(Uses, FailsWhereTheScannerDoes)
{
    Uses uses;
    bool accepted = true;
    EXPECT_EQ(read(uses, "a{$b}{x}{$c}", 2, &accepted), "t(a)$b");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(read(uses, "{foreach $a as $x}{$x ; }", 2, &accepted), "[a+0 x |]");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(read(uses, "<p>{$v}</p>", 2, &accepted), "t(<p>)$vt(</p>)");
    EXPECT_TRUE(accepted);
}

// A text without "{" holds no template code, whatever other byte it holds;
// one "{" anywhere may open a tag. (The scanners' side: Lexer tests.)
TEST(Uses, TextsWithoutABraceArePlain)
{
    Uses uses;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == '{') continue;
        std::string const text = std::string("a") + static_cast<char>(byte) + "$b}\n<i>" + static_cast<char>(byte);
        SCOPED_TRACE(byte);
        EXPECT_TRUE(Uses::plain(text));
        EXPECT_FALSE(Uses::plain(text + "{"));
        EXPECT_FALSE(Uses::plain("{" + text));
        for (int version : {1, 2}) EXPECT_EQ(read(uses, text, version), "t(" + text + ")");
    }
    EXPECT_TRUE(Uses::plain(""));
    EXPECT_EQ(read(uses, "", 2), "");
}

// Hostile texts in both versions: each read to its end, every loop ended;
// and a template that parses and refers to its data tells a variable or a
// loop over one.
TEST(Uses, ReadsMutatedTemplates)
{
    std::vector<std::string> const corpus = {
        "<p>{$name|upper}</p>{if $a > 1}{$b.c[$d]}{else}x{/if}",
        "Dear {$name}, {$order.items.first} and {$Total-sum}",
        "{foreach $items as $k => $v}<li>{$v}</li>{foreachelse}none{/foreach}",
        "{foreach $x in $list}{foreach $x as $y}{$y}{/foreach}{/foreach}{literal}{$z}{/literal}",
        "{ literal } {$a} {assign $q = \"s\"}{$q}",
    };
    Mutator mutator(corpus, 17,
                    {.tokens = {"{", "}", "{foreach ", "{/foreach}", "{foreachelse}", " as ", " in ", "$", "=>",
                                "\"", "'", "{literal}", "{/literal}", "{ ", "|", ".", "["}});
    Uses uses;
    for (int i = 0; i < 3000; ++i) {
        std::string const text = mutator.next();
        for (int version : {1, 2}) {
            SCOPED_TRACE(text + " in version " + std::to_string(version));
            std::string const told = read(uses, text, version);
            // Told for certain: the template compiles, or writes itself as
            // told (its text alone).
            bool const certain = uses.certain();
            Chains chains;
            uses.read(text.data(), text.size(), version, chains);
            // The scanners kept from the texts before (some failed in the
            // middle of a tag or a string) tell what new ones do.
            Uses fresh;
            EXPECT_EQ(told, read(fresh, text, version));
            Karvolin::Internal::SyntaxTree tree;
            try {
                tree.parse(text.data(), text.size(), version);
            } catch (std::exception const&) {
                if (certain) {
                    EXPECT_EQ(chains.told, "");
                }
                continue;
            }
            if (tree.personalized()) {
                EXPECT_NE(told.find_first_of("$["), std::string::npos);
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
