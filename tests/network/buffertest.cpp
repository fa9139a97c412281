#include "network/buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using Quillmere::Network::Buffer;

namespace {

// Deterministic filler: 'a'..'z' repeated, shifted by `seed`.
std::string pattern(size_t size, size_t seed = 0)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i + seed) % 26);
    return text;
}

std::string contents(Buffer const& buffer)
{
    std::string text(buffer.size(), '\0');
    EXPECT_EQ(buffer.copyto(text.data(), 0, 0), buffer.size());
    return text;
}

// The lengths of the chunk pieces that hold the bytes, front to back.
std::vector<size_t> pieces(Buffer const& buffer)
{
    iovec vector[64];
    size_t count = buffer.copyto(vector, 64, 0, 0);
    std::vector<size_t> lengths;
    for (size_t i = 0; i < count; ++i) lengths.push_back(vector[i].iov_len);
    return lengths;
}

void append(Buffer& buffer, std::string const& text)
{
    ASSERT_EQ(buffer.append(text.data(), text.size()), text.size());
}

TEST(Buffer, NewBufferIsEmpty)
{
    Buffer buffer;
    char byte = 0;
    iovec vector[1];
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.find('a'), Buffer::npos);
    EXPECT_EQ(buffer.find("ab", 0, 2), Buffer::npos);
    EXPECT_EQ(buffer.buffer(0, 1), nullptr);
    EXPECT_EQ(buffer.copyto(&byte, 0, 1), 0u);
    EXPECT_EQ(buffer.copyto(vector, 1, 0, 0), 0u);
    EXPECT_EQ(buffer.trailingempty(), 0u);
    EXPECT_TRUE(buffer.begin() == buffer.end());
}

// How appends are laid out in chunks. The chunk size starts at 1024; a piece
// that gets a chunk of its own raises it to half the piece, and "next" is the
// free room left after one more 10-byte append, which shows the capacity of
// the next ordinary chunk.
struct LayoutCase {
    char const* name;
    std::vector<size_t> appends;
    std::vector<size_t> pieces;
    size_t trailing;
    size_t next;
};

class BufferLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BufferLayout, ChunksAndTrailingRoom)
{
    auto const& param = GetParam();
    Buffer buffer;
    std::string expected;
    size_t seed = 0;
    for (size_t size : param.appends) {
        std::string piece = pattern(size, seed++);
        append(buffer, piece);
        expected += piece;
    }
    EXPECT_EQ(buffer.size(), expected.size());
    EXPECT_EQ(pieces(buffer), param.pieces);
    EXPECT_EQ(buffer.trailingempty(), param.trailing);
    EXPECT_EQ(contents(buffer), expected);

    append(buffer, "0123456789");
    EXPECT_EQ(buffer.trailingempty(), param.next);
    EXPECT_EQ(contents(buffer), expected + "0123456789");
}

INSTANTIATE_TEST_SUITE_P(
    Appends, BufferLayout,
    testing::Values(
        // 100 bytes in a chunk of 1024.
        LayoutCase{"small", {100}, {100}, 924, 914},
        // Exactly one ordinary chunk: full, the next append starts another.
        LayoutCase{"exact", {1024}, {1024}, 0, 1014},
        // 3000 bytes get a chunk of exactly 3000; the chunk size becomes 1500.
        LayoutCase{"large", {3000}, {3000}, 0, 1490},
        // 924 bytes fill the first chunk, 1076 get their own chunk; 538 is
        // below 1024, so the chunk size stays.
        LayoutCase{"spill", {100, 2000}, {1024, 1076}, 0, 1014},
        // A megabyte raises the chunk size only to the 64 KiB bound, not to
        // 512 KiB: the next ordinary chunk is 65536 bytes.
        LayoutCase{"bounded", {1 << 20}, {1 << 20}, 0, 65536 - 10}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Buffer, AppendIovecsSkipsLeadingBytes)
{
    std::string first = "hello ", second = "chained ", third = pattern(3000);
    iovec vector[] = {{first.data(), first.size()}, {second.data(), second.size()}, {third.data(), third.size()}};
    struct {
        size_t skip;
        std::string expected;
    } const cases[] = {
        {0, first + second + third},
        {3, "lo " + second + third},
        {6, second + third},
        {10, "ned " + third},
        {first.size() + second.size() + third.size(), ""},
        {100000, ""},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.skip);
        Buffer buffer;
        append(buffer, "<");
        EXPECT_EQ(buffer.append(vector, 3, test.skip), test.expected.size());
        EXPECT_EQ(contents(buffer), "<" + test.expected);
    }
}

// Offsets found by the buffer must equal those std::string::find gives on
// the same bytes, wherever the chunk borders fall.
TEST(Buffer, FindAcrossChunkBorders)
{
    // Chunks: 1024 bytes (1023 + 1), then 1024 (1023 + 1), then 500.
    std::string text = pattern(1023) + "\r\n" + pattern(1020, 3) + "\r\n\r\n" + pattern(499, 7);
    Buffer buffer;
    append(buffer, text.substr(0, 1023));
    append(buffer, text.substr(1023, 1025));
    append(buffer, text.substr(2048));
    ASSERT_EQ(pieces(buffer), (std::vector<size_t>{1024, 1024, 500}));

    struct {
        std::string needle;
        size_t start;
        size_t expected;
    } const cases[] = {
        {"\r\n\r\n", 0, 2045},                    // split 3/1 over the second border
        {"\r\n", 0, 1023},                        // split 1/1 over the first border
        {"\r\n", 1024, 2045},                     // start past the first match
        {text.substr(1020, 1030), 0, 1020},       // spans all three chunks
        {text.substr(2040, 508), 0, 2040},        // runs to the very end
        {text.substr(2040, 508) + "x", 0, Buffer::npos}, // one byte too long
        {"\r\n\r\n", 2046, Buffer::npos},         // start behind the only match
        {"zz", 0, Buffer::npos},                  // never there
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.start);
        ASSERT_EQ(text.find(test.needle, test.start), test.expected == Buffer::npos ? std::string::npos : test.expected);
        EXPECT_EQ(buffer.find(test.needle.data(), test.start, test.needle.size()), test.expected);
    }
    EXPECT_EQ(buffer.find('\n', 0), 1024u);
    EXPECT_EQ(buffer.find('\n', 1025), 2046u);
    EXPECT_EQ(buffer.find('\r', 2048), Buffer::npos);

    // Offsets count from the first unconsumed byte.
    buffer.shrink(1000);
    EXPECT_EQ(buffer.find("\r\n\r\n", 0, 4), 1045u);
    EXPECT_EQ(buffer.find('\n', 0), 24u);
    buffer.shrink(1030);
    EXPECT_EQ(buffer.find("\r\n\r\n", 0, 4), 15u);
}

TEST(Buffer, FindRestartsAfterPartialMatchOverBorder)
{
    // "aab" must be found at 1, after the match that starts at 0 fails on
    // the far side of the border.
    Buffer buffer;
    append(buffer, std::string(1022, '-'));
    append(buffer, "aaab");
    buffer.shrink(1022);
    ASSERT_EQ(pieces(buffer).size(), 2u);
    EXPECT_EQ(buffer.find("aab", 0, 3), 1u);
    EXPECT_EQ(buffer.find("aaab", 0, 4), 0u);
    EXPECT_EQ(buffer.find("ab", 0, 0), Buffer::npos);
}

TEST(Buffer, Shrink)
{
    // Chunks of 1024, 1024 and 952 bytes.
    std::string text = pattern(3000);
    struct {
        size_t shrink;
        size_t trailing; // free room behind the write position afterwards
    } const cases[] = {
        {10, 72},      // inside the first chunk
        {1024, 1096},  // exactly the first chunk: it is recycled behind the last
        {2500, 2120},  // two chunks recycled
        {3000, 3072},  // everything: chunks kept, room within the 4096 limit
        {5000, 3072},  // more than everything behaves the same
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.shrink);
        Buffer buffer;
        for (size_t at = 0; at < text.size(); at += 500) append(buffer, text.substr(at, 500));
        ASSERT_EQ(pieces(buffer), (std::vector<size_t>{1024, 1024, 952}));
        buffer.shrink(test.shrink);
        size_t left = test.shrink >= text.size() ? 0 : text.size() - test.shrink;
        EXPECT_EQ(buffer.size(), left);
        EXPECT_EQ(contents(buffer), text.substr(text.size() - left));
        EXPECT_EQ(buffer.trailingempty(), test.trailing);
        // Appending goes on behind what is left, in order.
        append(buffer, "tail");
        EXPECT_EQ(contents(buffer), text.substr(text.size() - left) + "tail");
    }
}

TEST(Buffer, ShrinkKeepsAtMostSpareRoom)
{
    // Six full chunks of 1024: emptied, four of them stay as room.
    Buffer buffer;
    for (int i = 0; i < 6; ++i) append(buffer, pattern(1024, i));
    ASSERT_EQ(pieces(buffer).size(), 6u);
    buffer.shrink(buffer.size());
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.trailingempty(), Buffer::spareRoom);
    append(buffer, "again");
    EXPECT_EQ(contents(buffer), "again");
}

TEST(Buffer, RecycledChunkIsWrittenAgain)
{
    // 1024 + 1076 (own chunk, write position at the end). Consuming the first
    // chunk recycles it, and the next bytes go into it.
    Buffer buffer;
    std::string text = pattern(2100);
    append(buffer, text.substr(0, 100));
    append(buffer, text.substr(100));
    ASSERT_EQ(buffer.trailingempty(), 0u);
    buffer.shrink(1500);
    EXPECT_EQ(buffer.trailingempty(), 1024u);
    append(buffer, "0123456789");
    EXPECT_EQ(buffer.trailingempty(), 1014u);
    EXPECT_EQ(contents(buffer), text.substr(1500) + "0123456789");
}

TEST(Buffer, OneOffGiantChunkIsNotKept)
{
    // A megabyte piece consumed while the write position is at the end:
    // its chunk is freed, not kept as room for the next few bytes.
    Buffer buffer;
    append(buffer, pattern(1 << 20));
    append(buffer, pattern(70000, 1));
    buffer.shrink(1 << 20);
    EXPECT_EQ(buffer.size(), 70000u);
    EXPECT_EQ(buffer.trailingempty(), 0u);
    EXPECT_EQ(contents(buffer), pattern(70000, 1));
}

TEST(Buffer, ContiguousViewJoinsChunks)
{
    std::string text = pattern(2500);
    Buffer buffer;
    for (size_t at = 0; at < text.size(); at += 250) append(buffer, text.substr(at, 250));
    ASSERT_EQ(pieces(buffer).size(), 3u);
    buffer.shrink(7);
    char const* view = buffer.buffer(1000, 1400); // 1007..2407: all three chunks
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 1400), text.substr(1007, 1400));
    EXPECT_EQ(buffer.size(), 2493u);
    EXPECT_EQ(contents(buffer), text.substr(7));
    EXPECT_EQ(buffer.buffer(2493, 1), nullptr);
    EXPECT_EQ(buffer.buffer(2000, 494), nullptr);
    ASSERT_NE(buffer.buffer(2000, 493), nullptr);
    EXPECT_EQ(std::string(buffer.buffer(2000, 493), 493), text.substr(2007));
    // Appends still land at the end, in order.
    append(buffer, "end");
    EXPECT_EQ(contents(buffer), text.substr(7) + "end");
}

TEST(Buffer, CopyRanges)
{
    std::string text = pattern(1500);
    Buffer buffer;
    append(buffer, text.substr(0, 700));
    append(buffer, text.substr(700));
    std::string target(1500, '\0');
    EXPECT_EQ(buffer.copyto(target.data(), 10, 0), 1490u);
    EXPECT_EQ(target.substr(0, 1490), text.substr(10));
    EXPECT_EQ(buffer.copyto(target.data(), 1020, 10), 10u);
    EXPECT_EQ(target.substr(0, 10), text.substr(1020, 10));
    EXPECT_EQ(buffer.copyto(target.data(), 1400, 500), 100u);
    EXPECT_EQ(buffer.copyto(target.data(), 1500, 0), 0u);

    iovec vector[4];
    ASSERT_EQ(buffer.copyto(vector, 4, 1000, 100), 2u);
    EXPECT_EQ(vector[0].iov_len, 24u);
    EXPECT_EQ(vector[1].iov_len, 76u);
    EXPECT_EQ(std::string(static_cast<char*>(vector[1].iov_base), 76), text.substr(1024, 76));
    EXPECT_EQ(buffer.copyto(vector, 1, 0, 0), 1u);
    EXPECT_EQ(vector[0].iov_len, 1024u);
}

TEST(Buffer, ReserveAndRelease)
{
    Buffer buffer;
    append(buffer, "head:");
    char* room = buffer.reserve(100);
    EXPECT_EQ(buffer.size(), 105u);
    EXPECT_EQ(std::string(room, 100), std::string(100, '\0'));
    std::memcpy(room, "payload", 7);
    buffer.release(93);
    EXPECT_EQ(contents(buffer), "head:payload");

    // Room in pieces: the rest of the chunk, then a new one.
    iovec vector[4];
    size_t count = buffer.reserve(vector, 4, 2000);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(vector[0].iov_len, 1024u - 12);
    EXPECT_EQ(vector[0].iov_len + vector[1].iov_len, 2000u);
    EXPECT_EQ(buffer.size(), 2012u);
    std::memcpy(vector[0].iov_base, "+more", 5);
    buffer.release(2000 - 5);
    EXPECT_EQ(contents(buffer), "head:payload+more");

    // Releasing everything empties the buffer.
    buffer.release(1000);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(Buffer, ReadFromTakesWhatIsPending)
{
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    ASSERT_EQ(::write(pipes[1], "0123456789", 10), 10);
    Buffer buffer;
    append(buffer, "<");
    EXPECT_EQ(buffer.readfrom(pipes[0], 4096), 10);
    EXPECT_EQ(buffer.size(), 11u);
    EXPECT_EQ(contents(buffer), "<0123456789");
    ::close(pipes[1]);
    EXPECT_EQ(buffer.readfrom(pipes[0], 4096), 0);
    EXPECT_EQ(buffer.size(), 11u);
    ::close(pipes[0]);
    EXPECT_EQ(buffer.readfrom(pipes[0], 4096), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(contents(buffer), "<0123456789");
}

TEST(Buffer, SwapExchangesContentsAndAppendOrder)
{
    Buffer one, two;
    append(one, pattern(3000));  // write position at the end of its list
    append(two, "short");         // write position inside its only chunk
    one.swap(two);
    EXPECT_EQ(contents(one), "short");
    EXPECT_EQ(contents(two), pattern(3000));
    append(one, "+1");
    append(two, "+2");
    EXPECT_EQ(contents(one), "short+1");
    EXPECT_EQ(contents(two), pattern(3000) + "+2");
    // The chunk size went along with the contents.
    EXPECT_EQ(two.trailingempty(), 1500u - 2);
}

TEST(Buffer, IteratorWalksAllBytes)
{
    Buffer buffer;
    append(buffer, pattern(1030));
    buffer.shrink(1020);
    std::string seen;
    for (auto it = buffer.begin(); !(it == buffer.end()); ++it) seen += *it;
    EXPECT_EQ(seen, pattern(1030).substr(1020));
}

} // namespace

// The room of the write-position chunk alone, against all trailing room:
// what a TLS write may place contiguously behind the queue.
TEST(Buffer, WriteRoomIsOneChunksRoom)
{
    Buffer buffer;
    EXPECT_EQ(buffer.writeroom(), Buffer::npos) << "no chunk: any piece lands whole";
    std::string const text(100, 'x');
    buffer.append(text.data(), text.size());
    EXPECT_EQ(buffer.writeroom(), 924u);
    // A piece that fits lands in one run behind the bytes.
    std::string const piece(924, 'y');
    buffer.append(piece.data(), piece.size());
    iovec vector[4];
    ASSERT_EQ(buffer.copyto(vector, 4, 0, 0), 1u);
    EXPECT_EQ(buffer.writeroom(), 0u);
    // Emptied, the chunks are kept for reuse: the first one's room counts,
    // not the room of every chunk behind it.
    buffer.append(text.data(), text.size());
    buffer.shrink(buffer.size());
    EXPECT_EQ(buffer.writeroom(), 1024u);
    EXPECT_GT(buffer.trailingempty(), buffer.writeroom());
}
