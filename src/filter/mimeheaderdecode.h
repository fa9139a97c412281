#pragma once

#include "filter/bufferuntil.h"
#include "filter/filter.h"
#include "filter/strip.h"

#include <string>

// The reader of header text that may hold RFC 2047 encoded words: encoded
// words are decoded and converted into a target character set (MimeWord),
// plain words pass unchanged. Words are separated by one blank, except that
// the white space between two adjacent encoded words vanishes, as RFC 2047
// requires; leading and trailing white space and folds vanish too.
//
// The stage is a chain of three members: its own next object is a
// BufferUntil (whole words), feeding a Strip (drops empty words), feeding a
// Decoder, whose next object is the output. The last word is written when
// the stage is flushed or destroyed, so it must be destroyed before its
// output. Not copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class MimeHeaderDecode final : public Filter {
public:
    // The stage that writes whole words, one per call.
    class Decoder final : public Filter {
    public:
        // Converts encoded words into `charset`. REQUIRES: out is not null
        // and outlives this stage; charset is not null.
        Decoder(Result* out, char const* charset) : Filter(out), _charset(charset) {}

        using Filter::append;
        using Filter::process;

        // The same as process(), without a second dispatch.
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

        // Writes one word (REQUIRES: without blanks, tabs or line breaks),
        // after a blank unless it is the first or it and the word before it
        // are both encoded words.
        size_t process(char const* word, size_t size, bool stable) override;

    private:
        std::string _charset;
        // Words written so far.
        size_t _words = 0;
        // The word before was an encoded word.
        bool _lastEncoded = false;
    };

    // Decodes into `charset` ("utf-8" wherever it is made). REQUIRES: out is
    // not null and outlives the stage; charset is not null.
    MimeHeaderDecode(Result* out, char const* charset);

    using Filter::append;
    using Filter::process;

private:
    // Declared from the output up, so that they are destroyed from the
    // BufferUntil down and its last word still finds the others.
    Decoder _decoder;
    Strip _strip;
    BufferUntil _bufferUntil;
};

} // namespace Quillmere::Filter
