#pragma once

#include "dynamic/function.h"

#include <sys/types.h>

#include <cstddef>

// MagickWand (ImageMagick's wand library), opened at run time and never
// linked, for the images the header readers cannot measure.
//
// The six functions measuring needs are required: when one cannot be bound the
// constructor throws the loader's "Method ... not found ..." error, and
// instance() tries the whole construction again on its next call. Seven more
// are optional; without them (or on a release whose resource numbering is not
// known here) bounded() is false and no bytes are ever handed to MagickWand.
//
// On construction the process-wide resource limits of ImageMagick are lowered
// so that a small hostile file cannot make it allocate much memory or spill
// its pixel cache to disk: pixel caches on the heap 256 MiB at the most
// (memoryCap; limitMemory() lowers it for one read), none mapped apart and
// none on disk, at most 16000 pixels wide and high. And one thread: memory is
// counted to the request current on the thread that makes it, so what
// ImageMagick's own worker threads made would count to no request.
//
// Thread safety: read-only after construction; instance() builds the one
// object of the process under the run-time's guard for local statics.
// Not copyable.

namespace Quillmere::Image {

// ImageMagick's wand; only ever handled through a pointer.
struct MagickWand;

// The candidate file names of MagickWand, tried in order, ended by a null entry.
extern char const* versions[];

class Library {
public:
    // Opens the first loadable file of `names`, binds the functions and sets
    // the resource limits. Throws std::runtime_error when a required function
    // is missing (every one of them when no file opened).
    // REQUIRES: `names` stays valid for the life of the process.
    explicit Library(char const** names = versions);

    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    virtual ~Library() = default;

    // The process's one Library, made on first successful call. Throws what
    // the constructor throws; a later call tries again.
    static Library& instance();

    // True when the coder can be set explicitly, the resource limits are in
    // force, the frames read can be bounded, every frame can be measured
    // before a read and a read refused for its resources can be told: only
    // then may MagickWand read anything.
    bool bounded() const { return _bounded; }

    // The most the pixel caches of the images a read makes may hold
    // together: ImageMagick refuses a read that would take more.
    static constexpr unsigned long long memoryCap = 256ull << 20;
    // The most pixels an image may be wide or high: ImageMagick reads no
    // wider or higher one.
    static constexpr unsigned long long sideLimit = 16000;

    // Lowers what pixel caches may hold (the limit is process-wide: the
    // caller reads one picture at a time) to `bytes`, memoryCap at the
    // most; the limit that is in force then. REQUIRES: bounded().
    unsigned long long limitMemory(unsigned long long bytes) const;

    // Whether the exception a read left on `wand` says that ImageMagick
    // refused it its resources (a pixel cache beyond the limit, memory it
    // could not have). REQUIRES: bounded().
    bool refusedResources(MagickWand* wand) const;

    Dynamic::Library const library;
    Dynamic::Function<MagickWand*()> const NewMagickWand;
    Dynamic::Function<int(MagickWand*, void const*, std::size_t)> const MagickReadImageBlob;
    Dynamic::Function<int(MagickWand*, char const*)> const MagickReadImage;
    Dynamic::Function<MagickWand*(MagickWand*)> const DestroyMagickWand;
    Dynamic::Function<std::size_t(MagickWand*)> const MagickGetImageWidth;
    Dynamic::Function<std::size_t(MagickWand*)> const MagickGetImageHeight;

    // For the safe form of reading: fixing the coder, bounding the resources
    // and the frames (a range of them asked for in the wand's file name), and
    // telling which resource numbering the library uses.
    Dynamic::OptionalFunction<int(MagickWand*, char const*)> const MagickSetFormat;
    Dynamic::OptionalFunction<int(MagickWand*, char const*)> const MagickSetFilename;
    Dynamic::OptionalFunction<int(int, unsigned long long)> const MagickSetResourceLimit;
    Dynamic::OptionalFunction<char const*(std::size_t*)> const MagickGetVersion;
    // For the size of every frame of an image before its pixels are read.
    Dynamic::OptionalFunction<int(MagickWand*, void const*, std::size_t)> const MagickPingImageBlob;
    Dynamic::OptionalFunction<std::size_t(MagickWand*)> const MagickGetNumberImages;
    Dynamic::OptionalFunction<int(MagickWand*, ssize_t)> const MagickSetIteratorIndex;
    // For telling why a read failed (ImageMagick's ExceptionType).
    Dynamic::OptionalFunction<int(MagickWand*)> const MagickGetExceptionType;

private:
    // Sets the resource limits; false when they cannot all be set.
    bool bound() const;

    bool const _bounded;
};

} // namespace Quillmere::Image
