#pragma once

#include "filter/filter.h"

#include <string>

// A stage that reads quoted-printable text (RFC 2045): "=" and two hex
// digits (either case) become the byte they stand for; "=" at the end of a
// line, possibly followed by blanks or tabs that a transport added, is a
// soft break and joins the lines; every other byte, line ends included,
// passes unchanged. An escape or soft break cut by a call boundary is
// completed in the next call.
//
// A malformed escape passes through as written: "=" followed by anything
// but two hex digits or a line end keeps the "=" and what followed it, and
// the offending byte is read afresh (so "==41" gives "=A"). At the end of
// the text (flush or destruction) a lone "=" or "=" and white space is a
// soft break and vanishes, while "=" and one digit is written as it stands.
//
// Destroying the stage writes such an open escape to the next object, so it
// must be destroyed before that object. Not thread-safe.

namespace Quillmere::Filter {

class QuotedPrintableDecode final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit QuotedPrintableDecode(Result* next) : Filter(next) {}

    // Writes an open escape as the class comment says.
    ~QuotedPrintableDecode() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // Ends an open escape as the class comment says, then flushes the next
    // object.
    size_t flush() override;

private:
    size_t finish();

    // 0 in plain text, 1 after "=", 2 after "=" and the first digit, 3 after
    // "=" and white space.
    int _state = 0;
    // The first digit after "=" (state 2).
    char _first = 0;
    // The white space after "=" (state 3), written if no line end follows.
    std::string _white;
};

} // namespace Quillmere::Filter
