#pragma once

#include "filter/filter.h"

// A stage that writes text as quoted-printable (RFC 2045). Every line end
// of the input (CR LF, lone LF, lone CR) becomes CR LF. Tabs and printable
// ASCII except "=" pass unchanged; every other byte becomes "=" and two
// upper-case hex digits. Lines are cut with a soft break ("=\r\n") so that
// no encoded line is longer than the width (76 in mail) including its "=".
// A blank or tab that ends a line is kept visible by a soft break after it;
// one that ends the whole text is written as its escape ("=20" or "=09"),
// so that no transport can strip it.
//
// The stage's next object is a Worker, whose next object is the output; the
// Worker reads the line ends itself, so that the text is read once. A CR
// that ends one call is a line end at once; when the next call begins with
// LF, that LF is dropped, so a pair cut by a call boundary still gives one
// line end (unless the stage is flushed in between). A blank or tab at the
// end of a call is held back until the next byte shows whether it ends the
// text; flushing or destroying the stage writes it, so the stage must be
// destroyed before its output.
// Not copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class QuotedPrintableEncode final : public Filter {
public:
    // The stage that encodes the text; its line ends are CR LF, lone LF and
    // lone CR.
    class Worker final : public Filter {
    public:
        // REQUIRES: next is not null and outlives this stage; width >= 5.
        Worker(Result* next, int width) : Filter(next), _width(width) {}

        // Writes a held blank or tab as its escape.
        ~Worker() override;

        using Filter::append;
        using Filter::process;

        // The same as process(), without a second dispatch.
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

        size_t process(char const* data, size_t size, bool stable) override;

        // Ends the text written so far: a held blank or tab is written as
        // its escape (on the next line, behind a soft break, where it would
        // leave no room for the "=" of one after it: text may follow) and a
        // CR that ended the last call is forgotten; then the next object is
        // flushed. Text written after a flush keeps to the width too.
        size_t flush() override;

    private:
        // Writes a held blank or tab as its escape.
        size_t escapeHeld();
        // Begins a call's bytes at `at`, where `next` is its first: a byte
        // held from the last call comes before everything of this one, and
        // after a flush that left the line full up to its soft break,
        // whatever comes but a line end begins the next line. Returns the
        // end of what it placed.
        char* resume(char* at, char next);

        // The longest encoded line, including the "=" of a soft break.
        int _width;
        // Characters written on the current line, the held byte included.
        int _column = 0;
        // The last character placed was a blank or a tab.
        bool _lastBlank = false;
        // A blank or tab placed at the end of a call but not yet written;
        // 0 when there is none.
        char _held = 0;
        // The last call ended with a CR: an LF that begins the next one
        // belongs to its line end.
        bool _lastCR = false;
    };

    // REQUIRES: out is not null and outlives this stage; width >= 5.
    explicit QuotedPrintableEncode(Result* out, int width = 76);

    using Filter::append;
    using Filter::process;

private:
    Worker _worker;
};

} // namespace Quillmere::Filter
