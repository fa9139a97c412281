/*
 * Feeds short style sheet texts to the parser and checks the object model that comes out. Most
 * tests append text to a new Sheet, then walk from its rules to their selectors, from a selector's
 * first compound to the compounds after it, and to the declaration map; imports and at-blocks are
 * kept in lists of their own. Value, string and longhand tests skip the Sheet and construct
 * Declarations, String or Base directly. The tests share no state, so their order does not matter.
 */
#include "support.h"

#include "css/base.h"
#include "css/declarations.h"
#include "css/string.h"

#include <gtest/gtest.h>
#include <cstring>
#include <iterator>

namespace {

using namespace Quillmere::CSS;
using CssTest::Sheet;
using Node = Quillmere::Html::Dom::Node;

// Steps through the list from its start, so it needs only iterators, not operator[]. The index is
// not checked: assert the list's size first, as the callers here do. The result is a reference
// into the list and must not outlive it.
template <typename List>
auto const& at(List const& list, size_t index)
{
    return *std::next(list.begin(), static_cast<long>(index));
}

TEST(Parser, RuleWithSelectorsAndDeclarations)
{
    Sheet sheet;
    sheet.append(std::string("a, b.c > d {x:y}"));
    ASSERT_EQ(sheet.rules().size(), 1u);
    auto const& selectors = sheet.rules().front().selectors().list();
    ASSERT_EQ(selectors.size(), 2u);

    auto const& a = at(selectors, 0);
    EXPECT_EQ(a.first().name(), "a");
    EXPECT_TRUE(a.next().empty());
    EXPECT_EQ(a.specificity(), 1u);

    auto const& bcd = at(selectors, 1);
    EXPECT_EQ(bcd.first().name(), "b");
    ASSERT_EQ(bcd.first().classes().size(), 1u);
    EXPECT_EQ(bcd.first().classes().front(), "c");
    ASSERT_EQ(bcd.next().size(), 1u);
    EXPECT_EQ(bcd.next().front().combinator(), '>');
    EXPECT_EQ(bcd.next().front().name(), "d");
    // Addresses are compared, not contents: the link must lead to the compound stored in this
    // selector, and a link to an equal copy would fail.
    EXPECT_EQ(bcd.next().front().left(), &bcd.first());
    // The names b and d count 1 each and the class c counts 256, so 1 + 256 + 1 = 258.
    EXPECT_EQ(bcd.specificity(), 258u);

    auto const& declarations = sheet.rules().front().declarations().map();
    ASSERT_EQ(declarations.size(), 1u);
    EXPECT_EQ(declarations.at("x").value(), "y");
}

// Element, id, class, attribute and property names are all folded to lower case, while the
// attribute's value and the declaration's value keep their spelling.
TEST(Parser, NamesAreLowerCaseValuesAreNot)
{
    Sheet sheet;
    sheet.append(std::string("DIV#Main.Foo[Title=Hello]{Color:Red}"));
    auto const& compound = sheet.rules().front().selectors().list().front().first();
    EXPECT_EQ(compound.name(), "div");
    EXPECT_EQ(compound.ids().front(), "main");
    EXPECT_EQ(compound.classes().front(), "foo");
    auto const& condition = compound.attributes().front();
    EXPECT_EQ(condition.name(), "title");
    EXPECT_EQ(condition.op().value(), '=');
    EXPECT_EQ(condition.value().value(), "Hello");
    EXPECT_TRUE(condition.closed());
    EXPECT_EQ(sheet.rules().front().declarations().map().at("color").value(), "Red");
}

// The operator is stored as a number: the character itself for "=", 0 when the condition only
// names an attribute, and codes beyond the character range for the two-character operators, 1003
// for "~=" and 1004 for "|=". Values arrive without their quotes and with escapes resolved.
TEST(Parser, AttributeConditions)
{
    Sheet sheet;
    sheet.append(std::string("[href='a\\'b'][alt][lang|=en][rel ~= \"x\"]{}"));
    auto const& conditions = sheet.rules().front().selectors().list().front().first().attributes();
    ASSERT_EQ(conditions.size(), 4u);
    EXPECT_EQ(at(conditions, 0).value().value(), "a'b");
    EXPECT_EQ(at(conditions, 1).name(), "alt");
    EXPECT_EQ(at(conditions, 1).op().value(), 0);
    EXPECT_EQ(at(conditions, 1).value().value(), "");
    EXPECT_EQ(at(conditions, 2).op().value(), 1004);
    EXPECT_EQ(at(conditions, 2).value().value(), "en");
    EXPECT_EQ(at(conditions, 3).name(), "rel");
    EXPECT_EQ(at(conditions, 3).op().value(), 1003);
    EXPECT_EQ(at(conditions, 3).value().value(), "x");
}

TEST(Parser, PseudoClasses)
{
    Sheet sheet;
    sheet.append(std::string("a:Hover:nth-child(2n+1):FIRST-CHILD::before{}"));
    auto const& pseudos = sheet.rules().front().selectors().list().front().first().pseudos();
    ASSERT_EQ(pseudos.size(), 5u);
    // The kind of pseudo-class shows only in the dynamic type of its implementation. The cast
    // yields null for another kind, hence the assertion before the pointer is used.
    auto const* hover = dynamic_cast<PseudoIdentifier<Node> const*>(at(pseudos, 0).implementation());
    ASSERT_NE(hover, nullptr);
    EXPECT_EQ(hover->name(), "Hover");
    auto const* function = dynamic_cast<PseudoFunction<Node> const*>(at(pseudos, 1).implementation());
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->name(), "nth-child");
    EXPECT_EQ(function->argument(), "2n+1");
    // FIRST-CHILD is recognised whatever its case, although an identifier without a class of its
    // own, such as Hover above, keeps the case it was written in.
    EXPECT_NE(dynamic_cast<FirstChild<Node> const*>(at(pseudos, 2).implementation()), nullptr);
    // "::before" is an empty pseudo-class followed by "before".
    EXPECT_EQ(at(pseudos, 3).implementation(), nullptr);
    EXPECT_NE(dynamic_cast<PseudoIdentifier<Node> const*>(at(pseudos, 4).implementation()), nullptr);
}

// An id weighs 65536, a class, attribute condition or pseudo-class 256, a name 1 and "*" nothing.
// So "#outlook a" is 65536 + 1 = 65537. In "a::before" the empty pseudo-class between the colons
// adds nothing, which leaves 1 + 256.
TEST(Parser, SpecificityTable)
{
    struct Case {
        char const* selector;
        uint32_t specificity;
    };
    Case const cases[] = {
        {"td", 1},
        {".panel", 256},
        {"table.body", 257},
        {"#outlook a", 65537},
        {"*", 0},
        {"a:visited", 257},
        {"[class=\"x\"] .row", 512},
        {"a::before", 1 + 256},
        {"table.body td.one > p:first-child", 1 + 256 + 1 + 256 + 1 + 256},
    };
    for (auto const& test : cases) {
        // A new Sheet for each case is needed because append adds to the rules already there, and
        // front() would go on returning the first case's rule.
        Sheet sheet;
        sheet.append(std::string(test.selector) + "{x:y}");
        ASSERT_EQ(sheet.rules().size(), 1u) << test.selector;
        EXPECT_EQ(sheet.rules().front().selectors().list().front().specificity(), test.specificity) << test.selector;
    }
}

TEST(Parser, AtRulesAndImports)
{
    Sheet sheet;
    sheet.append(std::string("@import 'x.css' screen; @media screen{a{b:c}} p{q:r} @font-face{font-family:x}"));
    ASSERT_EQ(sheet.imports().size(), 1u);
    EXPECT_EQ(sheet.imports().front().address(), "x.css");
    ASSERT_EQ(sheet.atBlocks().size(), 2u);
    // The block is kept as its source text, braces included. The rule nested in it is not parsed
    // into the sheet's rules, which is why only p is counted below.
    EXPECT_EQ(sheet.atBlocks().front().text(), "@media screen{a{b:c}}");
    EXPECT_EQ(sheet.atBlocks().front().depth(), -1);
    EXPECT_EQ(sheet.atBlocks().back().text(), "@font-face{font-family:x}");
    ASSERT_EQ(sheet.rules().size(), 1u);
    EXPECT_EQ(sheet.rules().front().selectors().list().front().first().name(), "p");
}

TEST(Parser, LateImportIsNoImport)
{
    Sheet sheet;
    sheet.append(std::string("a{b:c} @import 'x.css'; p{q:r}"));
    EXPECT_TRUE(sheet.imports().empty());
    // The statement's tokens start the next rule's selector.
    ASSERT_EQ(sheet.rules().size(), 2u);
    // last() is the compound to ask for, since the leftovers of the import statement stand in
    // front of p in the same selector.
    EXPECT_EQ(sheet.rules().back().selectors().list().front().last().name(), "p");
}

TEST(Parser, StrayTokensBeforeARule)
{
    // CHARSET_SYM is ignored; its string and ";" start a rule whose first
    // compound stays empty.
    Sheet sheet;
    sheet.append(std::string("@charset \"utf-8\"; p{color:red}"));
    ASSERT_EQ(sheet.rules().size(), 1u);
    auto const& selector = sheet.rules().front().selectors().list().front();
    EXPECT_TRUE(selector.first().empty());
    ASSERT_EQ(selector.next().size(), 1u);
    EXPECT_EQ(selector.next().front().name(), "p");
    // Only a blank stands before p, so the combinator is 0 and not a sign such as '>'.
    EXPECT_EQ(selector.next().front().combinator(), 0);
}

TEST(Parser, TextInPieces)
{
    Sheet whole;
    whole.append(std::string("a{b:c} d.e{f:g !important}"));
    Sheet pieces;
    // The cuts fall between tokens but inside a declaration, a compound and a value. "d" and ".e"
    // must still join into the one compound d.e, so the end of a piece may not count as a blank.
    for (char const* piece : {"a{b:", "c} d", ".e{f:g ", "!important}"}) pieces.append(std::string(piece));
    EXPECT_EQ(pieces.toString(), whole.toString());
    // Comparing the two sheets alone would also pass if both were wrong in the same way, so the
    // written form is pinned as well.
    EXPECT_EQ(pieces.toString(), "a{b:c;}\nd.e{f:g!important;}\n");
}

// Each text is a bare declaration list without braces. Only the first colon separates name from
// value, so "a:b:c" gives a the value "b:c". A run of blanks shrinks to one, quotes stay part of
// the value, and a property without a colon is kept with an empty value.
TEST(Parser, DeclarationValues)
{
    struct Case {
        char const* text;
        char const* property;
        char const* value;
        bool important;
    };
    Case const cases[] = {
        {"color : red !important ;", "color", "red", true},
        {"font-family: Arial,  sans-serif", "font-family", "Arial, sans-serif", false},
        {"background:url( 'a.png' ) no-repeat;", "background", "url( 'a.png' ) no-repeat", false},
        {"font-family:\"Helvetica Neue\"", "font-family", "\"Helvetica Neue\"", false},
        // Only ";" and "}" trim the value.
        {"color:red !important", "color", "red ", true},
        {"MARGIN:0 auto", "margin", "0 auto", false},
        {"a:b:c", "a", "b:c", false},
        {"color", "color", "", false},
    };
    for (auto const& test : cases) {
        Declarations declarations{std::string(test.text)};
        ASSERT_EQ(declarations.map().size(), 1u) << test.text;
        auto const& found = declarations.map().begin();
        EXPECT_EQ(found->first, test.property) << test.text;
        EXPECT_EQ(found->second.value(), test.value) << test.text;
        EXPECT_EQ(found->second.important(), test.important) << test.text;
    }
}

// A later declaration without "!important" used to replace an important
// one of the same block.
TEST(Parser, LaterNormalDeclarationKeepsImportantOne)
{
    struct Case {
        char const* text;
        char const* value;
        bool important;
    };
    // The map holds one entry per property, so rivals are settled while reading: importance
    // decides first, then order. In the first case blue replaces red because it is important, and
    // the later green is dropped because it is not.
    Case const cases[] = {
        {"color:red;color:blue !important;color:green", "blue", true},
        {"color:red !important;color:blue", "red", true},
        {"color:red !important;color:blue !important;", "blue", true},
        {"color:red;color:blue", "blue", false},
        // A value may go on after the mark.
        {"color:red !important;color:blue !important x", "blue x", true},
    };
    for (auto const& test : cases) {
        Declarations declarations{std::string(test.text)};
        ASSERT_EQ(declarations.map().size(), 1u) << test.text;
        EXPECT_EQ(declarations.map().at("color").value(), test.value) << test.text;
        EXPECT_EQ(declarations.map().at("color").important(), test.important) << test.text;
    }
}

// A hex escape takes at most six digits, so "\0000411" is 41, the letter A, followed by a plain 1.
// One blank after the digits belongs to the escape, and a CR LF pair counts as one. A backslash
// before a newline vanishes with it. Zero, surrogates and numbers above 10FFFF become U+FFFD.
TEST(Parser, StringDecoding)
{
    struct Case {
        char const* token;
        std::string decoded;
    };
    Case const cases[] = {
        {"'\\41 b'", "Ab"},
        {"\"a\\\"b\"", "a\"b"},
        {"'a\\\\b'", "a\\b"},
        {"'a\\\nb'", "ab"},
        {"'a\\ b'", "a b"},
        {"'\\0000411'", "A1"},
        {"'\\41\r\nB'", "AB"},
        // Escapes stand for code points, written as UTF-8.
        {"'\\263A'", "\xe2\x98\xba"},
        {"'\\e9'", "\xc3\xa9"},
        {"'\\1F600 x'", "\xf0\x9f\x98\x80x"},
        {"'\\0'", "\xef\xbf\xbd"},
        {"'\\D800'", "\xef\xbf\xbd"},
        {"'\\110000'", "\xef\xbf\xbd"},
        {"''", ""},
    };
    for (auto const& test : cases) {
        // strlen gives the full length because no token holds a real NUL: the "\0" case is a
        // backslash followed by the digit zero.
        EXPECT_EQ(static_cast<std::string const&>(String(test.token, std::strlen(test.token))), test.decoded)
            << test.token;
    }
}

TEST(Parser, SelectorEscapesAreDecoded)
{
    Sheet sheet;
    sheet.append(std::string(".sm\\:hidden#\\31 23[title=\\263A]{}"));
    auto const& compound = sheet.rules().front().selectors().list().front().first();
    EXPECT_EQ(compound.classes().front(), "sm:hidden");
    // The blank ends the escape "\31", which is the digit 1, and is swallowed; without it the
    // digits 23 would be read as part of the escape.
    EXPECT_EQ(compound.ids().front(), "123");
    EXPECT_EQ(compound.attributes().front().value().value(), "\xe2\x98\xba");
}

// "a ~ b" used to be read as "a b".
TEST(Parser, UnsupportedCombinatorDropsTheSelector)
{
    Sheet sheet;
    sheet.append(std::string("a ~ b, c, d~e {x:y}"));
    auto const& selectors = sheet.rules().front().selectors().list();
    // A "~" discards the whole selector it stands in, with or without blanks around it, but not
    // its neighbours in the list or the rule's declarations.
    ASSERT_EQ(selectors.size(), 1u);
    EXPECT_EQ(selectors.front().first().name(), "c");
    EXPECT_EQ(sheet.rules().front().declarations().map().at("x").value(), "y");
}

// The outer brace opens the first rule's block, where ".x{color:red" is read as property x with a
// value that begins at the inner brace. The first "}" then ends that rule, and the text after it
// is parsed as further rules.
TEST(Parser, VendorAtRuleBecomesRules)
{
    Sheet sheet;
    sheet.append(std::string("@-moz-document url-prefix(){.x{color:red}.y{color:blue}} p{q:r}"));
    EXPECT_TRUE(sheet.atBlocks().empty());
    ASSERT_GE(sheet.rules().size(), 2u);
    // The nested block became a declaration of the first rule.
    EXPECT_EQ(sheet.rules().front().declarations().map().at("x").value(), "{color:red");
    EXPECT_EQ(sheet.rules().back().selectors().list().front().last().name(), "p");
}

// The base name is the part before the dash in its original case, though the check for padding or
// margin ignores case. A name without a dash is refused with its own message, even when it is
// "padding" itself.
TEST(Parser, BaseOfLonghands)
{
    EXPECT_EQ(Base("padding-left").name(), "padding");
    EXPECT_EQ(Base("MARGIN-top").name(), "MARGIN");
    struct Case {
        char const* name;
        char const* error;
    };
    Case const cases[] = {
        {"padding", "this is not a partial element"},
        {"border-left", "not a padding or margin property"},
        {"pad-left", "not a padding or margin property"},
    };
    for (auto const& test : cases) {
        try {
            Base base{std::string(test.name)};
            // Reached only if the constructor did not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << test.name;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), test.error) << test.name;
        }
    }
}

TEST(Parser, ImportAddressOnlyFromString)
{
    Sheet sheet;
    sheet.append(std::string("@import url(a.css); @import \"b\\.css\" screen; a{b:c}"));
    ASSERT_EQ(sheet.imports().size(), 2u);
    // An import written with url() still counts as an import, but its address stays empty.
    EXPECT_EQ(sheet.imports().front().address(), "");
    EXPECT_EQ(sheet.imports().back().address(), "b.css");
    EXPECT_EQ(sheet.rules().size(), 1u);
}

// The bracket never closes, so the brace after it opens no block: the rule exists with an open
// condition and no declarations.
TEST(Parser, UnterminatedConstructsStayOpen)
{
    Sheet sheet;
    sheet.append(std::string("a[title=x{b:c"));
    ASSERT_EQ(sheet.rules().size(), 1u);
    auto const& condition = sheet.rules().front().selectors().list().front().first().attributes().front();
    EXPECT_FALSE(condition.closed());
    EXPECT_TRUE(sheet.rules().front().declarations().map().empty());
}

} // namespace
