/*
 * Checks block operations on 16 bytes and word operations on 8 bytes against plain loops that look
 * at one byte at a time. Each entry of cases() pairs a byte predicate with the same operation in
 * the portable and, where compiled, the SSE2 body; the first test runs all of them over all of
 * blocks() and compares bit masks. The other tests cover unaligned loads and stores, counting over
 * many blocks, and the word helpers.
 */
#include "toolbox/blockbytes.h"
#include "toolbox/wordbytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Blocks = Quillmere::Toolbox::BlockBytes;
namespace Words = Quillmere::Toolbox::WordBytes;

namespace {

// Blocks that hold every byte value in every place: the 256 values in
// order, then rotated by each place, then random ones.
std::vector<std::string> blocks()
{
    std::vector<std::string> all;
    // Sixteen shifts of sixteen blocks bring each value to each place. With first 0x20 and shift
    // 1, place 0 holds 0x21 and place 15 wraps round to 0x20.
    for (int shift = 0; shift < 16; ++shift) {
        for (int first = 0; first < 256; first += 16) {
            std::string block(16, '\0');
            for (int i = 0; i < 16; ++i) block[static_cast<size_t>(i)] = static_cast<char>(first + (i + shift) % 16);
            all.push_back(block);
        }
    }
    // The fixed seed gives the same 500 blocks in every run, so a failure can be repeated.
    std::mt19937 random(96);
    for (int n = 0; n < 500; ++n) {
        std::string block(16, '\0');
        for (char& c : block) c = static_cast<char>(random() & 0xFF);
        all.push_back(block);
    }
    return all;
}

// The mask a test should give for `block`: bit i where `matches` holds for
// byte i, worked out a byte at a time.
unsigned expected(std::string const& block, std::function<bool(unsigned)> const& matches)
{
    // Place 0 is the lowest bit: matches at places 0 and 3 give 1 + 8 = 9. The cast to unsigned
    // char keeps bytes from 0x80 up from reaching the predicate as huge values.
    unsigned bits = 0;
    for (size_t i = 0; i < 16; ++i)
        if (matches(static_cast<unsigned char>(block[i]))) bits |= 1u << i;
    return bits;
}

// One test of the vocabulary, as each body and as a byte predicate.
struct Case {
    std::string name;
    std::function<bool(unsigned)> matches;
    std::function<unsigned(char const*)> portable;
    std::function<unsigned(char const*)> sse2;
};

// A case for the test `test` of both bodies (a generic lambda called with
// the body's load and its test), expected to match where `matches` does.
#if defined(__SSE2__)
#define BLOCK_CASE(name, matches, test) \
    Case{name, matches, [](char const* at) { return Blocks::Portable::mask(test(Blocks::Portable, at)); },            \
         [](char const* at) { return Blocks::Sse2::mask(test(Blocks::Sse2, at)); }}
#else
// `test` is the name of one of the function-like macros below, expanded once for each body, so
// that both run the same expression. Without SSE2 the last member is an empty function, which the
// test skips.
#define BLOCK_CASE(name, matches, test) \
    Case{name, matches, [](char const* at) { return Blocks::Portable::mask(test(Blocks::Portable, at)); }, nullptr}
#endif

#define OF(body, at) body::bytesOf(body::load(at), '"')
#define OF_SPLAT(body, at) body::bytesOf(body::load(at), body::splat(0x00))
// The third argument is the bit that may differ: '>' is 0x3E and '<' is 0x3C, so ignoring 0x02
// matches both. Likewise '&' (0x26) and '"' (0x22) differ only in 0x04.
#define IGNORING_ANGLE(body, at) body::bytesOfIgnoring(body::load(at), '>', 0x02)
#define IGNORING_AMP(body, at) body::bytesOfIgnoring(body::load(at), '&', 0x04)
#define BELOW_ONE(body, at) body::bytesBelow(body::load(at), 0x01)
#define BELOW_SPACE(body, at) body::bytesBelow(body::load(at), 0x20)
// 0x80 is the edge where signed and unsigned order part: as signed bytes, 0x80 to 0xFF are
// negative and would wrongly count as below.
#define BELOW_HIGH(body, at) body::bytesBelow(body::load(at), 0x80)
#define BELOW_TOP(body, at) body::bytesBelow(body::load(at), 0xFF)
#define BETWEEN_CONTINUATION(body, at) body::bytesBetween(body::load(at), 0x80, 0xBF)
// Both ends belong to the range, so equal ends select a single value.
#define BETWEEN_ONE(body, at) body::bytesBetween(body::load(at), 0x3C, 0x3C)
#define BETWEEN_LOW(body, at) body::bytesBetween(body::load(at), 0x00, 0xFE)
#define BETWEEN_HIGH(body, at) body::bytesBetween(body::load(at), 0x01, 0xFF)
#define OUTSIDE_PRINTABLE(body, at) body::bytesOutside(body::load(at), 0x20, 0x7E)
#define OUTSIDE_ASCII(body, at) body::bytesOutside(body::load(at), 0x20, 0x7F)
#define OUTSIDE_ALL_ASCII(body, at) body::bytesOutside(body::load(at), 0x00, 0x7F)
// The full range has 256 values, one more than a byte can count, and nothing lies outside it.
#define OUTSIDE_NONE(body, at) body::bytesOutside(body::load(at), 0x00, 0xFF)
#define OUTSIDE_TOP(body, at) body::bytesOutside(body::load(at), 0xFF, 0xFF)
#define EITHER(body, at) (body::bytesOf(body::load(at), '\r') | body::bytesBelow(body::load(at), 0x09))
// Above 0x7F and below 0xC0 leaves 0x80 to 0xBF, the same bytes as BETWEEN_CONTINUATION but
// reached by joining two masks.
#define BOTH(body, at) (body::bytesOutside(body::load(at), 0x00, 0x7F) & body::bytesBelow(body::load(at), 0xC0))
// The order of the arguments counts: the second mask is taken out of the first. Swapped, nothing
// would match, as a tab is itself below 0x20.
#define AND_NOT(body, at) body::andNot(body::bytesBelow(body::load(at), 0x20), body::bytesOf(body::load(at), '\t'))

std::vector<Case> const& cases()
{
    // Built once, since the test asks for the list again for every block.
    static std::vector<Case> const all = {
        BLOCK_CASE("bytesOf", [](unsigned b) { return b == '"'; }, OF),
        BLOCK_CASE("bytesOf a splat", [](unsigned b) { return b == 0; }, OF_SPLAT),
        BLOCK_CASE("bytesOfIgnoring 0x02", [](unsigned b) { return b == '<' || b == '>'; }, IGNORING_ANGLE),
        BLOCK_CASE("bytesOfIgnoring 0x04", [](unsigned b) { return b == '"' || b == '&'; }, IGNORING_AMP),
        BLOCK_CASE("bytesBelow 0x01", [](unsigned b) { return b == 0; }, BELOW_ONE),
        BLOCK_CASE("bytesBelow 0x20", [](unsigned b) { return b < 0x20; }, BELOW_SPACE),
        BLOCK_CASE("bytesBelow 0x80", [](unsigned b) { return b < 0x80; }, BELOW_HIGH),
        BLOCK_CASE("bytesBelow 0xFF", [](unsigned b) { return b != 0xFF; }, BELOW_TOP),
        BLOCK_CASE("bytesBetween 0x80 0xBF", [](unsigned b) { return b >= 0x80 && b < 0xC0; }, BETWEEN_CONTINUATION),
        BLOCK_CASE("bytesBetween 0x3C 0x3C", [](unsigned b) { return b == '<'; }, BETWEEN_ONE),
        BLOCK_CASE("bytesBetween 0x00 0xFE", [](unsigned b) { return b != 0xFF; }, BETWEEN_LOW),
        BLOCK_CASE("bytesBetween 0x01 0xFF", [](unsigned b) { return b != 0; }, BETWEEN_HIGH),
        BLOCK_CASE("bytesOutside 0x20 0x7E", [](unsigned b) { return b < 0x20 || b > 0x7E; }, OUTSIDE_PRINTABLE),
        BLOCK_CASE("bytesOutside 0x20 0x7F", [](unsigned b) { return b < 0x20 || b > 0x7F; }, OUTSIDE_ASCII),
        BLOCK_CASE("bytesOutside 0x00 0x7F", [](unsigned b) { return b > 0x7F; }, OUTSIDE_ALL_ASCII),
        BLOCK_CASE("bytesOutside 0x00 0xFF", [](unsigned) { return false; }, OUTSIDE_NONE),
        BLOCK_CASE("bytesOutside 0xFF 0xFF", [](unsigned b) { return b != 0xFF; }, OUTSIDE_TOP),
        BLOCK_CASE("|", [](unsigned b) { return b == '\r' || b < 0x09; }, EITHER),
        BLOCK_CASE("&", [](unsigned b) { return b >= 0x80 && b < 0xC0; }, BOTH),
        BLOCK_CASE("andNot", [](unsigned b) { return b < 0x20 && b != '\t'; }, AND_NOT),
    };
    return all;
}

TEST(BlockBytes, EachTestOfBothBodiesMatchesItsBytesInEveryPlace)
{
    for (std::string const& block : blocks()) {
        for (Case const& test : cases()) {
            unsigned const want = expected(block, test.matches);
            EXPECT_EQ(test.portable(block.data()), want) << test.name << " (portable)";
            if (test.sse2) {
                EXPECT_EQ(test.sse2(block.data()), want) << test.name << " (SSE2)";
            }
        }
    }
}

TEST(BlockBytes, LoadAndStoreCopyAnyAlignment)
{
    std::string const text = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t at = 0; at + 16 <= text.size(); ++at) {
        // The largest offset is 3, and 3 + 16 = 19 bytes fit into the 20. Source offsets run from
        // 0 to 20, so every alignment within 16 bytes occurs.
        char out[20] = {};
        Blocks::store(out + at % 4, Blocks::load(text.data() + at));
        EXPECT_EQ(std::string(out + at % 4, 16), text.substr(at, 16));
        Blocks::Portable::store(out + 1, Blocks::Portable::load(text.data() + at));
        EXPECT_EQ(std::string(out + 1, 16), text.substr(at, 16));
    }
}

TEST(BlockBytes, CountBetweenCountsPastWhatALaneHolds)
{
    // 300 blocks of continuation bytes give each byte lane 300 matches, more
    // than a byte holds: the count must not wrap.
    std::mt19937 random(7);
    // The sizes cover no blocks at all, both sides of 255 (the most a byte holds), and 600, which
    // passes that limit twice.
    for (size_t blocks : {size_t{0}, size_t{1}, size_t{254}, size_t{255}, size_t{256}, size_t{300}, size_t{600}}) {
        std::string all(16 * blocks, '\x80');
        std::string mixed(16 * blocks, '\0');
        for (char& c : mixed) c = static_cast<char>(random() & 0xFF);
        for (std::string const* text : {&all, &mixed}) {
            size_t want = 0;
            // The top two bits are 10 exactly for 0x80 to 0xBF: 0xBF & 0xC0 is 0x80, while 0xC0 &
            // 0xC0 stays 0xC0. For `all` the sum is 16 * blocks, so 300 blocks give 4800.
            for (char c : *text) want += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
            EXPECT_EQ(Blocks::Portable::countBetween(text->data(), blocks, 0x80, 0xBF), want) << blocks;
#if defined(__SSE2__)
            EXPECT_EQ(Blocks::Sse2::countBetween(text->data(), blocks, 0x80, 0xBF), want) << blocks;
#endif
        }
    }
}

TEST(WordBytes, ExactTestsAndTheirCount)
{
    // Every byte value in every place of a word, against the byte's own test.
    for (int first = 0; first < 256; ++first) {
        unsigned char bytes[8];
        // The step of 37 gives a word eight different values, and `first` takes every place
        // through all 256. For first 0 the bytes are 0, 37, 74, 111, 148, 185, 222 and 3: two
        // continuation bytes (148, 185) and three high ones.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>((first + 37 * i) & 0xFF);
        uint64_t const word = Words::load(bytes);
        size_t continuations = 0;
        size_t highs = 0;
        for (unsigned char b : bytes) {
            continuations += (b & 0xC0) == 0x80 ? 1 : 0;
            highs += b >= 0x80 ? 1 : 0;
        }
        // Only the number of marked bytes is compared, so the order in which load places the bytes
        // in the word does not matter here.
        EXPECT_EQ(Words::count(Words::continuationBytes(word)), continuations) << first;
        EXPECT_EQ(Words::count(Words::highBytes(word)), highs) << first;
    }
}

} // namespace
