#pragma once

#include "filter/filter.h"
#include "filter/rfc2231.h"

#include <cstddef>

// The writer of one parameter value: it writes the piece head (the name,
// its section number when the value is split, the star of an extended
// value, "=", the opening quote of a quoted string and "utf-8''" before the
// first extended piece), then the value byte by byte, escaped as its form
// requires, and when a split value would pass the line limit it closes the
// piece, writes ";", a line break and a blank, and starts the next piece.
// The closing quote of a quoted value is written by finish() (at the latest
// when the splitter is destroyed, so it must be destroyed before its next
// object).
//
// Does not own its key or its next object, which must outlive it. Not
// copyable, not thread-safe.

namespace Quillmere::Mime {

class ParamKey;

class ParamSplitter final : public Filter::Filter {
public:
    // How the value is written.
    enum class Form { Token, Quoted, Extended };

    // What a byte of the value costs on the line in `form`: 2 for an escaped
    // backslash or double quote of a quoted string, 3 for a percent escape.
    static size_t cost(unsigned char byte, Form form);

    // Writes the value of `key` in `form` into `next`, keeping every piece
    // within `limit` bytes from its name on when `split`. REQUIRES: next is
    // not null; key and next outlive the splitter.
    ParamSplitter(Result* next, ParamKey const* key, Form form, size_t limit, bool split);

    // Finishes the value (see finish()).
    ~ParamSplitter() override;

    // Writes the line break of a split value and the first piece head.
    size_t begin(bool stable);

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Writes value bytes, starting new pieces where the limit requires.
    size_t process(char const* data, size_t size, bool stable) override;

    // Writes the closing quote of a quoted value, once.
    size_t finish();

private:
    // Writes a piece head and sets the position to its length.
    size_t head(bool stable);

    ParamKey const* _key;
    Form _form;
    size_t _limit;
    bool _split;
    // The number of the next piece.
    size_t _index = 0;
    // Bytes on the current piece's line, from the name on.
    size_t _position = 0;
    bool _finished = false;
    // The caller's flag for the name, repeated in every head.
    bool _stable = false;
    // The escaping of extended values, into next.
    ::Quillmere::Filter::Rfc2231 _escape;
};

} // namespace Quillmere::Mime
