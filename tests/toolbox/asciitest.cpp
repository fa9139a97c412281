#include "toolbox/ascii.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace Ascii = Quillmere::Toolbox::Ascii;

namespace {

// Decoding tables are built from them at compile time.
static_assert(Ascii::isDigit('7') && !Ascii::isDigit('a'));
static_assert(Ascii::hexValue('F') == 15 && Ascii::hexValue('g') == -1);
static_assert(Ascii::lower('Q') == 'q' && Ascii::upper('q') == 'Q');

// The position of `byte` among `digits`, or -1.
int indexIn(std::string_view digits, int byte)
{
    size_t const at = digits.find(static_cast<char>(byte));
    return byte == 0 || at == std::string_view::npos ? -1 : static_cast<int>(at);
}

TEST(Ascii, EveryByteAgainstTheDigitLists)
{
    for (int byte = 0; byte < 256; ++byte) {
        // On x86-64 char is signed: bytes from 0x80 reach the helpers as
        // negative values and must still be no digits.
        char const c = static_cast<char>(byte);
        int const lower = indexIn("0123456789abcdef", byte);
        int const upper = indexIn("0123456789ABCDEF", byte);
        int const hex = lower >= 0 ? lower : upper;
        EXPECT_EQ(Ascii::hexValue(c), hex) << "byte " << byte;
        EXPECT_EQ(Ascii::isDigit(c), indexIn("0123456789", byte) >= 0) << "byte " << byte;
    }
}

TEST(Ascii, CaseOfEveryByteAgainstTheAlphabets)
{
    std::string_view const capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string_view const smalls = "abcdefghijklmnopqrstuvwxyz";
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        char const c = static_cast<char>(byte);
        all += c;
        int const capital = indexIn(capitals, byte);
        int const small = indexIn(smalls, byte);
        EXPECT_EQ(Ascii::isUpper(c), capital >= 0) << "byte " << byte;
        EXPECT_EQ(Ascii::lower(c), capital >= 0 ? smalls[static_cast<size_t>(capital)] : c) << "byte " << byte;
        EXPECT_EQ(Ascii::upper(c), small >= 0 ? capitals[static_cast<size_t>(small)] : c) << "byte " << byte;
    }
    std::string const lowered = Ascii::lowered(all);
    ASSERT_EQ(lowered.size(), 256u);
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(lowered[static_cast<size_t>(byte)], Ascii::lower(static_cast<char>(byte))) << "byte " << byte;
}

TEST(Ascii, AgreesWithTheCLocale)
{
    // The program runs in the "C" locale until it calls setlocale, and there
    // <cctype> classifies exactly the ASCII digits.
    for (int byte = 0; byte < 256; ++byte) {
        char const c = static_cast<char>(byte);
        EXPECT_EQ(Ascii::isDigit(c), std::isdigit(byte) != 0) << "byte " << byte;
        EXPECT_EQ(Ascii::hexValue(c) >= 0, std::isxdigit(byte) != 0) << "byte " << byte;
        EXPECT_EQ(Ascii::isUpper(c), std::isupper(byte) != 0) << "byte " << byte;
        EXPECT_EQ(static_cast<unsigned char>(Ascii::lower(c)), std::tolower(byte)) << "byte " << byte;
        EXPECT_EQ(static_cast<unsigned char>(Ascii::upper(c)), std::toupper(byte)) << "byte " << byte;
    }
}

} // namespace
