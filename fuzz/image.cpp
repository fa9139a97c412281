// Downloaded images measured from their headers by our own readers (GIF,
// PNG, baseline JPEG), and the check of leading bytes that decides what
// MagickWand may see. A reader measures or throws std::runtime_error; one
// that measures the start of the bytes measures all of them the same, and
// an Image of that type takes its measure (without reaching MagickWand).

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    check<GifImage>(data, size, "image/gif");
    check<PngImage>(data, size, "image/png");
    check<JpgImage>(data, size, "image/jpeg");
    if (char const* coder = Magick::coder(data, size)) FUZZ_CHECK(std::strlen(coder) > 0);
    return 0;
}
