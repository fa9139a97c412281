#include "image/image.h"
#include "image/jpgimage.h"
#include "image/library.h"
#include "image/magick.h"
#include "image/probe.h"
#include "support/pictures.h"
#include "toolbox/budget.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Image::Image;
using Quillmere::Image::JpgImage;
using Quillmere::Image::Library;
using Quillmere::Image::Magick;
using Quillmere::Image::Probe;
using Quillmere::Toolbox::Budget;
namespace Memory = Quillmere::Toolbox::Memory;

namespace {

using namespace TestSupport::Pictures;

std::string fixture(char const* name) { return std::string(GLIMMERANT_FIXTURES) + "/image/" + name; }

Bytes load(char const* name)
{
    std::ifstream in(fixture(name), std::ios::binary);
    if (!in) throw std::runtime_error(std::string("missing fixture ") + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes text(std::string const& s) { return Bytes(s.begin(), s.end()); }

// 3 by 2 pixels of 24 bits, rows padded to 12 bytes.
Bytes const bmp3x2 = bitmap(3, 2, 24, 0, {}, Bytes(24, 0x80));


// The threads of this process.
std::size_t threads()
{
    std::size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (dirent const* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

struct Size {
    std::size_t width;
    std::size_t height;
    bool operator==(Size const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Size const& size) { return out << size.width << "x" << size.height; }

Size measure(Bytes const& bytes, char const* mime)
{
    Image image(bytes.data(), bytes.size(), mime);
    return {image.width(), image.height()};
}

Size measure(Bytes const& bytes)
{
    Image image(bytes.data(), bytes.size());
    return {image.width(), image.height()};
}

Size measure(char const* path)
{
    Image image(path);
    return {image.width(), image.height()};
}

// One row of a measuring table: bytes, the type they are sent with, and the
// size expected.
struct Measured {
    char const* name;
    Bytes const& bytes;
    char const* mime;
    Size expected;
};

TEST(Library, MagickWandIsBoundedHere)
{
    // These tests need MagickWand with its resource limits in force.
    EXPECT_TRUE(Library::instance().bounded());
}

TEST(Library, MissingLibraryFailsAsAWhole)
{
    static char const* missing[] = {"libglimmerant-no-wand.so.6", nullptr};
    try {
        Library library(missing);
        FAIL() << "a library without its functions must not be built";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Method NewMagickWand not found ", 0), 0u) << error.what();
    }
}

TEST(Library, ImageMagickReadsOnTheCallingThreadOnly)
{
    // Memory is counted to the request current on the thread that makes it:
    // blocks made on ImageMagick's worker threads would count to nobody.
    // Where its start-up has run first, it may use a thread a processor, and
    // a palette bitmap's read spreads over them; a Library made after that
    // puts it back to one.
    constexpr int threadResource = 6;  // ImageMagick 6's ResourceType
    Library& library = Library::instance();
    ASSERT_TRUE(library.MagickSetResourceLimit);
    library.MagickSetResourceLimit(threadResource, 8);
    Library const again;
    ASSERT_TRUE(again.bounded());

    Bytes const bmp = runLengthBitmap(2000, 2000);
    std::size_t const before = threads();
    Magick const magick(bmp.data(), bmp.size());
    EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{2000, 2000}));
    EXPECT_EQ(threads(), before);
}

TEST(Image, HeaderReadersMeasureTheirFormats)
{
    Bytes const baseline = load("baseline.jpg");
    Bytes const png = load("gradient.png");

    // Baseline JPEG with its JFIF APP0 replaced by an Exif APP1 of 600 bytes.
    Bytes exif(2 + 2 + 600 + baseline.size() - 20, 0);
    unsigned char const head[] = {0xff, 0xd8, 0xff, 0xe1, 600 >> 8, 600 & 0xff, 'E', 'x', 'i', 'f', 0, 0};
    std::copy(std::begin(head), std::end(head), exif.begin());
    std::copy(baseline.begin() + 20, baseline.end(), exif.begin() + 2 + 2 + 600);

    // Header readers alone: cut right after the size fields, so that
    // MagickWand could not have measured them.
    Bytes const pngHeader(png.begin(), png.begin() + 24);
    Bytes const jpegHeader(baseline.begin(), baseline.begin() + 0xa9);
    Bytes const gif = {'G', 'I', 'F', '8', '9', 'a', 0x58, 0x02, 0x90, 0x01};

    Measured const cases[] = {
        {"PNG", png, "image/png", {19, 7}},
        {"PNG header", pngHeader, "image/png", {19, 7}},
        {"JPEG", baseline, "image/jpeg", {41, 27}},
        {"JPEG as image/jpg", baseline, "image/jpg", {41, 27}},
        {"JPEG header", jpegHeader, "image/jpeg", {41, 27}},
        {"JPEG with Exif before the frame", exif, "image/jpeg", {41, 27}},
        {"GIF header, 600 by 400", gif, "image/gif", {600, 400}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(measure(c.bytes, c.mime), c.expected) << c.name;
        EXPECT_EQ(measure(c.bytes), c.expected) << c.name << " without type";
    }
}

TEST(Image, TypeChoosesTheReader)
{
    Bytes const png = load("gradient.png");
    Bytes const pngHeader(png.begin(), png.begin() + 24);
    Bytes const gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x2c,
                       0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0, 0x3b};
    Bytes const gif9(gif.begin(), gif.begin() + 9);

    Measured const cases[] = {
        {"1x1 GIF", gif, "image/gif", {1, 1}},
        // Nine bytes fail the GIF reader; MagickWand cannot read them either.
        {"GIF cut to 9 bytes", gif9, "image/gif", {0, 0}},
        {"not an image type", png, "text/plain", {0, 0}},
        {"no type", png, nullptr, {0, 0}},
        {"type without subtype", png, "image/", {19, 7}},
        // Types other than the three exact ones skip the header readers: a
        // header alone is then too little for MagickWand.
        {"upper-case subtype", pngHeader, "image/PNG", {0, 0}},
        {"type with parameters", pngHeader, "image/png; charset=binary", {0, 0}},
        {"upper-case subtype, whole image", png, "image/PNG", {19, 7}},
        // A wrong type: the JPEG reader fails, MagickWand reads the PNG as PNG.
        {"PNG sent as JPEG", png, "image/jpeg", {19, 7}},
        {"PNG header sent as JPEG", pngHeader, "image/jpeg", {0, 0}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(measure(c.bytes, c.mime), c.expected) << c.name;
    }
}

TEST(Image, OtherFormatsThroughMagickWand)
{
    Bytes const progressive = load("progressive.jpg");
    // The header reader only knows baseline frames.
    EXPECT_THROW(JpgImage(progressive.data(), progressive.size()), std::runtime_error);

    Bytes const webp = load("gradient.webp");
    Bytes const tiff = load("gradient.tif");
    Bytes const ico = load("gradient.ico");

    Measured const cases[] = {
        {"progressive JPEG", progressive, "image/jpeg", {45, 29}},
        {"WebP", webp, "image/webp", {37, 23}},
        {"BMP", bmp3x2, "image/bmp", {3, 2}},
        {"TIFF", tiff, "image/tiff", {5, 3}},
        {"ICO", ico, "image/x-icon", {16, 12}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(measure(c.bytes, c.mime), c.expected) << c.name;
        EXPECT_EQ(measure(c.bytes), c.expected) << c.name << " without type";
        // A wrong type changes nothing: the leading bytes choose the coder.
        EXPECT_EQ(measure(c.bytes, "image/svg+xml"), c.expected) << c.name << " sent as SVG";
    }
}

TEST(Image, MeasuresFilesFromTheirFirstBytes)
{
    EXPECT_EQ(measure(fixture("gradient.png").c_str()), (Size{19, 7}));
    EXPECT_EQ(measure(fixture("baseline.jpg").c_str()), (Size{41, 27}));
    EXPECT_EQ(measure(fixture("gradient.webp").c_str()), (Size{37, 23}));
    // 598 bytes: MagickWand gets the first 512, enough for the frame header.
    EXPECT_EQ(measure(fixture("progressive.jpg").c_str()), (Size{45, 29}));

    EXPECT_EQ(measure(fixture("missing.png").c_str()), (Size{0, 0}));
    EXPECT_EQ(measure(static_cast<char const*>(nullptr)), (Size{0, 0}));
}

TEST(Image, HostileOrBrokenBytesMeasureNothing)
{
    // Each of these is measured by ImageMagick when it may guess the format:
    // drawings and pictures written as text must never reach a coder.
    Bytes const svg = text("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"31\" "
                           "height=\"17\"><image href=\"file:///etc/passwd\" width=\"31\" height=\"17\"/></svg>\n");
    Bytes const mvg = text("push graphic-context\nviewbox 0 0 31 17\nimage over 0,0 0,0 'https://127.0.0.1/x.png'\n"
                           "pop graphic-context\n");
    Bytes const msl = text("<?xml version=\"1.0\"?>\n<image><read filename=\"/etc/passwd\"/></image>\n");
    Bytes const xpm = text("/* XPM */\nstatic char *x[] = {\n\"3 2 1 1\",\n\"a c #ff0000\",\n\"aaa\",\n\"aaa\"};\n");
    Bytes const pbm = text("P1\n3 2\n0 1 0\n1 0 1\n");
    Bytes miff = text("id=ImageMagick\nclass=DirectClass columns=3 rows=2\n\f\n:\x1a");
    miff.resize(miff.size() + 18, 0);
    Bytes const webp = load("gradient.webp");
    Bytes const truncatedWebp(webp.begin(), webp.begin() + 20);
    Bytes const truncatedBmp(bmp3x2.begin(), bmp3x2.begin() + 30);
    Bytes const empty;

    struct Case {
        char const* name;
        Bytes const& bytes;
        char const* mime;
        bool raster;  // whether MagickWand may try to read it
    } const cases[] = {
        {"SVG", svg, "image/svg+xml", false},
        {"MVG", mvg, "image/x-mvg", false},
        {"MSL", msl, "image/x-msl", false},
        {"XPM", xpm, "image/x-xpixmap", false},
        {"PBM", pbm, "image/x-portable-bitmap", false},
        {"MIFF", miff, "image/x-miff", false},
        {"empty", empty, "image/png", false},
        {"truncated WebP", truncatedWebp, "image/webp", true},
        {"truncated BMP", truncatedBmp, "image/bmp", true},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(measure(c.bytes, c.mime), (Size{0, 0})) << c.name;
        EXPECT_EQ(measure(c.bytes), (Size{0, 0})) << c.name << " without type";
        if (c.raster) {
            Magick magick(c.bytes.data(), c.bytes.size());
            EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{0, 0})) << c.name;
        } else {
            EXPECT_EQ(Probe::coder(c.bytes.data(), c.bytes.size()), nullptr) << c.name;
            EXPECT_THROW(Magick(c.bytes.data(), c.bytes.size()), std::runtime_error) << c.name;
        }
    }
    EXPECT_EQ(Image(nullptr, 0, "image/webp").width(), 0u);
}

// The canvas is read from the first chunk, laid out by hand here after the
// container's description, and from nothing else; a WebP whose first chunk
// cannot be read measures nothing.
TEST(Image, AWebPsCanvasIsReadFromItsFirstChunk)
{
    using Canvas = Probe::Canvas;
    Bytes const lossy = load("gradient.webp");  // 37 by 23 at bytes 26 and 28
    auto const changed = [](Bytes bytes, std::size_t at, unsigned char value) {
        bytes.at(at) = value;
        return bytes;
    };
    Bytes const scaled = changed(changed(lossy, 27, 0xc0), 29, 0x40);
    Bytes const vp8l = losslessWebp(4000, 4000);
    Bytes withTrailer = vp8l;
    withTrailer.insert(withTrailer.end(), {'V', 'P', '8', 'X', 0xff, 0xff, 0xff, 0xff});

    Bytes header = extended(0, 4000, 4000);
    header.pop_back();
    Bytes shortExtended;
    riffChunk(shortExtended, "VP8X", header);
    riffChunk(shortExtended, "VP8L", lossless(4000, 4000));
    Bytes exifFirst;
    riffChunk(exifFirst, "EXIF", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    riffChunk(exifFirst, "VP8L", lossless(4000, 4000));
    Bytes wave = vp8l;
    std::copy_n("WAVE", 4, wave.begin() + 8);

    struct Case {
        char const* name;
        Bytes bytes;
        std::optional<Canvas> canvas;
    } const cases[] = {
        {"lossless", vp8l, Canvas{4000, 4000}},
        {"lossless at its largest", losslessWebp(16384, 16384), Canvas{16384, 16384}},
        {"lossless, bytes after the RIFF chunk", withTrailer, Canvas{4000, 4000}},
        {"lossy", lossy, Canvas{37, 23}},
        {"lossy, asking to be scaled", scaled, Canvas{37, 23}},
        {"extended, lossy with alpha", lossyWithAlpha(4000, 3000), Canvas{4000, 3000}},
        {"animated, on the largest canvas", webpOnCanvas(1 << 24, 1 << 24, {1}), Canvas{1 << 24, 1 << 24}},
        {"lossy, not a key frame", changed(lossy, 20, lossy[20] | 1), std::nullopt},
        {"lossy, no start code", changed(lossy, 24, 0x2b), std::nullopt},
        {"lossy, 0 wide", changed(changed(lossy, 26, 0), 27, 0xc0), std::nullopt},
        {"lossless, no signature", changed(vp8l, 20, 0x2e), std::nullopt},
        {"extended header of 9 bytes", riff(shortExtended), std::nullopt},
        {"Exif first", riff(exifFirst), std::nullopt},
        {"first chunk past the bytes", Bytes(lossy.begin(), lossy.end() - 1), std::nullopt},
        {"first chunk past the RIFF chunk", changed(lossy, 4, 0x7c), std::nullopt},
        {"RIFF and WEBP alone", Bytes(lossy.begin(), lossy.begin() + 12), std::nullopt},
        {"RIFF of another kind", wave, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Probe::webpCanvas(c.bytes.data(), c.bytes.size()), c.canvas);
        if (!c.canvas && Probe::coder(c.bytes.data(), c.bytes.size()) != nullptr) {
            Magick const magick(c.bytes.data(), c.bytes.size());
            EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{0, 0}));
        }
    }
}

TEST(Image, ResourcesAreBounded)
{
    // A few hundred kilobytes that claim 8000 by 8000 pixels, half a gigabyte
    // of pixel cache: refused instead of allocated or spilled to disk.
    EXPECT_EQ(measure(runLengthBitmap(8000, 8000), "image/bmp"), (Size{0, 0}));
    // Wider than 16000 pixels.
    EXPECT_EQ(measure(runLengthBitmap(20000, 1), "image/bmp"), (Size{0, 0}));
    // An ordinary large picture is still measured.
    EXPECT_EQ(measure(runLengthBitmap(3000, 2000), "image/bmp"), (Size{3000, 2000}));
}

// Restores the memory limit a test sets.
class MagickMemory : public ::testing::Test {
protected:
    void TearDown() override { Memory::limit(0); }
};

// What became of `read` run for a request with `room` bytes left below the
// memory limit, its account (admitted with nothing, so that any growth at
// the limit stops it) watched by its budget.
struct WithRoom {
    bool refused = false;       // the read was refused for memory
    bool stopped = false;       // ... and the request with it
    bool memoryStopped = false; // the budget ended for memory
    bool accountStopped = false;
    bool budgetEnded = false;   // a look at the budget after it throws
    std::int64_t peak = 0;      // the most the account held
    std::string cause;          // why it was refused
};

// What `read` takes, as the account of the request it is made for counts
// it: the most it held.
template <typename Read>
std::int64_t readTakes(Read const& read)
{
    Memory::Account account;
    {
        Memory::Scope const scope(account);
        read();
    }
    Memory::flush();
    return account.peak();
}

// `others`: what other requests hold beside it (0: it is alone, and a
// picture that does not fit in the room is too large for the limit by
// itself).
template <typename Read>
WithRoom readWithRoom(std::int64_t room, Read const& read, std::int64_t others = 0)
{
    WithRoom outcome;
    Memory::Account other;
    Memory::charge(other.tag(), others);
    Memory::Account account(0);
    Budget budget(Budget::Limits{});
    budget.watch(&account);
    Memory::flush();
    Memory::limit(static_cast<std::uint64_t>(Memory::total() + room));
    {
        Budget::Scope const current(&budget);
        Memory::Scope const scope(account);
        try {
            read();
        } catch (Magick::Refused const& refused) {
            outcome.refused = true;
            outcome.stopped = refused.stopped();
            outcome.cause = refused.what();
        }
    }
    Memory::flush();
    outcome.memoryStopped = budget.memoryStopped();
    outcome.accountStopped = account.stopped();
    outcome.peak = account.peak();
    try {
        budget.check();
    } catch (Budget::Exceeded const&) {
        outcome.budgetEnded = true;
    }
    Memory::limit(0);
    Memory::charge(other.tag(), -others);
    return outcome;
}

// What other requests hold in the tests where a picture is refused because
// others hold the rest: far more than any picture here takes.
constexpr std::int64_t othersHold = std::int64_t(1) << 30;

// A read decodes every frame at once, with buffers beside ImageMagick's
// pixel cache that depend on the coder: before it is made, the request's
// memory is looked at with all of that counted in. Each picture is a few
// kilobytes (the TIFF made here a few hundred) that decode into megabytes, in
// the shapes that take the most a pixel for their coder.
TEST_F(MagickMemory, AReadIsRefusedBeforeItIsMadeWhereTheRoomLeftIsLess)
{
    Bytes const png = load("interlaced16.png");
    struct Picture {
        char const* name;
        Bytes bytes;
        Size size;
    } const pictures[] = {
        // 1000 by 1000 pixels, and then 1 by 1: MagickWand's image after a
        // read or a ping is the last one.
        {"animated GIF, its last frame tiny", load("animated.gif"), {1, 1}},
        {"run-length BMP", runLengthBitmap(1000, 1000), {1000, 1000}},
        {"BMP of 32 bits a pixel", bitmap(1000, 1000, 32, 0, {}, Bytes(4000000, 0)), {1000, 1000}},
        {"grey JPEG", load("gray.jpg"), {1000, 1000}},
        {"progressive CMYK JPEG", load("cmykprogressive.jpg"), {450, 450}},
        {"interlaced PNG of 16-bit RGBA", png, {500, 500}},
        {"icon holding that PNG", icon({png}), {500, 500}},
        {"lossless WebP", load("lossless.webp"), {1000, 1000}},
        // The most samples ImageMagick reads, of 32 bits, in one strip.
        {"TIFF of 32 samples in one strip", tiffInOneStrip(500, 500, 32, 32), {500, 500}},
        // Read to its hundredth frame: what each frame takes, whatever its
        // pixels, is priced too.
        {"GIF of a thousand frames of 1 by 1", gifOfFrames(std::vector<unsigned>(1000, 1)), {1, 1}},
        {"icon of a thousand PNGs of 1 by 1", iconOfFrames(std::vector<unsigned>(1000, 1)), {1, 1}},
    };
    for (auto const& picture : pictures) {
        SCOPED_TRACE(picture.name);
        std::uint64_t price = 0;
        auto const read = [&] {
            Magick const magick(picture.bytes.data(), picture.bytes.size());
            EXPECT_EQ((Size{magick.width(), magick.height()}), picture.size);
            price = magick.price();
        };
        // Once first, so that loading the coder is not counted.
        read();

        // What the read takes, as the request's account counts it.
        std::int64_t const taken = readTakes(read);
        // The read's blocks count to the request it is made for, ImageMagick's
        // pixels among them.
        ASSERT_GT(taken, std::int64_t(2) << 20) << "the read counted too little to tell its pixels";
        // Its price is at least what it takes.
        EXPECT_LE(std::uint64_t(taken), price);

        // No more room than that left for the request, while others hold
        // the rest: refused before reading, and the request stops for
        // memory (to be built again once there is room).
        WithRoom const refused = readWithRoom(taken, read, othersHold);
        EXPECT_TRUE(refused.refused);
        EXPECT_TRUE(refused.stopped);
        EXPECT_TRUE(refused.memoryStopped);
        EXPECT_EQ(refused.cause.rfind("refused for memory: priced ", 0), 0u) << refused.cause;

        // The same room for the request alone: the picture passes the limit
        // by itself, and is refused without ending the request.
        WithRoom const alone = readWithRoom(taken, read);
        EXPECT_TRUE(alone.refused);
        EXPECT_FALSE(alone.stopped);
        EXPECT_FALSE(alone.accountStopped);
        EXPECT_FALSE(alone.budgetEnded);

        // Three times as much room: read, and the request goes on.
        WithRoom const read3 = readWithRoom(3 * taken, read);
        EXPECT_FALSE(read3.refused);
        EXPECT_FALSE(read3.accountStopped);
        EXPECT_FALSE(read3.budgetEnded);
    }
}

// What MagickWand's ping of the WebP `bytes` takes, as the account of the
// request it is made for counts it.
std::int64_t pingTakes(Bytes const& bytes)
{
    Library& library = Library::instance();
    Quillmere::Image::MagickWand* const wand = library.NewMagickWand();
    EXPECT_NE(library.MagickSetFormat(wand, "WEBP"), 0);
    Memory::Account account;
    {
        Memory::Scope const scope(account);
        EXPECT_NE(library.MagickPingImageBlob(wand, bytes.data(), bytes.size()), 0);
    }
    Memory::flush();
    library.DestroyMagickWand(wand);
    return account.peak();
}

// A WebP's ping decodes the whole picture inside the one call, in libwebp's
// buffers, before the read is priced: it is priced first from the canvas in
// the header. These take the most a pixel in a ping (lossless: 128 MB in
// the ping and 192 in the read for 4000 by 4000 from 34 bytes; lossy with
// its alpha in a lossless bitstream of transforms: 42 and 48 for 2000 by
// 2000), or little in the ping and much in the read (an animation of tiny
// frames on a large canvas: 0.3 and 128).
TEST_F(MagickMemory, AWebPIsRefusedBeforeItsPingWhereTheRoomLeftIsLess)
{
    struct Picture {
        char const* name;
        Bytes bytes;
        Size size;
    } const pictures[] = {
        {"lossless of 4000 by 4000", losslessWebp(4000, 4000), {4000, 4000}},
        {"lossy with lossless alpha", lossyWithAlpha(2000, 2000), {2000, 2000}},
        {"ten frames of 1 by 1 on 4000 by 4000", webpOnCanvas(4000, 4000, std::vector<unsigned>(10, 1)), {1, 1}},
    };
    // Small ones first, so that loading the coder is not counted.
    for (Bytes const& small : {losslessWebp(16, 16), lossyWithAlpha(16, 16), webpOnCanvas(16, 16, {16})}) {
        Magick const magick(small.data(), small.size());
        EXPECT_EQ(magick.width(), 16u) << small.size();
    }
    for (auto const& picture : pictures) {
        SCOPED_TRACE(picture.name);
        auto const read = [&] {
            Magick const magick(picture.bytes.data(), picture.bytes.size());
            EXPECT_EQ((Size{magick.width(), magick.height()}), picture.size);
        };

        // What the ping alone takes, and the ping and the read together.
        std::int64_t const ping = pingTakes(picture.bytes);
        std::int64_t const taken = readTakes(read);
        ASSERT_GT(taken, std::int64_t(16) << 20) << "the read counted too little to tell its pixels";

        // No more room than the ping or the read takes: refused before
        // either is made, so the request's account never holds the pixels.
        for (std::int64_t const room : {ping, taken}) {
            WithRoom const refused = readWithRoom(room, read, othersHold);
            EXPECT_TRUE(refused.refused) << room;
            EXPECT_TRUE(refused.stopped) << room;
            EXPECT_TRUE(refused.memoryStopped) << room;
            EXPECT_TRUE(refused.accountStopped) << room;
            EXPECT_LT(refused.peak, std::int64_t(1) << 20) << room;
        }

        // Four times as much room as the ping and the read take: read.
        WithRoom const read4 = readWithRoom(4 * taken, read);
        EXPECT_FALSE(read4.refused);
        EXPECT_FALSE(read4.accountStopped);
        EXPECT_FALSE(read4.budgetEnded);
    }
}

// ImageMagick makes each frame's image (26 KiB or more, whatever its pixels)
// inside the one call of a ping or a read, and before the read is priced the
// ping has made them all; a frame of 1 by 1 pixels is a few dozen bytes in
// each of these formats. Only a picture's first hundred frames are read: the
// hundredth frame of these pictures is 2 pixels wide and their last 3 (the
// others 1), so that the width measured tells which was read last.
TEST_F(MagickMemory, APictureIsReadToItsHundredthFrame)
{
    struct Format {
        char const* name;
        Bytes (*make)(std::vector<unsigned> const& widths);
    } const formats[] = {
        {"GIF", gifOfFrames},
        {"TIFF", tiffOfPages},
        {"ICO", iconOfFrames},
        {"animated WebP", webpOfFrames},
    };
    struct Case {
        std::size_t frames;
        std::size_t width;
    } const cases[] = {
        {100, 3},
        {101, 2},
        {1000, 2},
    };
    for (auto const& format : formats) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(format.name) + " of " + std::to_string(c.frames) + " frames");
            std::vector<unsigned> widths(c.frames, 1);
            if (c.frames > 100) widths[99] = 2;
            widths.back() = 3;
            Bytes const bytes = format.make(widths);
            auto const read = [&] {
                Magick const magick(bytes.data(), bytes.size());
                EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{c.width, 1}));
            };
            // Once first, so that loading the coder is not counted.
            read();

            Memory::Account account;
            {
                Memory::Scope const scope(account);
                read();
            }
            Memory::flush();
            // A hundred frames' images take 4 MB, the ping's and then the
            // read's; a thousand took 26 MB in the ping alone.
            EXPECT_LT(account.peak(), std::int64_t(8) << 20);
        }
    }
}

// Whatever files the working folder holds: ImageMagick takes a range of
// frames at the end of a file name as part of the name where a file of that
// name is there.
TEST_F(MagickMemory, TheFramesAreBoundedFromAnyWorkingFolder)
{
    char folder[] = "/tmp/glimmerant-image-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string const names[] = {"[0-99]", "GIF:[0-99]"};
    for (auto const& name : names) std::ofstream(std::string(folder) + "/" + name) << "x";
    char* const previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(folder), 0);

    std::vector<unsigned> widths(1000, 1);
    widths[99] = 2;
    widths.back() = 3;
    Bytes const gif = gifOfFrames(widths);
    Memory::Account account;
    {
        Memory::Scope const scope(account);
        Magick const magick(gif.data(), gif.size());
        EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{2, 1}));
    }
    Memory::flush();
    EXPECT_LT(account.peak(), std::int64_t(8) << 20);

    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    for (auto const& name : names) std::remove((std::string(folder) + "/" + name).c_str());
    rmdir(folder);
}

// Each read of pictures whose headers tell a reader less than their frames
// hold (TestSupport::Pictures::liars()), run for a request with little room
// left, takes no more than that room and a bound beside it, whatever its
// bytes hold, and is refused for memory, read as little, or not read at
// all: never read whole.
TEST_F(MagickMemory, AReadTakesNoMoreThanTheRoomLeftWhateverItsHeadersSay)
{
    // Room for none of the hidden frames' pixels (4000 by 4000: 160 MB).
    constexpr std::int64_t room = std::int64_t(32) << 20;
    for (Liar const& liar : liars(load("gray.jpg"))) {
        SCOPED_TRACE(liar.name);
        Size measured{};
        auto const read = [&] {
            Magick const magick(liar.bytes.data(), liar.bytes.size());
            measured = Size{magick.width(), magick.height()};
        };
        // Once first, so that loading the coder is not counted.
        try {
            read();
        } catch (Magick::Refused const&) {
        }
        for (std::int64_t const others : {othersHold, std::int64_t(0)}) {
            SCOPED_TRACE(others != 0 ? "beside others" : "alone");
            measured = Size{};
            WithRoom const outcome = readWithRoom(room, read, others);
            // Within the room, and the count's lag of a thread (256 KiB).
            EXPECT_LE(outcome.peak, room + (std::int64_t(1) << 20));
            EXPECT_LT(measured.width * measured.height, 1000000u) << measured;
            if (!outcome.refused) {
                EXPECT_FALSE(outcome.budgetEnded);
                continue;
            }
            EXPECT_EQ(outcome.cause.rfind("refused for memory: ", 0), 0u) << outcome.cause;
            // Beside others the request stops for memory, to be built
            // again; alone, the picture is at fault and the request goes on.
            EXPECT_EQ(outcome.stopped, others != 0);
            EXPECT_EQ(outcome.budgetEnded, others != 0);
        }
    }
}

// What `read` takes at the most, every block of the heap counted as it is
// made (the heap's observer: the accounts' counts lag a thread's blocks by
// up to 256 KiB); nullopt where the heap cannot be observed (a sanitized
// build, whose allocator is the sanitizer's).
template <typename Read>
std::optional<std::int64_t> exactlyTakes(Read const& read)
{
    static std::int64_t now = 0;
    static std::int64_t most = 0;
    now = most = 0;
    Memory::observe([](std::int64_t bytes) {
        now += bytes;
        most = std::max(most, now);
    });
    read();
    Memory::observe(nullptr);
    if (most == 0) return std::nullopt;
    return most;
}

// A TIFF is priced by the layout of its directory: what its pixels take in
// ImageMagick's cache, and a strip or tile decoded whole beside it, as much
// as its samples and their bits take. Each is read at no more than its
// price, and priced at no more than a little over twice what it takes (a
// price of the most that any layout takes a pixel would refuse ordinary
// scans: an A4 page at 300 dpi was priced 3.3 GB).
TEST_F(MagickMemory, ATiffIsPricedByItsLayout)
{
    TiffLayout jpegStrip{1000, 1000, 1, 8, 7, 1};
    jpegStrip.jpeg = load("gray.jpg");
    TiffLayout progressiveStrip{450, 450, 4, 8, 7, 5};
    progressiveStrip.jpeg = load("cmykprogressive.jpg");
    struct Case {
        char const* name;
        TiffLayout layout;
    } const cases[] = {
        {"A4 at 300 dpi, 8-bit grey, LZW, one strip", {2480, 3508, 1, 8, 5, 1}},
        {"RGB, LZW, one strip", {2000, 1500, 3, 8, 5, 2}},
        {"RGB, LZW, strips of 16 rows", {2000, 1500, 3, 8, 5, 2, 16}},
        {"RGB, deflate, tiles of 256", {2000, 1500, 3, 8, 8, 2, 0, 256, 256}},
        {"RGB in planes, LZW, one strip", {2000, 1500, 3, 8, 5, 2, 0, 0, 0, 2}},
        {"16-bit RGBA, deflate, one strip", {1024, 1024, 4, 16, 8, 2}},
        {"16-bit CMYK, deflate, strips of one row", {1024, 1024, 4, 16, 8, 5, 1}},
        {"CMYK, deflate, tiles of 512", {1024, 1024, 4, 8, 8, 5, 0, 512, 512}},
        {"palette, LZW, one strip", {2000, 1500, 1, 8, 5, 3}},
        {"bilevel, LZW, one strip", {2000, 1500, 1, 1, 5, 1}},
        {"uncompressed grey, one strip", {1024, 1024, 1, 8, 1, 1}},
        {"32 samples of 32 bits, deflate, one strip", {1000, 1000, 32, 32, 8, 2}},
        {"32 samples of 32 bits, deflate, strips of 16 rows", {1024, 1024, 32, 32, 8, 2, 16}},
        {"grey JPEG in one strip", jpegStrip},
        {"progressive CMYK JPEG in one strip", progressiveStrip},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const bytes = tiff(c.layout);
        std::uint64_t price = 0;
        auto const read = [&] {
            Magick const magick(bytes.data(), bytes.size());
            EXPECT_EQ((Size{magick.width(), magick.height()}), (Size{c.layout.width, c.layout.height}));
            price = magick.price();
        };
        read();
        std::int64_t const taken = readTakes(read);
        EXPECT_LE(std::uint64_t(taken), price);
        EXPECT_LE(price, 5 * std::uint64_t(taken) / 2);
    }
}

// A picture of a few pixels takes what its coder's state and buffers take
// whatever its size (130 to 250 KiB measured, once its coder is loaded):
// its read is priced with that, and every block it makes counted as it is
// made (the accounts lag by up to 256 KiB, more than these take).
TEST_F(MagickMemory, SmallPicturesAreReadWithinTheirPrice)
{
    Bytes const pictures[] = {
        load("gradient.png"), load("baseline.jpg"), load("progressive.jpg"), load("gradient.webp"),
        load("gradient.tif"), load("gradient.ico"), bmp3x2, runLengthBitmap(100, 100), pngOfWidth(1),
        iconOfFrames({1}), gifOfFrames({1}), losslessWebp(16, 16), lossyWithAlpha(16, 16),
        tiff({10, 10, 3, 8, 5, 2}),
    };
    for (Bytes const& bytes : pictures) {
        SCOPED_TRACE(Probe::coder(bytes.data(), bytes.size()) + std::string(" of ") + std::to_string(bytes.size()) +
                     " bytes");
        std::uint64_t price = 0;
        auto const read = [&] {
            Magick const magick(bytes.data(), bytes.size());
            EXPECT_GT(magick.width(), 0u);
            price = magick.price();
        };
        // Once first, so that loading the coder is not counted.
        read();
        std::optional<std::int64_t> const taken = exactlyTakes(read);
        if (!taken) GTEST_SKIP() << "the heap is the sanitizer's: its blocks are not observed one by one";
        EXPECT_LE(std::uint64_t(*taken), price);
    }
}

} // namespace
