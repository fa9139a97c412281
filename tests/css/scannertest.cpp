/*
 * Runs short CSS texts through the scanner and compares the resulting stream, token code and
 * matched bytes alike, with one written out by hand. The table cases go through CssTest::scan,
 * which turns a text straight into a vector of tokens. The later tests work with blocks instead:
 * append() takes the text, process() receives each token, and its return value picks the block for
 * the next one. They cover what a table cannot show, namely termination of the token bytes, errors
 * that arrive as exceptions, reuse of one scanner state, and its release.
 */
#include "support.h"

#include "css/scanner.h"
#include "css/tokens.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

namespace T = Quillmere::CSS::Token;
using CssTest::scan;
using CssTest::Token;
using Tokens = std::vector<Token>;

struct ScanCase {
    char const* name;
    // Built from a literal, so the text ends at the first zero byte; a case with a zero byte
    // inside would need an explicit length.
    std::string text;
    // A lone character is expected under its own character value or as T::DELIM, depending on what
    // follows: "@" before foo is '@', but before -moz-x it is T::DELIM. Character values are those
    // of a signed char, so the byte 0x85 is expected as 133 - 256 = -123.
    Tokens expected;
};

// Expected streams follow the CSS 2.1 lexical rules by hand: longest match,
// then the earlier rule.
std::vector<ScanCase> const scanCases = {
    {"Empty", "", {}},
    {"Declaration", "color:red", {{T::IDENT, "color"}, {':', ":"}, {T::IDENT, "red"}}},
    {"ChildCombinator", "div > p", {{T::IDENT, "div"}, {T::S, " "}, {'>', ">"}, {T::S, " "}, {T::IDENT, "p"}}},
    {"WhiteSpaceRun", " \t\r\n\f", {{T::S, " \t\r\n\f"}}},
    {"CommentGivesNothing", "a/**/b", {{T::IDENT, "a"}, {T::IDENT, "b"}}},
    {"OpenCommentRunsToEnd", "a/* b c", {{T::IDENT, "a"}}},
    {"ImportantWithComment", "! /* note */ IMPORTANT", {{T::IMPORTANT_SYM, "! /* note */ IMPORTANT"}}},
    {"NotImportant", "!imp", {{'!', "!"}, {T::IDENT, "imp"}}},
    {"CharsetOneBlank", "@charset  \"utf-8\"", {{T::CHARSET_SYM, "@charset "}, {T::S, " "}, {T::STRING, "\"utf-8\""}}},
    {"CharsetWithoutBlank", "@charset\"x\"", {{'@', "@"}, {T::IDENT, "charset"}, {T::STRING, "\"x\""}}},
    {"AtKeywords", "@import@MEDIA@page", {{T::IMPORT_SYM, "@import"}, {T::MEDIA_SYM, "@MEDIA"}, {T::PAGE_SYM, "@page"}}},
    {"AtKeywordHexLetter", "@\\69 mport", {{T::IMPORT_SYM, "@\\69 mport"}}},
    {"AtKeywordEscapedLetter", "@\\page", {{T::PAGE_SYM, "@\\page"}}},
    {"Ems", "1.5em", {{T::EMS, "1.5em"}}},
    {"Exs", "3ex", {{T::EXS, "3ex"}}},
    {"LengthUpperCase", "1PX", {{T::LENGTH, "1PX"}}},
    {"Rem", "1rem", {{T::DIMENSION, "1rem"}}},
    {"Exponent", "1e3", {{T::DIMENSION, "1e3"}}},
    {"Percentage", "10%", {{T::PERCENTAGE, "10%"}}},
    {"NegativeLength", "-1px", {{'-', "-"}, {T::LENGTH, "1px"}}},
    {"NumberBeforePoint", "5.", {{T::NUMBER, "5"}, {'.', "."}}},
    {"PointNumber", ".5", {{T::NUMBER, ".5"}}},
    {"Times", "10ms 2s", {{T::TIME, "10ms"}, {T::S, " "}, {T::TIME, "2s"}}},
    {"Frequency", "5khz", {{T::FREQ, "5khz"}}},
    {"Function", "rotate(45deg)", {{T::FUNCTION, "rotate("}, {T::ANGLE, "45deg"}, {')', ")"}}},
    {"UriQuoted", "url( \"a b\" )", {{T::URI, "url( \"a b\" )"}}},
    {"UriUpperCase", "URL(x.png)", {{T::URI, "URL(x.png)"}}},
    {"BadUri", "url(a b)", {{T::BAD_URI, "url(a "}, {T::IDENT, "b"}, {')', ")"}}},
    {"BadStringAtLineBreak", "\"ab\ncd\"",
     {{T::BAD_STRING, "\"ab"}, {T::S, "\n"}, {T::IDENT, "cd"}, {T::BAD_STRING, "\""}}},
    {"StringContinuedLine", "\"a\\\nb\"", {{T::STRING, "\"a\\\nb\""}}},
    {"SingleQuotedString", "'it''s'", {{T::STRING, "'it'"}, {T::STRING, "'s'"}}},
    {"UnterminatedString", "'open", {{T::BAD_STRING, "'open"}}},
    {"Hash", "#fff #-1", {{T::HASH, "#fff"}, {T::S, " "}, {T::HASH, "#-1"}}},
    {"LoneHash", "#", {{'#', "#"}}},
    {"Markers", "<!---->~=|=", {{T::CDO, "<!--"}, {T::CDC, "-->"}, {T::INCLUDES, "~="}, {T::DASHMATCH, "|="}}},
    {"AtWord", "@foo", {{'@', "@"}, {T::IDENT, "foo"}}},
    {"AtKeywordBeforeBackslash", "@foo\\x", {{T::ATKEYWORD, "@foo"}, {T::IDENT, "\\x"}}},
    {"VendorAtRule", "@-moz-x", {{T::DELIM, "@"}, {T::IDENT, "-moz-x"}}},
    {"DoubleDash", "--x", {{T::DELIM, "-"}, {T::IDENT, "-x"}}},
    {"IdentifierWithEscape", "a\\:b", {{T::IDENT, "a\\:b"}}},
    {"IdentifierBeforeLineContinuation", "ab\\\n", {{T::IDENT, "ab"}, {'\\', "\\"}, {T::S, "\n"}}},
    {"UnicodeRange", "u+00ff-0100", {{T::UNICODE_RANGE, "u+00ff"}, {'-', "-"}, {T::NUMBER, "0100"}}},
    {"NoUnicodeRange", "u+1f", {{T::IDENT, "u"}, {'+', "+"}, {T::DIMENSION, "1f"}}},
    {"DelimBeforeBang", "<!x", {{T::DELIM, "<"}, {'!', "!"}, {T::IDENT, "x"}}},
    {"Latin1NameByte", "caf\xe9", {{T::IDENT, "caf\xe9"}}},
    {"ControlRangeByte", "\x85", {{-123, "\x85"}}},
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, GivesTheTokenStream)
{
    // Whole vectors are compared, so a missing or surplus token fails the case just as a wrong
    // code or wrong bytes do.
    EXPECT_EQ(scan(GetParam().text), GetParam().expected);
}

// Each instance is named after its case, so a failure shows "Rem" and not an index. GoogleTest
// wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scanner, ScanTable, ::testing::ValuesIn(scanCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Scanner, TokenBytesAreTerminated)
{
    // Handlers may compare token bytes as C strings.
    struct Check : CssTest::Recorder {
        Block* process(int token, char const* text, size_t length) override
        {
            // This reads one byte past the token, which the length does not cover. In the middle
            // of the text, as after "a" in "a{", the zero has to stand where the next token's
            // first byte belongs.
            EXPECT_EQ(text[length], '\0');
            // The base class records the token, which the count below depends on, and its answer
            // is passed on unchanged.
            return Recorder::process(token, text, length);
        }
    } check;
    check.append(std::string("a{b:1px url(x)}"));
    // The eight are a, {, b, :, 1px, the blank, url(x) and }. Without the count the test would
    // also pass if process() were not called at all.
    EXPECT_EQ(check.tokens.size(), 8u);
}

// A fatal scanner fault used to end the process; it is an exception now.
TEST(Scanner, FatalFaultThrowsInsteadOfExiting)
{
    void* state = nullptr;
    // An assertion that ends the test, because the state cannot be used or destroyed if it was not
    // set up.
    ASSERT_EQ(CSSlex_init(&state), 0);
    // flex reports setting the line number without an input buffer as fatal.
    try {
        CSSset_lineno(3, state);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "yyset_lineno called with no buffer");
    }
    // Placed after the handler so that the state is released whether the call threw the expected
    // exception or returned.
    CSSlex_destroy(state);
}

TEST(Scanner, RefusesTextBeyondItsIntRange)
{
    // The length alone must be refused: none of these bytes exists.
    char const text[] = "a{b:c}";
    CssTest::Recorder recorder;
    // The smallest length that has to be refused.
    EXPECT_THROW(recorder.append(text, Quillmere::CSS::Scanner::maximum + 1), std::runtime_error);
    // Cut down to 32 bits this length is 0, so a test made after narrowing would take it for an
    // empty text. The shift needs a size_t of more than 32 bits.
    EXPECT_THROW(recorder.append(text, static_cast<size_t>(1) << 32), std::runtime_error);
    // The refusal must come before the first token; handing out "a" first would mean that scanning
    // had begun.
    EXPECT_TRUE(recorder.tokens.empty());
}

TEST(Scanner, OneStateForSeveralTexts)
{
    // Each text starts afresh: nothing of an open string or comment carries
    // over, and LeakSanitizer sees every replaced buffer freed.
    Quillmere::CSS::Scanner scanner(nullptr);
    CssTest::Recorder recorder;
    // The recorder keeps collecting over all three calls. "'open" gives one BAD_STRING, the open
    // comment gives nothing, and "a b" gives three tokens, hence four in the expected list.
    for (char const* text : {"'open", "/* open", "a b"}) recorder.append(scanner, text, std::strlen(text));
    EXPECT_EQ(recorder.tokens, (Tokens{{T::BAD_STRING, "'open"}, {T::IDENT, "a"}, {T::S, " "}, {T::IDENT, "b"}}));
}

TEST(Scanner, HandlerExceptionReleasesTheState)
{
    // LeakSanitizer reports the scanner state if the exception skips its
    // release.
    struct Thrower : CssTest::Recorder {
        // Throws at the first token, "a", while append() is still at work on the rest of the text,
        // so the exception has to pass through the scanner.
        Block* process(int, char const*, size_t) override { throw std::runtime_error("stop"); }
    } thrower;
    EXPECT_THROW(thrower.append(std::string("a b c")), std::runtime_error);
}

TEST(Scanner, NextHandlerAndFallBack)
{
    // A handler answering another block passes control on; null returns it
    // to the block append() was called on.
    struct Second : CssTest::Recorder {
        Block* process(int token, char const* text, size_t length) override
        {
            Recorder::process(token, text, length);
            return nullptr;
        }
    } second;
    struct First : CssTest::Recorder {
        // Has to be set before append(). Left null, it would send each token back to this block,
        // and second would stay empty.
        Block* next = nullptr;
        Block* process(int token, char const* text, size_t length) override
        {
            Recorder::process(token, text, length);
            return next;
        }
    } first;
    first.next = &second;
    first.append(std::string("a b c"));
    // a -> first, then second; " " -> second, back to first; b -> first ...
    EXPECT_EQ(first.tokens, (Tokens{{T::IDENT, "a"}, {T::IDENT, "b"}, {T::IDENT, "c"}}));
    // Five tokens alternate between the two blocks: the first, third and fifth are the names, the
    // second and fourth the blanks.
    EXPECT_EQ(second.tokens, (Tokens{{T::S, " "}, {T::S, " "}}));
}

} // namespace
