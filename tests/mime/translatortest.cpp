// Body text rewritten from one transfer encoding into another: line ends,
// line lengths and the final line end, the same however the text is cut
// into calls. Expected texts are hand-made or, for base64, Python's base64
// module's output recorded once.

#include "mime/contenttransferencoding.h"
#include "mime/translator.h"

#include "filter/quotedprintableencode.h"
#include "filter/string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Code = ContentTransferEncoding::Code;

namespace {

enum class Cut { Whole, Bytes, Random };

// The text through a translator, fed as one call, byte by byte, or in
// random pieces; with `end` false as the content of a part.
std::string translate(int from, int to, std::string const& text, Cut cut, unsigned seed = 1, bool end = true)
{
    std::string out;
    Quillmere::Filter::String sink(&out);
    {
        Translator translator(from, to, &sink, end);
        std::mt19937 random(seed);
        size_t at = 0;
        while (at < text.size()) {
            size_t n = text.size() - at;
            if (cut == Cut::Bytes) n = 1;
            if (cut == Cut::Random) n = std::min<size_t>(n, random() % 7);
            translator.append(text.data() + at, n, false);
            at += n;
        }
    }
    return out;
}

TEST(Translator, RewritesBetweenEncodings)
{
    std::string const a74(74, 'a');
    std::string bytes80;
    for (int i = 0; i < 80; ++i) bytes80 += static_cast<char>(i);
    struct {
        int from;
        int to;
        std::string text;
        std::string expected;
    } const cases[] = {
        // The same encoding: copied with CR LF line ends, ended by CR LF.
        {Code::SevenBit, Code::SevenBit, "a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
        {Code::SevenBit, Code::SevenBit, "", "\r\n"},
        {Code::Base64, Code::Base64, "QUJD\nREVG", "QUJD\r\nREVG\r\n"},
        {Code::QuotedPrintable, Code::QuotedPrintable, "a=\r\nb", "a=\r\nb\r\n"},
        // Binary to binary: only the final line end is added.
        {Code::Binary, Code::Binary, "a\nb", "a\nb\r\n"},
        {Code::Binary, Code::Binary, "x\r\n", "x\r\n"},
        // Decoded, then encoded in lines of 76 ended by CR LF.
        {Code::QuotedPrintable, Code::Base64, "caf=C3=A9 =\r\nau lait", "Y2Fmw6kgYXUgbGFpdA==\r\n"},
        {Code::Binary, Code::Base64, bytes80,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
         "OTo7PD0+P0BBQkNERUZHSElKS0xNTk8=\r\n"},
        {Code::Binary, Code::Base64, "", "\r\n"},
        // A lone LF becomes CR LF; the text ends with CR LF.
        {Code::EightBit, Code::QuotedPrintable, "caf\xC3\xA9\nline", "caf=C3=A9\r\nline\r\n"},
        {Code::SevenBit, Code::QuotedPrintable, "a \nb", "a =\r\n\r\nb\r\n"},
        // A blank that ends a full line is kept by one soft break, not two.
        {Code::EightBit, Code::QuotedPrintable, a74 + " \nx", a74 + " =\r\n\r\nx\r\n"},
        {Code::EightBit, Code::QuotedPrintable, a74 + " ", a74 + " =\r\n"},
        // Base64 read across its line breaks and blanks.
        {Code::Base64, Code::SevenBit, "aGVs\r\n bG8K\td29y\nbGQ=", "hello\r\nworld\r\n"},
        {Code::QuotedPrintable, Code::EightBit, "a=\r\nb=3D\r\n", "ab=\r\n"},
        // To binary from another encoding: the decoded bytes, nothing added.
        {Code::Base64, Code::Binary, "AAEC\r\n/w==\r\n", std::string("\x00\x01\x02\xff", 4)},
        {Code::QuotedPrintable, Code::Binary, "a=0Ab", "a\nb"},
        {Code::SevenBit, Code::Binary, "a\n", "a\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " from " + std::to_string(c.from) + " to " +
                     std::to_string(c.to));
        for (Cut cut : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            EXPECT_EQ(translate(c.from, c.to, c.text, cut), c.expected);
        }
    }
}

TEST(Translator, ContentGetsNoLineEndOfItsOwn)
{
    // The text of a part: line ends made CR LF and every encoding applied,
    // but nothing added after the last byte, as the delimiter after it
    // brings its own CR LF.
    std::string const a74(74, 'a');
    std::string bytes80;
    for (int i = 0; i < 80; ++i) bytes80 += static_cast<char>(i);
    struct {
        int from;
        int to;
        std::string text;
        std::string expected;
    } const cases[] = {
        {Code::SevenBit, Code::SevenBit, "a\nb", "a\r\nb"},
        {Code::SevenBit, Code::SevenBit, "a\n", "a\r\n"},
        {Code::SevenBit, Code::SevenBit, "", ""},
        {Code::Binary, Code::Binary, "a\nb", "a\nb"},
        {Code::Base64, Code::Base64, "QUJD\nREVG", "QUJD\r\nREVG"},
        {Code::Binary, Code::SevenBit, "x\r", "x\r\n"},
        // Base64 lines with CR LF between them, none after the last.
        {Code::Binary, Code::Base64, bytes80,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
         "OTo7PD0+P0BBQkNERUZHSElKS0xNTk8="},
        {Code::Binary, Code::Base64, "", ""},
        // Quoted-printable: a last line break is the text's own; a blank at
        // the end stays visible.
        {Code::EightBit, Code::QuotedPrintable, "caf\xC3\xA9\nline", "caf=C3=A9\r\nline"},
        {Code::EightBit, Code::QuotedPrintable, "line\r\n", "line\r\n"},
        {Code::SevenBit, Code::QuotedPrintable, "a ", "a=20"},
        {Code::EightBit, Code::QuotedPrintable, a74 + " ", a74 + " =\r\n"},
        {Code::Binary, Code::QuotedPrintable, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " from " + std::to_string(c.from) + " to " +
                     std::to_string(c.to));
        for (Cut cut : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            EXPECT_EQ(translate(c.from, c.to, c.text, cut, 1, false), c.expected);
        }
    }
}

TEST(Translator, EncodedOutputDecodesToTheSameBytes)
{
    // Any text: written in each encoding and read back to binary, it is the
    // same bytes (the text encodings add their final line end).
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        size_t const size = random() % 400;
        for (size_t i = 0; i < size; ++i) {
            int const pick = static_cast<int>(random() % 10);
            text += pick == 0 ? '\n' : pick == 1 ? ' ' : pick == 2 ? '=' : static_cast<char>(random() % 256);
        }
        SCOPED_TRACE(::testing::PrintToString(text));
        for (int code : {Code::Base64, Code::QuotedPrintable}) {
            std::string const encoded = translate(Code::Binary, code, text, Cut::Random, unsigned(round));
            size_t start = 0;
            for (size_t end = encoded.find("\r\n"); end != std::string::npos; end = encoded.find("\r\n", start)) {
                EXPECT_LE(end - start, 76u);
                start = end + 2;
            }
            EXPECT_EQ(start, encoded.size());
            std::string const back = translate(code, Code::Binary, encoded, Cut::Random, unsigned(round + 1));
            if (code == Code::Base64) {
                EXPECT_EQ(back, text);
            } else {
                // Quoted-printable writes every line end as CR LF, and the
                // text gets a final one unless a soft break already ends it.
                std::string crlf;
                for (size_t i = 0; i < text.size(); ++i) {
                    if (text[i] == '\r' || text[i] == '\n') {
                        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                        crlf += "\r\n";
                    } else {
                        crlf += text[i];
                    }
                }
                EXPECT_TRUE(back == crlf || back == crlf + "\r\n");
            }
        }
    }
}

TEST(QuotedPrintableEncode, FlushAfterASoftBreakBehindABlankAddsNothing)
{
    // A blank at the line's last place is kept visible by the soft break
    // after it; ending the text there needs no further soft break.
    std::string const a74(74, 'a');
    std::string out;
    Quillmere::Filter::String sink(&out);
    {
        Quillmere::Filter::QuotedPrintableEncode encoder(&sink);
        encoder.append((a74 + " ").data(), 75, false);
        encoder.flush();
    }
    EXPECT_EQ(out, a74 + " =\r\n");
}

} // namespace
