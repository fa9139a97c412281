/*
 * Checks the byte scanners the filters rely on against plain loops that look at one byte at a
 * time. everyLength() makes the inputs and hands each to a lambda, which works out the expected
 * answer itself and compares. Fixed cases beside these pin single byte values such as NUL.
 */
#include "filter/internal.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace Quillmere::Filter::Internal;

namespace {

// Texts of every length up to 80 whose bytes are drawn from `alphabet`, at
// every alignment, so that the block-wise searches and counts meet their
// boundaries in every position.
template <typename Check>
void everyLength(std::string const& alphabet, Check check)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (size_t size = 0; size <= 80; ++size) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::string buffer(offset + size, 'x');
            for (size_t i = 0; i < size; ++i) buffer[offset + i] = alphabet[random() % alphabet.size()];
            check(buffer.data() + offset, size);
        }
    }
}

TEST(Internal, CountCharsSkipsContinuationBytes)
{
    EXPECT_EQ(countChars("", 0), 0u);
    EXPECT_EQ(countChars("\xC3\xA9t\xC3\xA9", 5), 3u);
    EXPECT_EQ(countChars("\xE2\x82\xAC", 3), 1u);
    // 80 and BF continue a character and are not counted; C0, FF and 7F are, so five bytes give 3.
    EXPECT_EQ(countChars("\x80\xBF\xC0\xFF\x7F", 5), 3u);
    // Length 11 is one more than the ten bytes spelled out, so the literal's closing NUL is drawn
    // too.
    everyLength(std::string("ab \x80\xBF\xC0\xFF\x7F\x3F\x40", 11), [](char const* data, size_t size) {
        size_t expected = 0;
        for (size_t i = 0; i < size; ++i) {
            auto byte = static_cast<unsigned char>(data[i]);
            expected += byte < 0x80 || byte >= 0xC0;
        }
        ASSERT_EQ(countChars(data, size), expected) << std::string(data, size);
    });
}

TEST(Internal, AfterLastLineBreak)
{
    everyLength(std::string("abc\r\n\0", 6), [](char const* data, size_t size) {
        // Stays 0 when there is no break; for "ab\ncd" it ends as 3, the index just past the LF.
        size_t expected = 0;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\r' || data[i] == '\n' || data[i] == '\0') expected = i + 1;
        }
        ASSERT_EQ(afterLastLineBreak(data, size), expected);
    });
}

TEST(Internal, ByteSetFindAndSkip)
{
    // The flag decides whether NUL belongs to the set, as the checks after the loop show.
    ByteSet small(" \t", true);
    ByteSet large("abcdefghij", false);
    for (ByteSet const* set : {&small, &large}) {
        everyLength(std::string("abk \t\0z", 7), [set](char const* data, size_t size) {
            char const* end = data + size;
            char const* found = data;
            while (found != end && !set->contains(*found)) ++found;
            ASSERT_EQ(set->find(data, end), found);
            char const* other = data;
            while (other != end && set->contains(*other)) ++other;
            ASSERT_EQ(set->skip(data, end), other);
        });
    }
    EXPECT_TRUE(small.contains('\0'));
    EXPECT_FALSE(large.contains('\0'));
    EXPECT_TRUE(ByteSet(std::string("a\0", 2)).contains('\0'));
    EXPECT_FALSE(ByteSet(std::string("a")).contains('\0'));
}

} // namespace
