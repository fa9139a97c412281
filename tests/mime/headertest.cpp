// The header container: header blocks read into lines (bad lines dropped,
// the empty line found), lookups and iterators by name, removal, sorting,
// comparison of headers, and the texts the header keeps alive.

#include "helpers.h"

#include "mime/empty.h"
#include "mime/fatalerror.h"
#include "mime/header.h"

#include "filter/memory.h"
#include "filter/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

// A header read from a text, as an entity reads its header block; the text
// is a heap copy of exactly its size, kept as long as the header.
struct Parsed : Header {
    explicit Parsed(std::string const& text) : range(text) { length = parse(range.data(), range.size); }
    Range range;
    size_t length = 0;
};

// A header read from a NUL-terminated text.
struct ParsedText : Header {
    explicit ParsedText(char const* text) { length = parse(text); }
    size_t length = 0;
};

std::string text(String const& view)
{
    return std::string(view.data(), view.size());
}

// "Name=value" for every line, joined by "|".
std::string describe(Header const& header)
{
    std::string all;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (!all.empty()) all += "|";
        all += text(it.key()) + "=" + text(it.value());
    }
    return all;
}

std::string written(Header const& header, Capabilities const& caps = Capabilities::standard())
{
    return MimeTest::written(header, caps);
}

TEST(Header, ReadsBlocksAndDropsBadLines)
{
    struct {
        std::string text;
        std::string lines;
        size_t length;
        std::string rewritten;
    } const cases[] = {
        {"A: 1\r\nbad line\r\nB: 2\r\n\r\nbody", "A=1|B=2", 24, "A: 1\r\nB: 2\r\n\r\n"},
        // No empty line: the block is the whole text, and the writer adds
        // the empty line (and a field's missing line end).
        {"Subject: x\r\n", "Subject=x", 12, "Subject: x\r\n\r\n"},
        {"Subject: x", "Subject=x", 10, "Subject: x\r\n\r\n"},
        // A bare LF as the empty line; line ends are written as CR LF.
        {"A: 1\n\nbody", "A=1", 6, "A: 1\r\n\r\n"},
        {"\r\nbody", "", 2, "\r\n"},
        {"\nbody", "", 1, "\r\n"},
        // A line that begins with a blank has no name: dropped with its line
        // end; text without a colon is dropped to the end.
        {" folded: x\r\nA: 1\r\n\r\n", "A=1", 20, "A: 1\r\n\r\n"},
        {"garbage", "", 7, "\r\n"},
        // Folds stay in the value.
        {"Subject: a\r\n b\r\n\r\n", "Subject=a\r\n b", 18, "Subject: a\r\n b\r\n\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed const header(c.text);
        EXPECT_EQ(describe(header), c.lines);
        EXPECT_EQ(header.length, c.length);
        EXPECT_EQ(written(header), c.rewritten);

        ParsedText const fromText(c.text.c_str());
        EXPECT_EQ(describe(fromText), c.lines);
        EXPECT_EQ(fromText.length, c.length);
    }
    EXPECT_THROW(Parsed(""), FatalError);
    EXPECT_THROW(ParsedText(""), FatalError);
    EXPECT_THROW(ParsedText(nullptr), FatalError);
}

TEST(Header, EmptyLineIsWrittenFromTheParsedText)
{
    // Under a sink that keeps stable bytes by reference, the empty line of a
    // parsed block refers to the message text (one piece with the lines).
    std::string const message = "A: 1\r\n\r\nbody";
    Parsed const header(message);
    Quillmere::Filter::Memory memory;
    header.encode(Capabilities::standard(), &memory, true);
    ASSERT_EQ(memory.buffers().size(), 1u);
    EXPECT_EQ(memory.buffers()[0].data(), header.range.data());
    EXPECT_EQ(memory.str(), "A: 1\r\n\r\n");
}

TEST(Header, LookupsByName)
{
    Parsed const header("To: a@example.org\r\nCc: b@example.org\r\nto: c@example.org\r\nSubject: Hi\r\n\r\n");
    EXPECT_EQ(text(header.get("TO")), "a@example.org");
    EXPECT_EQ(&header.get("Missing"), &empty_value());
    EXPECT_TRUE(header.contains("subject"));
    EXPECT_FALSE(header.contains("subjec"));
    EXPECT_TRUE(header.contains(Key("SUBJECT"), Value("hi", 2)));
    EXPECT_FALSE(header.contains(Key("Cc"), Value("hi", 2)));

    std::vector<Value> const to = header.all("To");
    ASSERT_EQ(to.size(), 2u);
    EXPECT_EQ(text(to[1]), "c@example.org");
    EXPECT_TRUE(header.all("Bcc").empty());

    // A filtered iterator visits the first and third lines, then ends.
    HeaderIterator it = header.find("to");
    EXPECT_EQ(it.index(), 0u);
    ++it;
    EXPECT_EQ(it.index(), 2u);
    EXPECT_EQ(text(it.value()), "c@example.org");
    ++it;
    EXPECT_TRUE(it == header.end());
    EXPECT_TRUE(header.find("Bcc") == header.end());

    // The postfix form returns the old position; at the end it stays.
    HeaderIterator all = header.begin();
    EXPECT_EQ(all++.index(), 0u);
    EXPECT_EQ(all.index(), 1u);
    HeaderIterator past = header.end();
    EXPECT_EQ(past++.index(), 4u);
    EXPECT_EQ(past.index(), 4u);

    // Backwards: the last "to" first, then the first one.
    ReverseHeaderIterator back = header.rfind("TO");
    EXPECT_EQ(back.position(), 2u);
    ++back;
    EXPECT_EQ(back.position(), 0u);
    ++back;
    EXPECT_TRUE(back == header.rend());
    EXPECT_TRUE(header.rfind("Bcc") == header.rend());
    EXPECT_EQ(text(header.rbegin().key()), "Subject");
}

TEST(Header, RemovesLines)
{
    Parsed header("X: 1\r\nY: 2\r\nx: 3\r\nZ: 4\r\n\r\n");
    // Removing through a filtered iterator leaves it at the same index, now
    // on a line of another name.
    HeaderIterator const at = header.remove(header.find("x"));
    EXPECT_EQ(at.index(), 0u);
    EXPECT_EQ(text(at.key()), "Y");
    EXPECT_EQ(describe(header), "Y=2|x=3|Z=4");

    header.remove("X");
    EXPECT_EQ(describe(header), "Y=2|Z=4");
    header.remove(size_t(1));
    EXPECT_EQ(describe(header), "Y=2");
    header.append("A", "1").append("B", "2");
    header.remove([](Line const& line) { return line.key().equals("A", 1); });
    EXPECT_EQ(describe(header), "Y=2|B=2");
    header.clear();
    EXPECT_EQ(header.size(), 0u);
    EXPECT_EQ(written(header), "\r\n");
}

TEST(Header, SortsTheLinesOfOneName)
{
    Parsed header("X: c\r\nY: 1\r\nX: a\r\nX: b\r\n\r\n");
    header.sort(Key("x"), [](Value const& a, Value const& b) { return text(a) < text(b); });
    EXPECT_EQ(describe(header), "X=a|Y=1|X=b|X=c");
    header.sort([](Line const& a, Line const& b) { return text(a.value()) > text(b.value()); });
    EXPECT_EQ(describe(header), "X=c|X=b|X=a|Y=1");
}

TEST(Header, ComparesHeadersByNameAndValue)
{
    Parsed const one("A: x\r\nB: Y\r\n\r\n");
    Parsed const other("b: y\r\na: X\r\n\r\n");
    Parsed const more("A: x\r\nB: y\r\nC: z\r\n\r\n");
    Header const empty;
    EXPECT_TRUE(one.covers(empty));
    EXPECT_TRUE(one.matches(other));
    EXPECT_TRUE(more.covers(one));
    EXPECT_FALSE(one.covers(more));
    EXPECT_FALSE(one.matches(more));
    EXPECT_TRUE(empty.valid());
}

TEST(Header, SevenBitLooksAtValuesOnly)
{
    EXPECT_TRUE(Parsed("N\xC3\xA4me: plain\r\n\r\n").sevenbit());
    EXPECT_TRUE(Parsed("Subject: J\xC3\xB6rg\r\n\r\n").eightbit());
    EXPECT_TRUE(Header().sevenbit());
}

TEST(Header, KeptTextsOutliveReplacedFieldsAndAreSharedByCopies)
{
    Header header;
    header.set("X-Id", "first");
    Value const old = header.get("X-Id");
    header.set("X-Id", "second");
    // The replaced field's text is still kept.
    EXPECT_EQ(text(old), "first");

    Header copy = header;
    copy.set("X-Id", "third");
    EXPECT_EQ(text(header.get("X-Id")), "second");
    {
        Header const gone = copy;
    }
    EXPECT_EQ(text(copy.get("X-Id")), "third");

    Quillmere::Filter::Memory memory;
    memory.append("A: ", 3, false);
    memory.append("1\r\n", 3, false);
    char const* kept = header.preserve(memory);
    EXPECT_EQ(std::string(kept), "A: 1\r\n");
    EXPECT_EQ(std::string(header.preserve("xyz", 2)), "xy");
}

} // namespace
