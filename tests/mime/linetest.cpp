// Header fields cut from header text: name, prefix, value and the bytes a
// field takes; empty lines and bad lines with how far to skip; names
// compared ignoring case; copies that keep to their own name.

#include "helpers.h"

#include "mime/emptyline.h"
#include "mime/empty.h"
#include "mime/key.h"
#include "mime/line.h"
#include "mime/parseerror.h"

#include "filter/string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

std::string text(String const& view)
{
    return std::string(view.data(), view.size());
}

TEST(Line, CutsNameValueAndFolds)
{
    struct {
        std::string text;
        std::string name;
        size_t prefix;
        std::string value;
        size_t rest;
    } const cases[] = {
        {"Subject: hi\r\n", "Subject", 9, "hi", 4},
        // A lone LF ends a line as CR LF does.
        {"Subject:hi\n", "Subject", 8, "hi", 3},
        {"Subject: \r\n", "Subject", 9, "", 2},
        // The fold stays in the value, the blank before the line end does not;
        // the field ends at the LF before "To".
        {"Subject: a\r\n\tb \r\nTo: x\r\n", "Subject", 9, "a\r\n\tb", 8},
        {"X: a\n\n", "X", 3, "a", 2},
        {": x\r\n", "", 2, "x", 3},
        {"Subject:   hi", "Subject", 11, "hi", 2},
        // A value that starts on a continuation line keeps the fold.
        {"To:\r\n  a@example.org\r\n", "To", 3, "\r\n  a@example.org", 19},
        // A lone CR does not end a line.
        {"A: x\rB: y\r\n", "A", 3, "x\rB: y", 8},
        // A continuation line of blanks only: the value ends before it.
        {"Subject: tab\t\t\r\n \r\nNext: 1", "Subject", 9, "tab", 10},
        // With a length, a NUL byte is an ordinary byte.
        {std::string("K: a\0b\r\n", 8), "K", 3, std::string("a\0b", 3), 5},
        {"Name:", "Name", 5, "", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        Line line(range.data(), range.size);
        EXPECT_EQ(text(line.key()), c.name);
        EXPECT_EQ(line.key().prefix(), c.prefix);
        EXPECT_EQ(text(line.value()), c.value);
        EXPECT_EQ(line.value().rest(), c.rest);
        EXPECT_EQ(line.data(), range.data());
        EXPECT_EQ(line.size(), c.prefix + c.rest);
        EXPECT_EQ(&line.value().key(), &line.key());
    }
}

// The value cut byte by byte, as it was cut before runs of printable bytes
// were taken eight at a time: where it starts, its length and the bytes up
// to the end of the field. The reference the line must agree with.
struct Cut {
    size_t start, size, rest;
};

Cut cutByteByByte(char const* text, size_t size)
{
    auto const blank = [](char c) { return c == ' ' || c == '\t'; };
    auto const space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    Cut cut{0, 0, 0};
    size_t p = 0;
    while (p < size && blank(text[p])) ++p;
    cut.start = p;
    size_t pending = 0;
    while (p < size) {
        char const c = text[p++];
        if (c == '\n') {
            if (p == size || !blank(text[p])) break;
            ++pending;
        } else if (space(c)) {
            ++pending;
        } else {
            cut.size += pending + 1;
            pending = 0;
        }
    }
    cut.rest = p;
    return cut;
}

TEST(Line, ValueRunsAgreeWithByteByByte)
{
    std::vector<std::string> values = {
        "", "\r\n", "x", "x\r\n", "  \t ", "a b", "a\r\n b\r\nX: y\r\n", "a\n\tb\n", "a\rb\r\n",
        "\x7f\x80\xff \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\r\n", "!!!!!!!!\x21\x20\x1f\x01~~~~~~~~\r\n",
        "abcdefg\vhijklmno\fpqrstuvw\x01xyz\r\n", std::string("abcdefghij\0klmnopqrstuvwxyz\r\n", 29),
        "12345678 \r\n 12345678\t\r\n", "word   \r\n \r\nNext: 1\r\n", std::string(1000, 'v') + " " + "end \r\n",
        // Blanks at the very end, with no line end, in the eight bytes
        // after the start of a run.
        "abcdefg ", "abcdefghabcdefg ", "x       ", "x    \t  ",
    };
    // Runs that end on, before and after a multiple of eight, at the end of
    // the text and before a line end.
    for (size_t n : {7u, 8u, 9u, 15u, 16u, 17u, 24u, 63u, 64u, 65u}) {
        std::string const run(n, 'r');
        values.push_back(run);
        values.push_back(run + "\r\n");
        values.push_back(run + " " + run + "  \r\n\t" + run + "\r\n");
        values.push_back(" " + run + "\t");
    }
    for (std::string const& value : values) {
        SCOPED_TRACE(value);
        std::string const field = "X-Test: " + value;
        Range range(field);
        Line const line(range.data(), range.size);
        size_t const prefix = line.key().prefix();
        Cut const expected = cutByteByByte(range.data() + prefix, range.size - prefix);
        EXPECT_EQ(line.value().data(), range.data() + prefix + expected.start);
        EXPECT_EQ(line.value().size(), expected.size);
        EXPECT_EQ(line.value().rest(), expected.rest);
    }
}

TEST(Line, EmptyLinesAndBadLines)
{
    enum Kind { Empty, Bad };
    struct {
        std::string text;
        Kind kind;
        std::string message;
        size_t skip;
    } const cases[] = {
        {"", Empty, "Empty line", 0},
        {"\n", Empty, "Empty line", 1},
        {"\nX: y\r\n", Empty, "Empty line", 1},
        {"\r\n", Empty, "Empty line", 2},
        {"\r\nbody", Empty, "Empty line", 2},
        // The whole bad line is skipped, its line end included.
        {"Bad Name: x\r\nTo: y\r\n", Bad, "Missing colon", 13},
        {" folded: x\r\n", Bad, "Missing colon", 12},
        {"\rX: y\r\n", Bad, "Missing colon", 7},
        {"garbage", Bad, "Key cannot be retrieved (no colon)", 7},
        {"\r", Bad, "Key cannot be retrieved (no colon)", 1},
        {"Name :x", Bad, "Key cannot be retrieved (no colon)", 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        try {
            Line line(range.data(), range.size);
            ADD_FAILURE() << "cut a line of " << line.size() << " bytes";
        } catch (EmptyLine const& error) {
            EXPECT_EQ(c.kind, Empty);
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.length(), c.skip);
            EXPECT_EQ(error.text(), range.data());
        } catch (ParseError const& error) {
            EXPECT_EQ(c.kind, Bad);
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.position(), c.skip);
        }
    }
}

TEST(Line, HeaderBlockCutLineByLine)
{
    // How the header parser walks a block: one line after the other, a bad
    // line skipped by its position, up to the empty line before the body.
    std::string const block = "A: 1\r\nB: 2\r\n folded\r\nbad line\r\nC:3\n\r\nbody";
    Range range(block);
    std::vector<std::string> names;
    size_t at = 0;
    size_t bodyAt = 0;
    for (;;) {
        try {
            Line line(range.data() + at, range.size - at);
            names.push_back(text(line.key()) + "=" + text(line.value()));
            at += line.size();
        } catch (ParseError const& error) {
            at += error.position();
        } catch (EmptyLine const& error) {
            bodyAt = at + error.length();
            break;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A=1", "B=2\r\n folded", "C=3"}));
    EXPECT_EQ(block.substr(bodyAt), "body");
}

TEST(Line, NulTerminatedForms)
{
    Line line("Subject: hi\r\n");
    EXPECT_EQ(text(line.key()), "Subject");
    EXPECT_EQ(line.size(), 13u);
    // The text ends at the first NUL.
    std::string const withNul("K: a\0b\r\n", 8);
    Line cut(withNul.c_str());
    EXPECT_EQ(text(cut.value()), "a");
    EXPECT_EQ(cut.value().rest(), 1u);

    try {
        Line none(static_cast<char const*>(nullptr));
        ADD_FAILURE();
    } catch (EmptyLine const& error) {
        EXPECT_EQ(error.length(), 0u);
    }
    EXPECT_EQ(Line::ExtKey("To:x").prefix(), 3u);
    Key const key("To");
    Line::ExtValue value(key, "  a  \r\n b\r\nNext");
    EXPECT_EQ(text(value), "a  \r\n b");
    EXPECT_EQ(value.rest(), 11u);
    EXPECT_EQ(&value.key(), &key);
    EXPECT_EQ(Line::ExtValue(key, nullptr).rest(), 0u);
}

TEST(Line, CopiesKeepTheirOwnName)
{
    std::string const first = "Subject: one\r\n";
    std::string const second = "From: two\r\n";
    auto source = std::make_unique<Line>(first.c_str());
    Line copy(*source);
    Line assigned(second.c_str());
    assigned = *source;
    source->set(second.c_str());
    EXPECT_EQ(text(source->key()), "From");
    for (Line const* line : {&copy, &assigned}) {
        EXPECT_EQ(&line->value().key(), &line->key());
        EXPECT_EQ(text(line->value().key()), "Subject");
        EXPECT_EQ(text(*line), first);
    }
    source.reset();
    EXPECT_EQ(text(copy.value()), "one");
    EXPECT_EQ(text(copy.value().key()), "Subject");
}

TEST(Line, SetThatFailsLeavesTheLine)
{
    Line line("Subject: kept\r\n");
    EXPECT_THROW(line.set("no colon here"), ParseError);
    EXPECT_THROW(line.set("\r\n"), EmptyLine);
    EXPECT_EQ(text(line.value()), "kept");
    EXPECT_EQ(&line.value().key(), &line.key());
}

TEST(Line, WritesItsTextWithCrLfLineEnds)
{
    std::string const field = "X: a\n\tb\n";
    Line line(field.c_str());
    std::string out;
    Quillmere::Filter::String sink(&out);
    line.encode(Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true);
    EXPECT_EQ(out, "X: a\r\n\tb\r\n");
}

TEST(Key, NamesIgnoreCaseButNotLength)
{
    Key const from("FROM");
    EXPECT_TRUE(from.matches({"from", "resent-from"}));
    EXPECT_FALSE(Key("from ").matches({"from", "resent-from"}));
    EXPECT_FALSE(from.matches({}));
    EXPECT_TRUE(Key("Resent-Reply-To").containsTargets());
    EXPECT_FALSE(Key("Sender").containsTargets());
    EXPECT_FALSE(Key("resent-from").containsTargets());
    for (char const* name :
         {"to", "CC", "Bcc", "reply-to", "resent-to", "resent-cc", "resent-bcc", "RESENT-REPLY-TO"}) {
        EXPECT_TRUE(Key(name).containsTargets()) << name;
    }
    EXPECT_TRUE(Value("Text/HTML", 9) == Value("text/html", 9));
    EXPECT_FALSE(Value("text/htm", 8) == Value("text/html", 9));
}

TEST(Empties, OneSharedEmptyValue)
{
    EXPECT_EQ(&empty_value(), &empty_value());
    EXPECT_EQ(empty_value().size(), 0u);
    EXPECT_EQ(empty_value().data(), empty_string().data());
    EXPECT_TRUE(empty_string().empty());
}

} // namespace
