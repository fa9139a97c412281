/*
 * Pins what the sinks String, Memory and Stream and the plain Filter stage do with the bytes
 * appended to them, and how a Result reads an input stream. Recorder stands in as the sink where
 * the sizes and flags of single calls matter. The Memory tests look at buffers() as well as the
 * text, because which bytes are copied and which are only referred to shows there: a capacity of 0
 * marks a reference to the caller's bytes.
 */
#include "filter/filter.h"
#include "filter/memory.h"
#include "filter/stream.h"
#include "filter/string.h"
#include "recorder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <streambuf>

using namespace Quillmere::Filter;
using FilterTest::Recorder;

namespace {

TEST(String, AppendsEveryOverloadToTheTarget)
{
    // The target starts with text of its own to show that the sink adds to it and does not replace
    // it.
    std::string target = "x";
    String sink(&target);
    EXPECT_EQ(sink.append("ab", 2, true), 2u);
    EXPECT_EQ(sink.append(std::string("cd")), 2u);
    EXPECT_EQ(sink.append('e'), 1u);
    EXPECT_EQ(sink.append(nullptr, 0, false), 0u);
    EXPECT_EQ(sink.append(std::string("\0f", 2)), 2u);
    EXPECT_EQ(sink.flush(), 0u);
    // The explicit length 8 keeps the NUL inside the expected text; without it the literal would
    // end after "xabcde".
    EXPECT_EQ(target, std::string("xabcde\0f", 8));
}

TEST(ResultStream, ReadsInBlocksOf4096)
{
    std::istringstream in(std::string(10000, 'q'));
    Recorder sink;
    // The stream overload comes from Result and ends in Recorder's append(), once per block: 4096
    // + 4096 + 1808 = 10000.
    EXPECT_EQ(sink.append(in), 10000u);
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].bytes.size(), 4096u);
    EXPECT_EQ(sink.calls[1].bytes.size(), 4096u);
    EXPECT_EQ(sink.calls[2].bytes.size(), 1808u);
    for (auto const& call : sink.calls) EXPECT_FALSE(call.stable);
}

TEST(ResultStream, StreamAtItsEndGivesNothing)
{
    std::istringstream in("abc");
    // Extracting the only word runs into the end of the text, which sets eofbit before the sink
    // sees the stream.
    std::string skip;
    in >> skip;
    ASSERT_TRUE(in.eof());
    Recorder sink;
    EXPECT_EQ(sink.append(in), 0u);
    EXPECT_TRUE(sink.calls.empty());

    // A stream that ends exactly on a block boundary adds no empty call.
    std::istringstream exact(std::string(4096, 'z'));
    EXPECT_EQ(sink.append(exact), 4096u);
    EXPECT_EQ(sink.calls.size(), 1u);
}

TEST(Filter, DefaultStagePassesEverythingOnUnchanged)
{
    // Declared before the stage that points to it, so it is destroyed after it.
    Recorder sink;
    Filter stage(&sink);
    EXPECT_EQ(stage.append("ab", 2, true), 2u);
    EXPECT_EQ(stage.process("cde", true), 3u);
    EXPECT_EQ(stage.process(std::string("fg")), 2u);
    EXPECT_EQ(stage.append('h'), 1u);
    std::istringstream in("ij");
    EXPECT_EQ(stage.process(in), 2u);
    stage.flush();
    EXPECT_EQ(sink.text(), "abcdefghij");
    // Each of the five calls on the stage reaches the sink as one call. The flag given in the
    // first two is kept; the string, the character and the stream arrive as unstable.
    ASSERT_EQ(sink.calls.size(), 5u);
    EXPECT_TRUE(sink.calls[0].stable);
    EXPECT_TRUE(sink.calls[1].stable);
    EXPECT_FALSE(sink.calls[2].stable);
    EXPECT_FALSE(sink.calls[3].stable);
    EXPECT_FALSE(sink.calls[4].stable);
    EXPECT_EQ(sink.flushes, 1);
}

TEST(Memory, EmptyAppendAddsNothing)
{
    Memory memory;
    EXPECT_EQ(memory.append("", 0, true), 0u);
    EXPECT_EQ(memory.append("", 0, false), 0u);
    EXPECT_EQ(memory.size(), 0u);
    EXPECT_TRUE(memory.buffers().empty());
    // With nothing stored data() is null, while str() still gives an empty string.
    EXPECT_EQ(memory.data(), nullptr);
    EXPECT_EQ(memory.str(), "");
}

TEST(Memory, AdjacentStablePiecesMerge)
{
    static char const text[] = "0123456789";
    Memory memory;
    memory.append(text, 4, true);
    // This piece starts exactly where the last one ended, so the reference grows from 4 to 10
    // bytes and nothing is copied.
    memory.append(text + 4, 6, true);
    ASSERT_EQ(memory.buffers().size(), 1u);
    EXPECT_EQ(memory.buffers()[0].capacity(), 0u);
    EXPECT_EQ(memory.buffers()[0].data(), text);
    EXPECT_EQ(memory.buffers()[0].size(), 10u);

    // The closing NUL of each array keeps the two texts from touching in memory, so these pieces
    // cannot merge with their neighbours.
    static char const other[] = "abc";
    memory.append(other, 3, true);
    memory.append(text, 2, true);
    EXPECT_EQ(memory.buffers().size(), 3u);
    EXPECT_EQ(memory.str(), "0123456789abc01");
    EXPECT_EQ(memory.size(), 15u);
}

TEST(Memory, SmallCopiesShareBlocks)
{
    std::string bytes(300, 'u');
    Memory memory;
    memory.append(bytes.data(), 100, false);
    // 100 + 300 bytes fit the block of 512. The next 200 do not fit the 112 left, and go whole
    // into a new block instead of being split.
    memory.append(bytes.data(), 300, false);
    ASSERT_EQ(memory.buffers().size(), 1u);
    EXPECT_EQ(memory.buffers()[0].capacity(), 512u);
    EXPECT_EQ(memory.buffers()[0].size(), 400u);

    memory.append(bytes.data(), 200, false);
    ASSERT_EQ(memory.buffers().size(), 2u);
    EXPECT_EQ(memory.buffers()[1].capacity(), 512u);
    EXPECT_EQ(memory.buffers()[1].size(), 200u);

    // A large copy keeps 128 bytes of room.
    std::string large(1000, 'L');
    memory.append(large.data(), large.size(), false);
    EXPECT_EQ(memory.buffers()[2].capacity(), 1128u);
    EXPECT_EQ(memory.size(), 1600u);
    EXPECT_EQ(memory.str(), std::string(600, 'u') + large);
}

TEST(Memory, StableRunsAbove128BytesAreReferred)
{
    std::string stable(200, 's');
    Memory memory;
    memory.append("head", 4, false);
    // One byte over the limit, so the run is referred to although the block holding "head" has
    // room for it.
    memory.append(stable.data(), 129, true);
    ASSERT_EQ(memory.buffers().size(), 2u);
    EXPECT_EQ(memory.buffers()[1].capacity(), 0u);
    EXPECT_EQ(memory.buffers()[1].data(), stable.data());

    memory.append("tail", 4, false);
    // At exactly 128 bytes the run is copied into the open block behind "tail", which gives 4 +
    // 128 = 132.
    memory.append(stable.data(), 128, true);
    ASSERT_EQ(memory.buffers().size(), 3u);
    EXPECT_EQ(memory.buffers()[2].capacity(), 512u);
    EXPECT_EQ(memory.buffers()[2].size(), 132u);
    EXPECT_EQ(memory.str(), "head" + std::string(129, 's') + "tail" + std::string(128, 's'));
}

TEST(Memory, UnstableBytesAfterAReferenceAreCopied)
{
    std::string stable(10, 'r');
    std::string changing = "abc";
    Memory memory;
    memory.append(stable.data(), stable.size(), true);
    memory.append(changing.data(), changing.size(), false);
    // Overwrites the appended bytes with text of the same length; a sink that had kept the pointer
    // would now show "xyz".
    changing = "xyz";
    ASSERT_EQ(memory.buffers().size(), 2u);
    EXPECT_EQ(memory.buffers()[1].capacity(), 512u);
    EXPECT_EQ(memory.str(), "rrrrrrrrrrabc");
}

TEST(Memory, DataMergesPiecesIntoOne)
{
    Memory memory;
    static char const text[] = "stable text";
    memory.append(text, 11, true);
    // A single piece needs no merging, so the caller's own pointer comes back.
    EXPECT_EQ(memory.data(), text);

    memory.append(" and more", 9, false);
    memory.append(text, 6, true);
    char const* joined = memory.data();
    ASSERT_EQ(memory.buffers().size(), 1u);
    // The merged block is exactly as long as its text, 11 + 9 + 6 = 26, which leaves no room for a
    // later append.
    EXPECT_EQ(memory.buffers()[0].capacity(), 26u);
    EXPECT_EQ(std::string(joined, memory.size()), "stable text and morestable");

    // Appending after a merge starts a new piece; the text stays whole.
    memory.append("!", 1, false);
    EXPECT_EQ(memory.str(), "stable text and morestable!");
    EXPECT_EQ(std::string(memory.data(), memory.size()), "stable text and morestable!");
}

TEST(Memory, JoinedTextFollowsLaterAppends)
{
    Memory memory;
    memory.append("one", 3, false);
    EXPECT_EQ(memory.str(), "one");
    memory.append("two", 3, false);
    // A str() that handed out its first result again would still say "one" here.
    EXPECT_EQ(memory.str(), "onetwo");
}

// A stream buffer without positions, like a pipe's.
class Unseekable : public std::streambuf {
public:
    std::string text;

protected:
    // No put area is set up, so each character written arrives here. Seeking is not overridden,
    // and the base class reports failure for it, which makes tellp() give -1.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) text += static_cast<char>(c);
        return c;
    }
};

TEST(Stream, CountsHowFarTheStreamMoved)
{
    std::ostringstream out;
    Stream sink(&out);
    EXPECT_EQ(sink.append("hello", 5, false), 5u);
    EXPECT_EQ(sink.append(std::string(" world")), 6u);
    EXPECT_EQ(sink.flush(), 0u);
    EXPECT_EQ(out.str(), "hello world");

    Unseekable buffer;
    std::ostream pipe(&buffer);
    Stream unseekable(pipe);
    // Positions are -1 before and after the write, so their difference would be 0; the count must
    // still be 3.
    EXPECT_EQ(unseekable.append("abc", 3, false), 3u);
    EXPECT_EQ(unseekable.flush(), 0u);
    EXPECT_EQ(buffer.text, "abc");
}

TEST(Stream, FailedStreamTakesNothing)
{
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    Stream sink(out);
    // tellp() gives -1 on a failed stream too, so a failure must not be taken for a stream without
    // positions, whose count is the full size.
    EXPECT_EQ(sink.append("abc", 3, false), 0u);

    Unseekable buffer;
    std::ostream pipe(&buffer);
    pipe.setstate(std::ios::failbit);
    Stream unseekable(pipe);
    EXPECT_EQ(unseekable.append("abc", 3, false), 0u);
    // With failbit set the ostream does not pass output on to its buffer, so the 0 returned
    // matches what was written.
    EXPECT_EQ(buffer.text, "");
}

} // namespace
