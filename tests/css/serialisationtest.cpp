/*
 * Parses style sheets, writes them back and compares the text byte for byte with the expected
 * normal form. Each table case then parses its own output into a second sheet, which must write
 * the same text again. The last test checks a bare declaration list, with no sheet around it.
 */
#include "support.h"

#include "css/declarations.h"

#include <gtest/gtest.h>

namespace {

using CssTest::Sheet;

struct WriteCase {
    char const* name;
    std::string css;
    // Each plain rule ends in a line feed, while the @media block, written after them, has none.
    std::string expected;
};

// Property names are lowered and sorted, but values keep their case, as in "color:Red". Escapes
// are written with six hex digits, the most CSS allows, so "\00000ab" is a line feed and then b. A
// blank directly after the digits would be read as part of the escape; before a real blank one
// more is therefore written, which gives the two in "\000009  x".
std::vector<WriteCase> const writeCases = {
    {"Empty", "", ""},
    {"OnlyImports", "@import 'a.css'; @import url(b.css) print;", ""},
    {"Normalised", "A.Big  >  B:First-Child , TD{ Color : Red ; margin:0 !important }",
     "a.big>b:first-child,td{color:Red;margin:0!important;}\n"},
    {"DescendantAndSibling", "table.body  td + p{x:y}", "table.body td+p{x:y;}\n"},
    {"CompoundInFixedOrder", "a:first-child.x#Y{}", "a.x#y:first-child{}\n"},
    {"AttributeValueQuoted", "[ALIGN=center]{}", "[align=\"center\"]{}\n"},
    {"AttributeWithoutOperator", "[alt]{}", "[alt\"\"]{}\n"},
    {"AttributeOperators", "[a~=b][c|='d']{}", "[a~=\"b\"][c|=\"d\"]{}\n"},
    {"DeclarationWithoutValue", "a{color}", "a{color:;}\n"},
    {"DeclarationsByName", "a{z:1;b:2;a:3}", "a{a:3;b:2;z:1;}\n"},
    {"AtRulesLast", "@media screen{a{b:c}} p{q:r}", "p{q:r;}\n@media screen{a{b:c}}"},
    {"PseudoKinds", "a:hover::before:nth-child( 2n ){}", "a:hover::before:nth-child( 2n ){}\n"},
    {"Universal", "* .x *{}", "* .x *{}\n"},
    {"ValueWithLineFeed", "[title='a\\a b']{}", "[title=\"a\\00000ab\"]{}\n"},
    {"ValueLatin1Byte", "[title=caf\xe9]{}", "[title=\"caf\\0000e9\"]{}\n"},
    {"ValueUtf8", "[title='caf\xc3\xa9']{}", "[title=\"caf\\0000e9\"]{}\n"},
    {"ValueBlankAfterEscape", "[title='\\9  x']{}", "[title=\"\\000009  x\"]{}\n"},
    // The quote and the backslash used to be written bare, which ended the
    // string early or started an escape.
    {"ValueQuoteAndBackslash", "[title='a\"b\\\\c']{}", "[title=\"a\\\"b\\\\c\"]{}\n"},
    {"EscapedClass", ".sm\\:hidden{}", ".sm\\:hidden{}\n"},
    {"LeadingDigitClass", ".\\31 23{}", ".\\00003123{}\n"},
    {"HashDigits", "#\\31 23{}", "#123{}\n"},
    {"DroppedSelector", "a ~ b, c{x:y}", "c{x:y;}\n"},
    {"DroppedRule", "a ~ b{x:y} p{q:r}", "p{q:r;}\n"},
};

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTable, WritesNormalisedText)
{
    Sheet sheet;
    sheet.append(GetParam().css);
    std::string text = sheet.toString();
    EXPECT_EQ(text, GetParam().expected);
    // What is written reads back as the same sheet.
    Sheet again;
    again.append(text);
    // Compared with the first output and not with the table, so stability is tested even where the
    // expected text did not match.
    EXPECT_EQ(again.toString(), text);
}

INSTANTIATE_TEST_SUITE_P(Serialisation, WriteTable, ::testing::ValuesIn(writeCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Serialisation, DeclarationList)
{
    Quillmere::CSS::Declarations declarations{std::string("color: red;FONT-SIZE :12px ! important;")};
    // The blanks around ":" and "!" go, the name is lowered, and unlike a rule the list ends
    // without a line feed.
    EXPECT_EQ(declarations.toString(), "color:red;font-size:12px!important;");
}

} // namespace
