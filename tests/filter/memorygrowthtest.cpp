#include "filter/memory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using Quillmere::Filter::Memory;

namespace {

// Appends `count` lines of base64-like text (76 bytes and CR LF, unstable),
// as a base64 body is written.
void lines(Memory& memory, size_t count)
{
    std::string line(76, 'Q');
    for (size_t i = 0; i < count; ++i) {
        line[0] = static_cast<char>('A' + i % 26);
        memory.append(line.data(), line.size(), false);
        memory.append("\r\n", 2, false);
    }
}

} // namespace

TEST(MemoryGrowth, LongOutputsGrowTheirBlocks)
{
    Memory memory;
    lines(memory, 8000); // 624,000 bytes
    ASSERT_EQ(memory.size(), 8000u * 78);
    // 16 KB in blocks of 512, then blocks of twice the size of the last.
    size_t previous = 0;
    size_t blocks = 0;
    for (auto const& buffer : memory.buffers()) {
        ASSERT_NE(buffer.capacity(), 0u);
        if (previous >= 512 && buffer.capacity() > 512) {
            EXPECT_EQ(buffer.capacity(), 2 * previous);
        }
        previous = buffer.capacity();
        ++blocks;
    }
    EXPECT_LT(blocks, 48u);
    EXPECT_EQ(memory.buffers().back().capacity(), 512u << 10);
    // Nothing lost or reordered.
    std::string const& text = memory.str();
    for (size_t i = 0; i < 8000; ++i) {
        ASSERT_EQ(text[i * 78], static_cast<char>('A' + i % 26)) << i;
        ASSERT_EQ(text.compare(i * 78 + 76, 2, "\r\n"), 0) << i;
    }
}

TEST(MemoryGrowth, ABlockAfterAReferenceDoesNotGrow)
{
    // Many referred runs between small copies: each copy after a reference
    // starts a small block, however much was collected.
    std::string const stable(200, 's');
    Memory memory;
    lines(memory, 300);
    for (int i = 0; i < 100; ++i) {
        memory.append(stable.data(), stable.size(), true);
        memory.append("x", 1, false);
    }
    EXPECT_EQ(memory.buffers().back().capacity(), 512u);
    EXPECT_EQ(memory.size(), 300u * 78 + 100 * 201);
}

TEST(MemoryGrowth, BlocksOfAReleasedMemoryAreReused)
{
    std::set<char const*> first;
    {
        Memory memory;
        lines(memory, 3000);
        for (auto const& buffer : memory.buffers()) first.insert(buffer.data());
    }
    Memory again;
    lines(again, 3000);
    size_t reused = 0;
    for (auto const& buffer : again.buffers()) reused += first.count(buffer.data());
    // The same sizes come again, so every block is one kept from before.
    EXPECT_EQ(reused, again.buffers().size());
    EXPECT_EQ(again.str().size(), 3000u * 78);
}

TEST(MemoryGrowth, AReservedTextLandsInOneBlock)
{
    // A text of about the reserved size, in the pieces a writer hands over:
    // one block, rounded up to whole 64 KiB, that data() hands out as it is.
    struct Case {
        size_t reserved;
        size_t lines;
        size_t capacity;
    };
    for (Case const& test : {Case{100000, 1200, 131072}, Case{65536, 800, 65536}, Case{1, 10, 65536}}) {
        Memory memory;
        memory.reserve(test.reserved);
        lines(memory, test.lines);
        ASSERT_EQ(memory.buffers().size(), 1u) << test.reserved;
        EXPECT_EQ(memory.buffers()[0].capacity(), test.capacity) << test.reserved;
        char const* const block = memory.buffers()[0].data();
        EXPECT_EQ(memory.data(), block) << test.reserved;
        EXPECT_EQ(memory.str().size(), test.lines * 78);
    }
    // Past the reservation the blocks after it grow as usual, and the text
    // stays whole.
    Memory memory;
    memory.reserve(1000);
    lines(memory, 2000);
    EXPECT_GT(memory.buffers().size(), 1u);
    std::string const& text = memory.str();
    ASSERT_EQ(text.size(), 2000u * 78);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(text[i * 78], static_cast<char>('A' + i % 26)) << i;
}

TEST(MemoryGrowth, MergedTextsOfAboutTheSameSizeShareTheirBlock)
{
    // Whole messages of more than 1 MB merged into one piece, one after the
    // other, as a signer does with every message it hashes: the second takes
    // the block the first gave back, so the host's allocator does not map
    // and fault in a new one each time.
    char const* first = nullptr;
    for (size_t count : {20000u, 20100u}) {
        Memory memory;
        lines(memory, count);
        std::string const line(76, 'Q');
        char const* merged = memory.data();
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(memory.buffers().size(), 1u);
        EXPECT_EQ(std::string(merged + 78, 76).substr(1), line.substr(1));
        if (first == nullptr) {
            first = merged;
        } else {
            EXPECT_EQ(merged, first);
        }
    }
}
