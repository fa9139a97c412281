#pragma once

#include "filter/bufferuntil.h"
#include "filter/filter.h"
#include "filter/mimeheaderencoding.h"
#include "filter/strip.h"

#include <string>

// The writer of header text that may need RFC 2047 encoded words.
//
// Text written into it is cut into words at blanks, tabs and line breaks,
// as in a WordWrap. A word of printable ASCII without the specials of the
// encoding context (and without "=?" anywhere in it, which a reader could
// take for the start of an encoded word) is written bare; runs of other
// words are joined by single blanks and written as Q-encoded UTF-8 words of
// at most 75 characters (EncodedMimeWord), in which "=" and "?" are always
// escaped; bytes among them that are not UTF-8 are written as U+FFFD
// (Utf8::repaired), since the words name UTF-8. Words are separated
// by one blank, or by a fold ("\r\n ") where the line of the fold width
// would overflow. A bare word that is first on its line is never folded,
// even when longer than the room left; the line is then simply longer.
//
// The stage is a chain of three members: its own next object is a
// BufferUntil (whole words), feeding a Strip (drops empty words), feeding
// an Encoder, whose next object is the output. Words waiting to be encoded
// are written when a bare word follows, when the stage is flushed and when
// it is destroyed; so it must be destroyed before its output. Write each
// header value through a fresh stage, started at the output's line position.
// Not copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class MimeHeaderEncode final : public Filter {
public:
    // The stage that places whole words, one per call.
    class Encoder final : public Filter {
    public:
        // `used` characters are already on the output line; lines are folded
        // at `width` characters. REQUIRES: out is not null and outlives
        // this stage.
        Encoder(size_t used, size_t width, MimeHeaderEncoding const& encoding, Result* out);

        using Filter::append;
        using Filter::process;

        // The same as process(), without a second dispatch.
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

        // Takes one word (REQUIRES: without blanks, tabs or line breaks):
        // writes it bare, or keeps it to be encoded with its neighbours.
        size_t process(char const* word, size_t size, bool stable) override;

        // Writes the words waiting to be encoded, then flushes the output.
        size_t flush() override;

        // True when every byte is printable ASCII and none is a special of
        // the encoding context.
        bool printable(char const* data, size_t size) const;

        // Writes a fold and starts a new line.
        size_t nextline();

        // Writes the words waiting to be encoded as encoded words.
        size_t flushBuffer();

    private:
        size_t _width;
        // Words waiting to be encoded, joined by single blanks.
        std::string _buffer;
        // Characters still free on the current line.
        size_t _room;
        // Nothing written on the current line yet.
        bool _atStart = true;
        MimeHeaderEncoding _encoding;
        char const* _specials;
    };

    // Writes into `out`, on whose line `used` characters stand already,
    // folding at `width` characters. A writer that knows no line position
    // passes 0 and 2147483647: nothing is folded and only the length of an
    // encoded word is limited. REQUIRES: out is not null and outlives the
    // stage.
    MimeHeaderEncode(Result* out, size_t used, size_t width, MimeHeaderEncoding const& encoding);

    using Filter::append;
    using Filter::process;

private:
    // Declared from the output up, so that they are destroyed from the
    // BufferUntil down and its last word still finds the others.
    Encoder _encoder;
    Strip _strip;
    BufferUntil _bufferUntil;
};

} // namespace Quillmere::Filter
