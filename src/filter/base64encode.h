#pragma once

#include "filter/filter.h"

#include <cstddef>

// A stage that writes its input as base64 (RFC 4648, standard alphabet, "="
// padding), on one line or in lines of a given width: CR LF between two
// lines, none after the last (as a Split stage of that width behind a
// one-line encoder would cut it).
//
// The stage encodes by itself, a group of three bytes at a time (two table
// lookups of twelve bits each) into a block of its own that goes out whole,
// line ends included: the pictures and files of a message are most of its
// bytes, and a round through a library's filter objects for every few
// kilobytes, or for every line, cost several times the encoding.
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
    // Lines of `width` characters (0: one line). REQUIRES: next is not null
    // and outlives this stage; width is a multiple of 4.
    explicit Base64Encode(Result* next, size_t width = 0) : Filter(next), _width(width) {}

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
    // The width of a line (0: one line), and the characters on the current
    // one: a line end goes before the next group once it is full.
    size_t _width;
    size_t _column = 0;
    // The bytes of the unfinished group, and how many there are (0 to 2).
    unsigned char _held[2] = {0, 0};
    size_t _count = 0;
};

} // namespace Quillmere::Filter
