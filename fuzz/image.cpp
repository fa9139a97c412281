// Downloaded images measured from their headers by our own readers (GIF,
// PNG, baseline JPEG), the check of leading bytes that decides what
// MagickWand may see, and the WebP canvas read before MagickWand sees a WebP.
// A reader measures or throws std::runtime_error; one that measures the
// start of the bytes measures all of them the same, and an Image of that
// type takes its measure (without reaching MagickWand). A WebP's canvas has
// sides of 1 to 2^24 (2^14 but in an extended header), only a WebP has one,
// and one read from the start of the bytes is that of all of them.

#include "fuzz.h"

#include "image/gifimage.h"
#include "image/image.h"
#include "image/jpgimage.h"
#include "image/magick.h"
#include "image/pngimage.h"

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
    auto const canvas = Magick::webpCanvas(data, size);
    if (canvas) {
        char const* coder = Magick::coder(data, size);
        FUZZ_CHECK(coder != nullptr && std::strcmp(coder, "WEBP") == 0);
        uint32_t const most = size >= 16 && std::memcmp(data + 12, "VP8X", 4) == 0 ? 1u << 24 : 1u << 14;
        FUZZ_CHECK(canvas->first >= 1 && canvas->first <= most);
        FUZZ_CHECK(canvas->second >= 1 && canvas->second <= most);
    }
    // Every start that reaches into the first chunk's fields, and half, each
    // in a block of its own size so that a read past it is caught.
    auto const start = [&](size_t length) {
        std::vector<uint8_t> const exact(data, data + length);
        auto const prefix = Magick::webpCanvas(exact.data(), exact.size());
        if (prefix) FUZZ_CHECK(prefix == canvas);
    };
    for (size_t length = 0; length < size && length <= 40; ++length) start(length);
    start(size / 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    check<GifImage>(data, size, "image/gif");
    check<PngImage>(data, size, "image/png");
    check<JpgImage>(data, size, "image/jpeg");
    if (char const* coder = Magick::coder(data, size)) FUZZ_CHECK(std::strlen(coder) > 0);
    checkWebpCanvas(data, size);
    return 0;
}
