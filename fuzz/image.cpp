// Downloaded images measured from their headers by our own readers (GIF,
// PNG, baseline JPEG), the check of leading bytes that decides what
// MagickWand may see, the WebP canvas and a bitmap's first image read before
// MagickWand sees them, and a TIFF's pages read from its directories.
// A reader measures or throws std::runtime_error; one that measures the
// start of the bytes measures all of them the same, and an Image of that
// type takes its measure (without reaching MagickWand). A WebP's canvas has
// sides of 1 to 2^24 (2^14 but in an extended header), only a WebP has one,
// and one read from the start of the bytes is that of all of them; so is a
// bitmap's first image's size, read from its first 30 bytes. A TIFF's pages
// have sizes, samples and pieces of 1 and more, strips no higher than their
// page, and fewer pages asked for are the first of more.

#include "fuzz.h"

#include "image/gifimage.h"
#include "image/image.h"
#include "image/jpgimage.h"
#include "image/magick.h"
#include "image/probe.h"
#include "image/pngimage.h"
#include "image/tiffpages.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Quillmere::Image;

namespace {

template <typename Reader>
std::optional<std::pair<size_t, size_t>> measure(void const* data, size_t size)
{
    try {
        Reader const reader(data, size);
        return std::make_pair(reader.width(), reader.height());
    } catch (std::runtime_error const&) {
        return std::nullopt;
    }
}

template <typename Reader>
void check(uint8_t const* data, size_t size, char const* mime)
{
    auto const whole = measure<Reader>(data, size);
    auto const start = measure<Reader>(data, size / 2);
    if (start) FUZZ_CHECK(whole == start);
    if (whole) {
        Image const image(data, size, mime);
        FUZZ_CHECK(image.width() == whole->first && image.height() == whole->second);
    }
}

void checkWebpCanvas(uint8_t const* data, size_t size)
{
    auto const canvas = Probe::webpCanvas(data, size);
    if (canvas) {
        char const* coder = Probe::coder(data, size);
        FUZZ_CHECK(coder != nullptr && std::strcmp(coder, "WEBP") == 0);
        uint32_t const most = size >= 16 && std::memcmp(data + 12, "VP8X", 4) == 0 ? 1u << 24 : 1u << 14;
        FUZZ_CHECK(canvas->first >= 1 && canvas->first <= most);
        FUZZ_CHECK(canvas->second >= 1 && canvas->second <= most);
    }
    // Every start that reaches into the first chunk's fields, and half, each
    // in a block of its own size so that a read past it is caught.
    auto const start = [&](size_t length) {
        std::vector<uint8_t> const exact(data, data + length);
        auto const prefix = Probe::webpCanvas(exact.data(), exact.size());
        if (prefix) FUZZ_CHECK(prefix == canvas);
    };
    for (size_t length = 0; length < size && length <= 40; ++length) start(length);
    start(size / 2);
}

void checkBitmap(uint8_t const* data, size_t size)
{
    auto const pixels = Probe::bitmapPixels(data, size);
    if (!pixels) return;
    char const* coder = Probe::coder(data, size);
    FUZZ_CHECK(coder != nullptr && std::strcmp(coder, "BMP") == 0);
    std::vector<uint8_t> const start(data, data + std::min<size_t>(size, 30));
    FUZZ_CHECK(Probe::bitmapPixels(start.data(), start.size()) == pixels);
}

void checkTiff(uint8_t const* data, size_t size)
{
    auto const pages = TiffPages::read(data, size, Probe::frames);
    if (!pages) return;
    FUZZ_CHECK(!pages->empty() && pages->size() <= Probe::frames);
    for (TiffPage const& page : *pages) {
        FUZZ_CHECK(page.width >= 1 && page.height >= 1 && page.samples >= 1);
        FUZZ_CHECK(page.pieceWidth >= 1 && page.pieceHeight >= 1);
        if (!page.tiled) FUZZ_CHECK(page.pieceWidth == page.width && page.pieceHeight <= page.height);
    }
    auto const first = TiffPages::read(data, size, 1);
    FUZZ_CHECK(first && first->size() == 1 && first->front().width == pages->front().width &&
               first->front().height == pages->front().height && first->front().bits == pages->front().bits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    check<GifImage>(data, size, "image/gif");
    check<PngImage>(data, size, "image/png");
    check<JpgImage>(data, size, "image/jpeg");
    if (char const* coder = Probe::coder(data, size)) FUZZ_CHECK(std::strlen(coder) > 0);
    checkWebpCanvas(data, size);
    checkBitmap(data, size);
    checkTiff(data, size);
    return 0;
}
