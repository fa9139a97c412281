/*
 * Finds an image's size by trying header readers first and MagickWand after them. With a MIME
 * type, only the matching reader is tried; without one, GIF, PNG and JPEG are tried in turn. A
 * reader that throws std::runtime_error counts as a rejection and the next step follows, except
 * that the HeadersOnly constructor just records whether MagickWand is wanted.
 */
#include "image/image.h"

#include "image/gifimage.h"
#include "image/jpgimage.h"
#include "image/magick.h"
#include "image/pngimage.h"
#include "image/probe.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Image {

namespace {

// Runs one header reader; false when it rejects the bytes.
template <typename Reader>
bool read(Image& image, void const* data, std::size_t size)
{
    try {
        // The reader does its work in its constructor, so a rejection throws before assign() runs
        // and the size stays unchanged.
        image.assign(Reader(data, size));
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

} // namespace

Image::Image(void const* data, std::size_t size, char const* mime)
{
    // headers() returns true when the bytes are still unmeasured, not when it succeeded.
    if (headers(data, size, mime)) magick(data, size);
}

Image::Image(void const* data, std::size_t size, char const* mime, HeadersOnly)
{
    // The probe runs only for an image type that no header reader measured.
    _magickWanted = headers(data, size, mime) && Probe::coder(data, size) != nullptr;
}

bool Image::headers(void const* data, std::size_t size, char const* mime)
{
    if (mime == nullptr || std::strncmp(mime, "image/", 6) != 0) return false;
    char const* subtype = mime + 6;

    bool measured = false;
    // The comparison is exact: "image/png; q=1" matches no reader and is left to MagickWand.
    if (std::strcmp(subtype, "gif") == 0) {
        measured = read<GifImage>(*this, data, size);
    } else if (std::strcmp(subtype, "png") == 0) {
        measured = read<PngImage>(*this, data, size);
    } else if (std::strcmp(subtype, "jpg") == 0 || std::strcmp(subtype, "jpeg") == 0) {
        measured = read<JpgImage>(*this, data, size);
    }
    return !measured;
}

Image::Image(void const* data, std::size_t size) { measure(data, size); }

Image::Image(char const* path)
{
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    unsigned char buffer[512];
    // A shorter file gives a smaller size, and the readers see only the bytes really read.
    std::size_t size = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    measure(buffer, size);
}

Image::Image(Impl const& impl) { assign(impl); }

void Image::assign(Impl const& impl)
{
    _width = impl.width();
    _height = impl.height();
}

void Image::measure(void const* data, std::size_t size)
{
    if (read<GifImage>(*this, data, size)) return;
    if (read<PngImage>(*this, data, size)) return;
    if (read<JpgImage>(*this, data, size)) return;
    magick(data, size);
}

void Image::magick(void const* data, std::size_t size)
{
    try {
        assign(Magick(data, size));
    } catch (Magick::Refused const& refused) {
        // Its request's budget has ended where it stopped for the picture.
        try {
            // Copying the reason may itself throw; the inner catch drops that, so the constructor
            // still finishes, without a reason.
            _refused = refused.what();
        } catch (...) {
        }
    } catch (...) {
        // A missing or unusable MagickWand, or bytes it may not read: the size
        // stays as it was.
    }
}

} // namespace Quillmere::Image
