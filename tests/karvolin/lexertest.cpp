// The two template tokenizers: token streams, line numbers and failures.

#include <sys/mman.h>

#include <climits>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/syntaxtree.h"
#include "karvolin/token.h"
#include "karvolin/tokenprocessor.h"
#include "karvolin/v1tokenizer.h"
#include "karvolin/v2tokenizer.h"

#include "support/mutator.h"

namespace {

using Karvolin::Internal::Token;
using Karvolin::Internal::TokenProcessor;
namespace Tokens = Karvolin::Internal::Tokens;

// The token kinds in the order of their codes, 0 being the end of input.
char const* const names[] = {
    "END", "OR", "AND", "NOT", "EQ", "NE", "REGEX", "LT", "LE", "GT", "GE", "INTEGER", "DOUBLE",
    "PLUS", "MINUS", "MULTIPLY", "DIVIDE", "MOD", "EXP", "UMINUS", "COLON", "PIPE", "DOT", "LBRACK",
    "RBRACK", "MODE", "IDENTIFIER", "END_BRACES", "ESCAPE", "RAW", "EXPRESSION", "IF", "ENDIF", "ELSE",
    "ELSEIF", "FOREACH", "VARIABLE", "IN", "ENDFOREACH", "AS", "ASSIGN_FOREACH", "FOREACH_ELSE",
    "ASSIGN", "TO", "IS", "LPAREN", "RPAREN", "TRUE", "FALSE", "STRING",
};

// Makes a token's text readable and unambiguous within a one-line stream. The backslash is escaped
// too, so a newline appears as \n but a backslash followed by "n" as \\n. Other bytes, high ones
// included, pass through raw.
std::string shown(std::string const& text)
{
    std::string result = "\"";
    for (char c : text) {
        switch (c) {
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\0': result += "\\0"; break;
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        default: result += c;
        }
    }
    return result + "\"";
}

// Writes down every token it is given instead of parsing it.
class Recorder : public TokenProcessor {
public:
    // The processor owns the token it is given; the unique_ptr frees it on return, after its text
    // has been written down. A null value means that the kind carries no text. Returning true
    // keeps the scanner going.
    bool process(int token, Token* value) override
    {
        std::unique_ptr<Token> owned(value);
        calls++;
        if (!stream.empty()) stream += ' ';
        // A code outside the table is written as "?" and its number, so the array is not read out
        // of bounds.
        if (token < 0 || token >= static_cast<int>(std::size(names))) {
            stream += '?';
            stream += std::to_string(token);
        } else {
            stream += names[token];
        }
        if (value) stream += shown(*value);
        return true;
    }

    std::string stream;
    // Counts the end token too, so 0 means that the scanner did not call at all.
    int calls = 0;
};

// Writes down every token a read() without the parser hands over, as
// Recorder does: the text only of the kinds that carry one.
class Reader : public Karvolin::Internal::TokenReader {
public:
    // The view owns nothing, so the text is copied before it is stored.
    void token(int code, std::string_view text) override
    {
        tokens.emplace_back(code, std::string(text));
        if (!stream.empty()) stream += ' ';
        stream += code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : "?";
        // Here text arrives as a view whatever the kind, so null cannot mark the kinds without one
        // as it does in Recorder. The list has to name the same kinds for which Recorder gets a
        // token, or the two streams would differ.
        bool const carries = code == Tokens::Raw || code == Tokens::Variable || code == Tokens::Identifier ||
                             code == Tokens::Integer || code == Tokens::Double || code == Tokens::String;
        if (carries) stream += shown(std::string(text));
    }

    // Keeps codes and texts apart, unlike the stream, so that neighbouring pieces of literal text
    // can be joined before comparing.
    std::vector<std::pair<int, std::string>> tokens;
    std::string stream;
};

// One tokenizer of each version, reading text after text.
struct Readers {
    Karvolin::Internal::v1::Tokenizer v1;
    Karvolin::Internal::v2::Tokenizer v2;

    bool read(int version, std::string const& text, Reader& reader)
    {
        return version == 1 ? v1.read(reader, text.data(), text.size()) : v2.read(reader, text.data(), text.size());
    }
};

// What one run of process() left behind: its return value, the recorded tokens, the error text,
// empty on success, and the line the tokenizer stood on at the end.
struct Scan {
    bool ok;
    std::string stream;
    std::string error;
    int line;
};

// Uses a new recorder and tokenizer for each text, so the result depends on nothing scanned
// before. The error is read from the recorder, because the tokenizer reports failures to its
// processor.
Scan scan(int version, std::string const& text)
{
    Recorder recorder;
    Scan result{};
    if (version == 1) {
        Karvolin::Internal::v1::Tokenizer tokenizer;
        result.ok = tokenizer.process(&recorder, text.data(), text.size());
        result.line = tokenizer.line();
    } else {
        Karvolin::Internal::v2::Tokenizer tokenizer;
        result.ok = tokenizer.process(&recorder, text.data(), text.size());
        result.line = tokenizer.line();
    }
    result.stream = recorder.stream;
    result.error = recorder.error();
    return result;
}

TEST(Lexer, TokenCodesAreFixed)
{
    // The codes are part of the parser's interface: spot checks across the
    // whole range.
    EXPECT_EQ(Tokens::EndOfInput, 0);
    // The names table above is indexed by these codes, from 0 for the end to 49 for a string, and
    // must change together with them.
    EXPECT_EQ(Tokens::Or, 1);
    EXPECT_EQ(Tokens::Ge, 10);
    EXPECT_EQ(Tokens::UMinus, 19);
    EXPECT_EQ(Tokens::Mode, 25);
    EXPECT_EQ(Tokens::Raw, 29);
    EXPECT_EQ(Tokens::Variable, 36);
    EXPECT_EQ(Tokens::String, 49);
    // Lies below the table, which is why Recorder and Reader test for negative codes before
    // indexing.
    EXPECT_EQ(Tokens::Unknown, -1);
}

struct StreamCase {
    int version; // 0: both versions
    char const* name;
    // A std::string, not a char pointer, since some texts hold NUL bytes and are built with an
    // explicit length.
    std::string text;
    char const* stream;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then print the case name instead of raw bytes.
void PrintTo(StreamCase const& c, std::ostream* os)
{
    *os << c.name;
}

class LexerStream : public testing::TestWithParam<StreamCase> {
};

TEST_P(LexerStream, Tokens)
{
    auto const& c = GetParam();
    for (int version : {1, 2}) {
        // A case marked 0 runs in both versions, any other only in its own.
        if (c.version != 0 && c.version != version) continue;
        SCOPED_TRACE("version " + std::to_string(version));
        auto const result = scan(version, c.text);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.stream, c.stream);
    }
}

// Some rows are less obvious than their names. After "|" the scanner looks for a name and skips
// what is none, so in "{$x|}abc" the brace is lost and "abc" becomes an identifier. "gte" gives
// GT, not GE. An unfinished string or literal block is dropped without an error. After "{ "
// version 1 takes everything up to the next "}" as one piece of text, version 2 just the two
// bytes. The version in the test name keeps rows unique that share a name, such as
// "braceBlankIsText".
INSTANTIATE_TEST_SUITE_P(
    Table, LexerStream,
    testing::Values(
        StreamCase{0, "variable", "Hello {$name}!",
                   R"(RAW"Hello " EXPRESSION VARIABLE"name" END_BRACES RAW"!" END)"},
        StreamCase{0, "delimiters", "a{ldelim}b{rdelim}c", R"(RAW"a{b}c" END)"},
        StreamCase{0, "delimitersFirst", "{LDELIM}x{rdelim}", R"(RAW"{x}" END)"},
        StreamCase{0, "braceOutsideTag", "a}b\n}", R"(RAW"a}b\n}" END)"},
        StreamCase{0, "carriageReturnIsText", "{$x}\r\n", R"(EXPRESSION VARIABLE"x" END_BRACES RAW"\r\n" END)"},
        StreamCase{0, "gteIsGreater", "{if $a gte 1}x{/if}",
                   R"(IF VARIABLE"a" GT INTEGER"1" END_BRACES RAW"x" ENDIF END)"},
        StreamCase{0, "nameStateSkips", "{$x|}abc", R"(EXPRESSION VARIABLE"x" PIPE IDENTIFIER"abc" END)"},
        StreamCase{0, "nameStateSkipsBlanks", "{$a. b|\n upper}",
                   R"(EXPRESSION VARIABLE"a" DOT IDENTIFIER"b" PIPE IDENTIFIER"upper" END_BRACES END)"},
        StreamCase{0, "keywordsIgnoreCase", "{IF $a}{ElseIf $b}{ELSE}{/If}{endif}",
                   R"(IF VARIABLE"a" END_BRACES ELSEIF VARIABLE"b" END_BRACES ELSE ENDIF ENDIF END)"},
        StreamCase{0, "tagsNeedBlank", "{if\t \t$a}{foreach  $b}{assign\t$c}{elseif $d}",
                   R"(IF VARIABLE"a" END_BRACES FOREACH VARIABLE"b" END_BRACES ASSIGN VARIABLE"c" END_BRACES )"
                   R"(ELSEIF VARIABLE"d" END_BRACES END)"},
        StreamCase{0, "foreachWithKey", "{foreach $list as $k => $v}x{foreachelse}y{/foreach}",
                   R"(FOREACH VARIABLE"list" AS VARIABLE"k" ASSIGN_FOREACH VARIABLE"v" END_BRACES RAW"x" )"
                   R"(FOREACH_ELSE RAW"y" ENDFOREACH END)"},
        StreamCase{0, "foreachIn", "{FOREACH $v IN $list}{/FOREACH}",
                   R"(FOREACH VARIABLE"v" IN VARIABLE"list" END_BRACES ENDFOREACH END)"},
        StreamCase{0, "assignments", "{assign 1 to $x}{$y = 'a'}",
                   R"(ASSIGN INTEGER"1" TO VARIABLE"x" END_BRACES EXPRESSION VARIABLE"y" IS STRING"a" END_BRACES END)"},
        StreamCase{0, "mode", "{mode=json}{$x}",
                   R"(MODE IDENTIFIER"json" END_BRACES EXPRESSION VARIABLE"x" END_BRACES END)"},
        StreamCase{0, "escape", "{ESCAPE}<b>", R"(ESCAPE RAW"<b>" END)"},
        StreamCase{0, "booleanWords", "{$a and $b && $c or $d || not $e !TRUE False}",
                   R"(EXPRESSION VARIABLE"a" AND VARIABLE"b" AND VARIABLE"c" OR VARIABLE"d" OR NOT VARIABLE"e" )"
                   R"(NOT TRUE FALSE END_BRACES END)"},
        StreamCase{0, "comparisons", "{== eq != <> ne > gt gte < lt lte >= ge <= le = =>}",
                   "EXPRESSION EQ EQ NE NE NE GT GT GT LT LT LT GE GE LE LE IS ASSIGN_FOREACH END_BRACES END"},
        StreamCase{0, "arithmetic", "{$a.b[0]|truncate:5:\"...\"|upper + 1.5e3 - 2*3/4%5 + 0.25E-2}",
                   R"(EXPRESSION VARIABLE"a" DOT IDENTIFIER"b" LBRACK INTEGER"0" RBRACK PIPE IDENTIFIER"truncate" )"
                   R"(COLON INTEGER"5" COLON STRING"..." PIPE IDENTIFIER"upper" PLUS DOUBLE"1.5e3" MINUS INTEGER"2" )"
                   R"(MULTIPLY INTEGER"3" DIVIDE INTEGER"4" MOD INTEGER"5" PLUS DOUBLE"0.25E-2" END_BRACES END)"},
        StreamCase{0, "parentheses", "{(007)}", R"(EXPRESSION LPAREN INTEGER"007" RPAREN END_BRACES END)"},
        StreamCase{0, "variableNames", "{$first-name $A_1 $x9-}",
                   R"(EXPRESSION VARIABLE"first-name" VARIABLE"A_1" VARIABLE"x9-" END_BRACES END)"},
        StreamCase{0, "stringEscapes", "{\"a\\\"b\\n\\\\c\" 'd\\'e\"'}",
                   R"(EXPRESSION STRING"a\"b\\n\\\\c" STRING"d'e\"" END_BRACES END)"},
        StreamCase{0, "stringKeepsNewlines", "{'a\nb' \"}\"}", R"(EXPRESSION STRING"a\nb" STRING"}" END_BRACES END)"},
        StreamCase{0, "literalBlock", "a{literal}{$x}\n{if}{/LITERAL}b",
                   R"(RAW"a" RAW"{$x}\n{if}" RAW"b" END)"},
        StreamCase{0, "unfinishedLiteralDropped", "x{literal}abc", R"(RAW"x" END)"},
        StreamCase{0, "unfinishedStringDropped", "x{\"abc", R"(RAW"x" EXPRESSION END)"},
        StreamCase{0, "newlinesInTagSkipped", "{$a\n+\n1}", R"(EXPRESSION VARIABLE"a" PLUS INTEGER"1" END_BRACES END)"},
        StreamCase{0, "nulInText", std::string("a\0b{'c\0d'}", 10),
                   R"(RAW"a\0b" EXPRESSION STRING"c\0d" END_BRACES END)"},
        // A NUL byte followed by 0xFF: the scanner's tables must have a row
        // for every byte value after a NUL.
        StreamCase{0, "nulThenHighByte", std::string("a\0\xff", 3), "RAW\"a\\0\xff\" END"},
        StreamCase{0, "nulThenHighByteAfterTag", std::string("{$name}\0\xff", 9),
                   "EXPRESSION VARIABLE\"name\" END_BRACES RAW\"\\0\xff\" END"},
        StreamCase{0, "modeKeepsCase", "{mode=HTML}x", R"(MODE IDENTIFIER"HTML" END_BRACES RAW"x" END)"},
        // The two rules in which the versions differ.
        StreamCase{1, "braceBlankIsText", "{ if $x}", R"(RAW"{ if $x}" END)"},
        StreamCase{2, "braceBlankIsText", "{ if $x}", R"(RAW"{ " RAW"if $x}" END)"},
        StreamCase{1, "braceBlankRunsToBrace", "a{ b\n{c}d", R"(RAW"a" RAW"{ b\n{c}" RAW"d" END)"},
        StreamCase{1, "braceTabIsTag", "{\t$x}", R"(EXPRESSION VARIABLE"x" END_BRACES END)"},
        StreamCase{2, "braceTabIsText", "{\t$x}", R"(RAW"{\t" RAW"$x}" END)"},
        StreamCase{2, "braceNewlineIsText", "{\n$x}", R"(RAW"{\n" RAW"$x}" END)"},
        StreamCase{2, "regex", "{if $a =~ \"^x\"}y{/if}",
                   R"(IF VARIABLE"a" REGEX STRING"^x" END_BRACES RAW"y" ENDIF END)"}),
    [](auto const& info) { return std::string(info.param.name) + "V" + std::to_string(info.param.version); });

// A text the scanner must reject. The tokens before the bad spot have already been handed over by
// then, so they are checked too.
struct FailureCase {
    int version; // 0: both versions
    char const* name;
    std::string text;
    char const* stream; // what reached the parser before the failure
    // Counted from 1, as the tokenizer reports it after the failure.
    int line;
};

void PrintTo(FailureCase const& c, std::ostream* os)
{
    *os << c.name;
}

class LexerFailure : public testing::TestWithParam<FailureCase> {
};

TEST_P(LexerFailure, UnknownToken)
{
    auto const& c = GetParam();
    // Both versions must fail with the same message, tokens and line, unless the case names one of
    // them.
    for (int version : {1, 2}) {
        if (c.version != 0 && c.version != version) continue;
        SCOPED_TRACE("version " + std::to_string(version));
        auto const result = scan(version, c.text);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "Unknown token");
        EXPECT_EQ(result.stream, c.stream);
        EXPECT_EQ(result.line, c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LexerFailure,
    testing::Values(
        FailureCase{0, "bareKeywordTag", "a\nb\n{if}", R"(RAW"a\nb\n")", 3},
        FailureCase{0, "emptyTag", "{}", "", 1},
        FailureCase{0, "unknownWordTag", "{x}{$y}", "", 1},
        FailureCase{0, "trueTag", "{true}", "", 1},
        FailureCase{0, "endforeachTag", "{endforeach}", "", 1},
        FailureCase{0, "ifWithoutBlank", "{if$a}", "EXPRESSION", 1},
        FailureCase{0, "ifThenNewline", "{if\n$a}", "EXPRESSION", 1},
        FailureCase{0, "elseWithBlank", "{else }", "EXPRESSION", 1},
        FailureCase{0, "carriageReturnInTag", "{$x\r}", R"(EXPRESSION VARIABLE"x")", 1},
        FailureCase{0, "nulInTag", std::string("{$x\0}", 5), R"(EXPRESSION VARIABLE"x")", 1},
        FailureCase{0, "neqIsNeThenQ", "{$a neq 1}", R"(EXPRESSION VARIABLE"a" NE)", 1},
        FailureCase{0, "exponentNeedsFraction", "{1e5}", R"(EXPRESSION INTEGER"1")", 1},
        FailureCase{0, "andy", "{1 andy}", R"(EXPRESSION INTEGER"1" AND)", 1},
        FailureCase{0, "modIsNoKeyword", "{1 mod 2}", R"(EXPRESSION INTEGER"1")", 1},
        FailureCase{0, "ampersand", "{$a & $b}", R"(EXPRESSION VARIABLE"a")", 1},
        FailureCase{0, "highByte", "{$a \xc3\xa9}", R"(EXPRESSION VARIABLE"a")", 1},
        FailureCase{1, "regexInVersionOne", "{if $a =~ \"x\"}", R"(IF VARIABLE"a" IS)", 1},
        FailureCase{0, "newlinesInTagsDoNotCount", "{$a\n\n}{'\n'}{x}",
                    R"(EXPRESSION VARIABLE"a" END_BRACES EXPRESSION STRING"\n" END_BRACES)", 1},
        FailureCase{0, "newlinesInLiteralCount", "{literal}\n\n{/literal}{x}", R"(RAW"\n\n")", 3},
        FailureCase{1, "newlinesInBraceBlankDoNotCount", "{ \n}{x}", R"(RAW"{ \n}")", 1},
        FailureCase{2, "braceNewlineDoesNotCount", "{\n{x}", R"(RAW"{\n")", 1}),
    [](auto const& info) { return std::string(info.param.name) + "V" + std::to_string(info.param.version); });

// Every pair of bytes after each kind of scanner state stays inside the
// scanner's tables (the sanitizers see any read past them). One case per
// version and state, so that test shards can spread them.
class LexerBytePairs : public testing::TestWithParam<std::tuple<int, char const*>> {
};

TEST_P(LexerBytePairs, Scan)
{
    auto const [version, prefix] = GetParam();
    // The two letters only reserve room for the pair and are overwritten in each round. With the
    // prefix "{$a" the text is five bytes long and the pair starts at offset 3.
    std::string text = std::string(prefix) + "xy";
    size_t const at = text.size() - 2;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            text[at] = static_cast<char>(first);
            text[at + 1] = static_cast<char>(second);
            // The result is ignored, since many pairs are rightly rejected; what matters is that
            // the scan ends without a bad memory access.
            scan(version, text);
        }
    }
}

// Two versions and five prefixes make ten cases of 65536 scans each. The prefixes lead into plain
// text, to just after a brace, into a tag behind a variable, into a quoted string and into a
// literal block.
INSTANTIATE_TEST_SUITE_P(EveryState, LexerBytePairs,
                         testing::Combine(testing::Values(1, 2), testing::Values("", "{", "{$a", "{'", "{literal}")));

TEST(Lexer, EmptyTemplateNeverCallsTheParser)
{
    for (int version : {1, 2}) {
        Recorder recorder;
        bool ok;
        if (version == 1) ok = Karvolin::Internal::v1::Tokenizer().process(&recorder, "", 0);
        else ok = Karvolin::Internal::v2::Tokenizer().process(&recorder, "", 0);
        EXPECT_TRUE(ok);
        // Not even the end token is delivered, although the call succeeds. A processor therefore
        // cannot rely on seeing an end for every template.
        EXPECT_EQ(recorder.calls, 0);
    }
}

TEST(Lexer, StopsAtTheFirstTokenTheParserRefuses)
{
    // "x{escape}": the parser refuses ESCAPE; nothing after it is scanned,
    // so the unknown tag later on is never reached.
    Karvolin::Internal::SyntaxTree tree;
    // The real parser stands behind the tokenizer here, because Recorder accepts every token and
    // could not stop it.
    Karvolin::Internal::v2::Tokenizer tokenizer;
    std::string const text = "x\n{escape}\n{foo}";
    EXPECT_FALSE(tokenizer.process(&tree, text.data(), text.size()));
    EXPECT_EQ(tree.error(), "Syntax error");
    EXPECT_EQ(tokenizer.line(), 2);
}

// Texts of every kind, and hostile ones made of them, for the reads
// without the parser.
std::vector<std::string> readCorpus()
{
    // Between them these use conditions, loops, delimiters, literal blocks, assignments and
    // escaped quotes. The last two are broken, one by an unfinished string and one by a ";" inside
    // a tag.
    static char const* const kinds[] = {
        "<p>{$name|upper}</p>{if $a > 1}{$b.c[$d]}{else}x{/if}\n{$e =~ \"x\"}",
        "{foreach $items as $k => $v}<li>{$v}</li>{foreachelse}none{/foreach}",
        "a{ldelim}b{rdelim}{literal}{$z}\n{/literal}{ $x }{\t$y}{mode=html}{escape}",
        "{assign $q = 'it\\'s'}{$q}{\"open",
        "x{$a ; }y{$b}",
    };
    std::vector<std::string> corpus(std::begin(kinds), std::end(kinds));
    // The extra tokens are pieces at which the scanner changes state, such as braces, quotes and
    // the literal tags, so that mutated texts often break off in the middle of something.
    Glimmerant::Testing::Mutator mutator(corpus, 29,
                                         {.tokens = {"{", "}", "{$", "{literal}", "{/literal}", "{ ", "\"", "'", "\n",
                                                     "{ldelim}", "{foreach ", " as "}});
    // The five texts above stay in front, so the corpus holds 2005 texts in all.
    for (int i = 0; i < 2000; ++i) corpus.push_back(mutator.next());
    return corpus;
}

// A tokenizer that reads text after text without the parser hands over the
// tokens a new one hands the parser, whatever state the texts before left
// it in (some fail in the middle of a tag, a string or a literal block).
TEST(Lexer, ReadsTextAfterTextAsProcessDoesOne)
{
    // Created once, outside the loop: each text meets tokenizers that have already read all the
    // texts before it.
    Readers readers;
    for (std::string const& text : readCorpus()) {
        for (int version : {1, 2}) {
            SCOPED_TRACE(shown(text) + " in version " + std::to_string(version));
            // The reference comes from a tokenizer made for this text alone. Failing texts count
            // as well, as both ways must then stop after the same tokens.
            Scan const expected = scan(version, text);
            Reader reader;
            EXPECT_EQ(readers.read(version, text, reader), expected.ok);
            EXPECT_EQ(reader.stream, expected.stream);
        }
        // Stops after the first text that differs, when both versions have been tried; otherwise
        // one defect could be reported for thousands of texts.
        if (::testing::Test::HasFailure()) return;
    }
}

// Literal text: every rule but those of literal text and of what stands in
// a tag or a literal block matches from a "{". A text without one is one
// piece of literal text, whatever other byte it holds; and what stands
// before the first "{" is literal text, after which the text scans as if it
// began there (runs of literal text joined).
TEST(Lexer, LiteralTextRunsToTheFirstBrace)
{
    // Merges neighbouring pieces of literal text, since cutting a text in two moves their borders.
    // "a{ldelim}b" scans as one piece "a{b", but cut before the brace it gives "a" and "{b";
    // joined, both are "a{b". The tokens are taken by value, so they can be moved out while the
    // caller's list stays whole.
    auto joined = [](std::vector<std::pair<int, std::string>> tokens) {
        std::vector<std::pair<int, std::string>> runs;
        for (auto& token : tokens) {
            if (token.first == Tokens::Raw && !runs.empty() && runs.back().first == Tokens::Raw) {
                runs.back().second += token.second;
            } else {
                runs.push_back(std::move(token));
            }
        }
        return runs;
    };
    Readers readers;
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        for (int byte = 0; byte < 256; ++byte) {
            if (byte == '{') continue;
            // The byte stands both inside the text and at its very end, where a scanner looking
            // ahead could treat it differently. "$b}" shows that a variable and a closing brace
            // mean nothing without an opening one.
            std::string const text = std::string("a") + static_cast<char>(byte) + "$b}\n<i>" + static_cast<char>(byte);
            Reader reader;
            EXPECT_TRUE(readers.read(version, text, reader)) << byte;
            EXPECT_EQ(reader.stream, "RAW" + shown(text) + " END") << byte;
        }
        for (std::string const& text : readCorpus()) {
            size_t const brace = text.find('{');
            // Without a brace there is nothing to cut. With one at the very start, the piece
            // before it would be an empty token that the whole scan does not have.
            if (brace == std::string::npos || brace == 0) continue;
            SCOPED_TRACE(shown(text));
            Reader whole;
            bool const ok = readers.read(version, text, whole);
            Reader rest;
            // The text before the brace is entered by hand as the scanner would have delivered it,
            // and the read below appends its tokens behind it.
            rest.tokens.emplace_back(Tokens::Raw, text.substr(0, brace));
            // Success must not depend on the cut either: a text that fails as a whole has to fail
            // from its first brace on.
            EXPECT_EQ(readers.read(version, text.substr(brace), rest), ok);
            EXPECT_EQ(joined(rest.tokens), joined(whole.tokens));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A fatal error of the generated scanner (here: memory refused) fails the
// one template with the scanner's message; the process goes on.
TEST(Lexer, FatalScannerErrorFailsTheTemplateOnly)
{
    // Twice the 2048 that is passed to the tokenizers as their limit, so copying the text into the
    // scanner's buffer must be refused.
    std::string const text(4096, 'x');
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Karvolin::Internal::SyntaxTree tree;
        bool ok;
        // The limit belongs to the single tokenizer, which is a temporary here; each run gets a
        // new one and nothing carries over.
        if (version == 1) ok = Karvolin::Internal::v1::Tokenizer(2048).process(&tree, text.data(), text.size());
        else ok = Karvolin::Internal::v2::Tokenizer(2048).process(&tree, text.data(), text.size());
        EXPECT_FALSE(ok);
        EXPECT_EQ(tree.error(), "out of dynamic memory in yy_scan_bytes()");
        // A failed template leaves no tree behind, so callers have to check the result before they
        // use the statements.
        EXPECT_EQ(tree.statements(), nullptr);

        // The same limit is plenty for a small template.
        Karvolin::Internal::SyntaxTree small;
        // The 5 is the length of "a{$b}", as the tokenizer takes a pointer and a size.
        if (version == 1) ok = Karvolin::Internal::v1::Tokenizer(2048).process(&small, "a{$b}", 5);
        else ok = Karvolin::Internal::v2::Tokenizer(2048).process(&small, "a{$b}", 5);
        EXPECT_TRUE(ok) << small.error();
        ASSERT_NE(small.statements(), nullptr);
    }
}

// The scanner measures its input in int: a template of 2 GiB is refused
// before a byte of it is read or copied.
TEST(Lexer, TemplateTooLargeForTheScanner)
{
    // The cast comes before the addition, because INT_MAX + 1 computed in int would overflow.
    size_t const size = static_cast<size_t>(INT_MAX) + 1;
    // Only address space is reserved. Pages of a private anonymous mapping get memory when they
    // are touched, and the template has to be refused before that happens, so the test needs no 2
    // GiB.
    void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The second length, INT_MAX - 1, still fits an int. But flex adds two end-of-buffer bytes to
    // the text it copies, and with them the sum passes INT_MAX, so this length has to be refused
    // as well.
    for (size_t length : {size, size - 2}) {
        Karvolin::Internal::SyntaxTree tree;
        Karvolin::Internal::v2::Tokenizer tokenizer;
        EXPECT_FALSE(tokenizer.process(&tree, static_cast<char const*>(memory), length));
        EXPECT_EQ(tree.error(), "Template too large");
        // The count is still at its start, as nothing has been scanned.
        EXPECT_EQ(tokenizer.line(), 1);
        // Nor is it copied to be read without the parser.
        Reader reader;
        EXPECT_FALSE(tokenizer.read(reader, static_cast<char const*>(memory), length));
        EXPECT_EQ(reader.stream, "");
    }
    // Reached even when a check in the loop fails, since EXPECT macros, unlike ASSERT ones, do not
    // leave the function.
    munmap(memory, size);
}

} // namespace
