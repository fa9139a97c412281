#pragma once

#include "filter/filter.h"

#include <cstddef>

// A stage that writes its input as base64 (RFC 4648, standard alphabet, "="
// padding) on one line. Lines are cut by a Split stage behind it where the
// output needs them.
//
// The stage encodes by itself, a group of three bytes at a time into a
// block of its own that goes out whole: the pictures and files of a
// message are most of its bytes, and a round through a library's filter
// objects for every few kilobytes cost several times the encoding.
//
// Up to two bytes of an unfinished group are held between calls, so the
// output does not depend on how the input is cut. Flushing writes the last
// group with its padding (input that follows starts a new base64 text);
// destroying the stage flushes it, so it must be destroyed before its next
// object.
//
// Owns nothing but the held bytes. Not copyable or movable, not
// thread-safe.

namespace Quillmere::Filter {

class Base64Encode final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit Base64Encode(Result* next) : Filter(next) {}

    // Flushes.
    ~Base64Encode() override;

    // The number of characters the stage writes for `size` bytes of input:
    // padding included, on one line.
    static constexpr size_t encodedSize(size_t size) { return (size + 2) / 3 * 4; }

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Encodes the complete groups and passes their text on (stable false);
    // the bytes of an unfinished group are held.
    size_t process(char const* data, size_t size, bool stable) override;

    // Writes the last group with its padding, then flushes the next object.
    size_t flush() override;

private:
    // The bytes of the unfinished group, and how many there are (0 to 2).
    unsigned char _held[2] = {0, 0};
    size_t _count = 0;
};

} // namespace Quillmere::Filter
