#include "image/library.h"

#include "toolbox/sanitizer.h"

#include <dlfcn.h>

namespace Quillmere::Image {

char const* versions[] = {
    "libMagickWand.so",
    "libMagickWand-6.Q16.so.7",
    "libMagickWand-6.Q16.so.7.0.0",
    "libMagickWand-6.Q16.so",
    "libMagickWand-6.Q16.so.6",
    "libMagickWand-6.Q16.so.6.0.0",
    "libMagickWand-6.Q16.so.3",
    "libMagickWand-6.Q16.so.3.0.0",
    "libMagickWand-6.Q16.so.2",
    "libMagickWand-6.Q16.so.2.0.0",
    "libMagickWand.so.5",
    "libMagickWand.so.5.0.0",
    "libMagickWand.so.4",
    "libMagickWand.so.4.0.1",
    "libMagickWand.so.4.0.0",
    nullptr,
};

namespace {

// ImageMagick 6's resource numbering (its ResourceType). Release 7 numbers
// them differently, and passing a number a release does not know crashes it,
// so limits are only set on the releases checked below.
enum Resource : int {
    diskResource = 2,
    mapResource = 4,
    memoryResource = 5,
    threadResource = 6,
    widthResource = 9,
    heightResource = 10,
};

// MagickGetVersion's number for 6.9.7, the oldest release whose width and
// height limits this relies on, and for 7.0.0, where the numbering changes.
constexpr std::size_t oldestVersion = 0x697;
constexpr std::size_t newerNumbering = 0x700;

struct Limit {
    Resource resource;
    unsigned long long value;
};

// Images for mails are small: a picture that needs more than this is not
// measured (it is given 0 by 0) rather than let a few bytes of a hostile file
// claim gigabytes. The memory limit bounds the pixel caches on the heap,
// which the daemon counts; map 0 keeps ImageMagick from mapping a cache
// apart (which nothing would count), and disk 0 from spilling it into files.
// One thread keeps every block of a read on the thread of the request it is
// counted to (ImageMagick is built with OpenMP, and spreads the colour
// lookups of a palette image's read over its threads). The number of frames
// is not among them: the coders read here never look at ImageMagick's limit
// of a list's length, so Magick asks each read for its first frames only.
constexpr Limit limits[] = {
    {memoryResource, Library::memoryCap},
    {mapResource, 0},
    {diskResource, 0},
    {threadResource, 1},
    {widthResource, Library::sideLimit},
    {heightResource, Library::sideLimit},
};

} // namespace

Library::Library(char const** names)
    : library(names),
      NewMagickWand(library, "NewMagickWand"),
      MagickReadImageBlob(library, "MagickReadImageBlob"),
      MagickReadImage(library, "MagickReadImage"),
      DestroyMagickWand(library, "DestroyMagickWand"),
      MagickGetImageWidth(library, "MagickGetImageWidth"),
      MagickGetImageHeight(library, "MagickGetImageHeight"),
      MagickSetFormat(library, "MagickSetFormat"),
      MagickSetFilename(library, "MagickSetFilename"),
      MagickSetResourceLimit(library, "MagickSetResourceLimit"),
      MagickGetVersion(library, "MagickGetVersion"),
      MagickPingImageBlob(library, "MagickPingImageBlob"),
      MagickGetNumberImages(library, "MagickGetNumberImages"),
      MagickSetIteratorIndex(library, "MagickSetIteratorIndex"),
      MagickGetExceptionType(library, "MagickGetExceptionType"),
      _bounded(bound())
{
#if GLIMMERANT_ASAN
    // The leak check runs after the exit-time destructors: once MagickWand is
    // unloaded, the table of wands it keeps for the life of the process looks
    // leaked. Sanitizer builds keep it loaded to the end.
    dlopen(library.handle()->name(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

Library& Library::instance()
{
    static Library instance;
    return instance;
}

bool Library::bound() const
{
    if (!MagickSetFormat || !MagickSetFilename || !MagickSetResourceLimit || !MagickGetVersion) return false;
    if (!MagickPingImageBlob || !MagickGetNumberImages || !MagickSetIteratorIndex) return false;
    if (!MagickGetExceptionType) return false;

    std::size_t version = 0;
    MagickGetVersion(&version);
    if (version < oldestVersion || version >= newerNumbering) return false;

    // The limits are process-wide. Nothing here runs ImageMagick's start-up
    // (MagickWandGenesis; a wand does not run it either), which would put its
    // own figures back: a thread a processor, the system policy's disk. They
    // can only be lowered below what the system's policy allows, never
    // raised.
    for (auto const& limit : limits) {
        if (MagickSetResourceLimit(limit.resource, limit.value) == 0) return false;
    }
    return true;
}

unsigned long long Library::limitMemory(unsigned long long bytes) const
{
    unsigned long long const limit = bytes < memoryCap ? bytes : memoryCap;
    MagickSetResourceLimit(memoryResource, limit);
    return limit;
}

bool Library::refusedResources(MagickWand* wand) const
{
    // ImageMagick 6's ExceptionType: a pixel cache it could not have is a
    // CacheError ("cache resources exhausted"), memory a coder could not
    // have a ResourceLimitError ("memory allocation failed"), warnings and
    // fatal errors alike.
    constexpr int resourceLimitWarning = 300, cacheWarning = 345, resourceLimitError = 400, cacheError = 445,
                  resourceLimitFatal = 700, cacheFatal = 745;
    int const type = MagickGetExceptionType(wand);
    return type == resourceLimitWarning || type == cacheWarning || type == resourceLimitError ||
           type == cacheError || type == resourceLimitFatal || type == cacheFatal;
}

} // namespace Quillmere::Image
