/*
 * Checks how the GIF, PNG and JPEG readers take a picture's width and height from raw bytes, and
 * which error text they give for input they reject. Small samples are assembled from byte pieces,
 * then cut, patched or joined into tables of cases. One shared routine runs a table through a
 * callable that hides the reader's type, so the three formats are judged alike. A case passes on
 * matching dimensions or on the exact text of a thrown runtime_error.
 */
#include "image/gifimage.h"
#include "image/jpgimage.h"
#include "image/pngimage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Image::GifImage;
using Quillmere::Image::Impl;
using Quillmere::Image::JpgImage;
using Quillmere::Image::PngImage;

namespace {

using Bytes = std::vector<unsigned char>;

// The left operand is taken by value, so the pieces being joined stay unchanged and can be reused
// in other cases.
Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters without a terminating NUL, so text("IHDR") gives exactly four bytes.
Bytes text(std::string const& s) { return Bytes(s.begin(), s.end()); }

// The parentheses matter: braces would select the initializer-list constructor instead of making n
// bytes.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// A 1x1 GIF89a: header, logical screen 1 by 1, a two-colour table, one image.
Bytes const gif89 = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
    0x01, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0, 0x3b,
};

// Must stay above png640x480, which is built from it: namespace-scope objects in one file are
// initialised in order of definition.
Bytes const pngSignature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// Signature and IHDR chunk of a 640 by 480 PNG, cut after the height.
Bytes const png640x480 = pngSignature + Bytes{0, 0, 0, 13} + text("IHDR") + Bytes{0, 0, 2, 0x80, 0, 0, 1, 0xe0};

// A JFIF APP0 segment as encoders write it (length 16).
Bytes const app0 = {0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};

// A baseline frame header: 8-bit samples, height 480 (01 E0), width 640 (02 80).
Bytes const sof0 = {0xff, 0xc0, 0, 17, 8, 0x01, 0xe0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};

// An Exif APP1 segment: "Exif" and a little-endian TIFF header, 30 bytes.
Bytes const app1 = Bytes{0xff, 0xe1, 0, 30} + text("Exif") + Bytes{0, 0} + text("II") +
                   Bytes{0x2a, 0, 8, 0, 0, 0} + zeros(14);

// A quantisation table segment, 2 + 65 bytes.
Bytes const dqt = Bytes{0xff, 0xdb, 0, 67, 0} + Bytes(64, 1);

Bytes const soi = {0xff, 0xd8};
Bytes const eoi = {0xff, 0xd9};

struct Case {
    char const* name;
    Bytes bytes;
    std::size_t width;    // expected when error is null
    std::size_t height;
    char const* error;    // the reason the reader gives
};

using Reader = std::function<void(Bytes const&, std::size_t&, std::size_t&)>;

// The image lives only within the call, so the bytes it was given by pointer outlast it. An
// exception from the constructor or from either getter reaches the caller the same way.
template <typename T>
Reader reader()
{
    return [](Bytes const& bytes, std::size_t& width, std::size_t& height) {
        T image(bytes.data(), bytes.size());
        Impl const& impl = image;
        width = impl.width();
        height = impl.height();
    };
}

// Only runtime_error and types derived from it are caught; another exception leaves this function
// and ends its table.
void check(Reader const& read, std::vector<Case> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t width = 0, height = 0;
        try {
            read(c.bytes, width, height);
            EXPECT_EQ(c.error, nullptr) << "measured " << width << "x" << height;
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        } catch (std::runtime_error const& error) {
            // An unexpected throw returns from check here, so the later cases of the table don't
            // run.
            ASSERT_NE(c.error, nullptr) << "threw " << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(GifImage, MeasuresLogicalScreen)
{
    // Six signature bytes and two bytes for each dimension make the ten-byte minimum. The low byte
    // comes first: 2c 01 is 0x2c + 256 = 300.
    check(reader<GifImage>(), {
        {"1x1 GIF89a", gif89, 1, 1, nullptr},
        {"GIF87a, little-endian 300 by 2", text("GIF87a") + Bytes{0x2c, 0x01, 0x02, 0x00}, 300, 2, nullptr},
        {"ten bytes are enough", Bytes(gif89.begin(), gif89.begin() + 10), 1, 1, nullptr},
        {"nine bytes", Bytes(gif89.begin(), gif89.begin() + 9), 0, 0, "gif buffer is too small"},
        {"unknown version", text("GIF88a") + Bytes{1, 0, 1, 0}, 0, 0, "not a gif image"},
        {"a PNG", png640x480, 0, 0, "not a gif image"},
    });
}

TEST(PngImage, MeasuresHeaderChunk)
{
    Bytes lower = png640x480;
    // Bytes 12 to 15 hold the chunk type, after 8 of signature and 4 of length.
    lower[12] = 'i', lower[13] = 'h', lower[14] = 'd', lower[15] = 'r';
    Bytes other = png640x480;
    other[15] = 'X';
    Bytes badSignature = png640x480;
    badSignature[0] = 0x88;
    // Four different width bytes, so that a swapped or dropped byte changes the result.
    Bytes large = pngSignature + Bytes{0, 0, 0, 13} + text("IHDR") + Bytes{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1};

    check(reader<PngImage>(), {
        {"640x480", png640x480, 640, 480, nullptr},
        {"big-endian 32-bit width", large, 0x12345678, 1, nullptr},
        {"ihdr in lower case", lower, 640, 480, nullptr},
        {"23 bytes", Bytes(png640x480.begin(), png640x480.begin() + 23), 0, 0, "png buffer is too small"},
        {"signature", badSignature, 0, 0, "not a png image"},
        {"first chunk not IHDR", other, 0, 0, "png header chunk missing"},
        {"a GIF", gif89, 0, 0, "not a png image"},
    });
}

TEST(JpgImage, WalksSegmentsToBaselineFrame)
{
    // A progressive frame header: same layout as the baseline one, marker C2.
    Bytes sof2 = sof0;
    sof2[1] = 0xc2;
    Bytes jfxx = app0;
    jfxx[6] = 'X', jfxx[7] = 'X'; // "JFXX", the extension segment

    // Patches only the big-endian length field, leaving the segment's real size alone: 500 is
    // stored as 01 f4. The length counts its own two bytes, so 0 and 1 are impossible values.
    auto withLength = [](Bytes segment, unsigned length) {
        segment[2] = static_cast<unsigned char>(length >> 8);
        segment[3] = static_cast<unsigned char>(length & 0xff);
        return segment;
    };

    // The ten zeros after the bare frame matter: marker and header come to 21 bytes, fewer than
    // the 26 refused as too small, and the padding makes 31. In the cut frames, 9 bytes end just
    // after the width, while 6 and 8 each keep only the high byte of the height or width.
    check(reader<JpgImage>(), {
        {"JFIF baseline: height before width", soi + app0 + dqt + sof0, 640, 480, nullptr},
        {"Exif before the frame", soi + app1 + dqt + sof0, 640, 480, nullptr},
        {"frame right after the start", soi + sof0 + zeros(10), 640, 480, nullptr},
        {"frame header cut after the width", soi + app1 + Bytes(sof0.begin(), sof0.begin() + 9), 640, 480,
         nullptr},
        {"26 bytes", Bytes(26, 0xff), 0, 0, "jpg buffer is too small"},
        {"no start of image", Bytes{0xff, 0xd9} + app0 + sof0, 0, 0, "Not a JPEG image"},
        {"end of image before any frame", soi + app1 + eoi + sof0, 0, 0, "Corrupted JPEG image: Missing SOF marker"},
        {"APP0 that is not JFIF", soi + jfxx + sof0, 0, 0, "Corrupted JPEG image"},
        {"segment length 0", soi + withLength(app1, 0) + sof0, 0, 0, "Incomplete JPEG image"},
        {"segment length 1", soi + withLength(app1, 1) + sof0, 0, 0, "Incomplete JPEG image"},
        {"APP0 length 6, shorter than its identifier", soi + withLength(app0, 6) + sof0, 0, 0,
         "Incomplete JPEG image"},
        {"segment longer than the data", soi + withLength(app1, 500) + sof0, 0, 0, "Incomplete JPEG image"},
        {"frame header cut in the height", soi + app1 + Bytes(sof0.begin(), sof0.begin() + 6), 0, 0,
         "Incomplete JPEG image"},
        {"frame header cut in the width", soi + app1 + Bytes(sof0.begin(), sof0.begin() + 8), 0, 0,
         "Incomplete JPEG image"},
        {"a segment ends one byte before the end", soi + app1 + Bytes{0xff}, 0, 0, "Incomplete JPEG image"},
        {"only a progressive frame", soi + app0 + sof2 + eoi, 0, 0, "Corrupted JPEG image: Missing SOF marker"},
    });
}

} // namespace
