#pragma once

#include "filter/filter.h"
#include "filter/merge.h"
#include "filter/newlineconverter.h"
#include "filter/rtrim.h"

#include <string>

// The filter stage that turns body text into its canonical form for DKIM
// and ARC (RFC 6376 section 3.4):
// - simple: every line end (CR, LF or CR LF) becomes CR LF, the line ends
//   at the very end of the body are removed and one CR LF is added, so an
//   empty body becomes CR LF;
// - relaxed: the same, and before that every run of blanks and tabs becomes
//   one blank and a run that ends a line (or the body) is removed; a body
//   that is empty after that stays empty.
// Only blanks and tabs are white space here: other control bytes are body
// text like any letter. Runs of white space and of line ends may be cut by
// call boundaries anywhere; the result is the same as for one call.
//
// The stage is a chain of members, each feeding the one declared before
// it: the final break, the newline converter (mode 0: CR LF pairs pass
// unchanged), the trimmer of line ends at the end, and for relaxed the
// trimmer of blanks before line ends and the merger of blank runs. Text is
// passed on with the caller's `stable` flag wherever it is not changed.
//
// The canonical form is complete when the stage is destroyed (the final
// CR LF is written then). Does not own its target, which must outlive it.
// Not copyable or movable, not thread-safe.

namespace Quillmere::Mime {

class CanonicalizeBody : public Quillmere::Filter::Filter {
public:
    // Writes the canonical form of what it receives into `target`, simple or
    // relaxed. REQUIRES: target is not null and outlives the stage.
    CanonicalizeBody(Quillmere::Filter::Result* target, bool simple);

    ~CanonicalizeBody() override = default;

private:
    // Passes everything on; when destroyed writes CR LF, for relaxed bodies
    // only when some text went through.
    class FinalBreak final : public Quillmere::Filter::Filter {
    public:
        FinalBreak(Quillmere::Filter::Result* next, bool always) : Filter(next), _always(always) {}
        ~FinalBreak() override;

        using Filter::append;
        using Filter::process;
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }
        size_t process(char const* data, size_t size, bool stable) override;

    private:
        bool _always;
        bool _written = false;
    };

    // Drops every run of blanks and tabs that a line end (CR or LF) or the
    // end of the body follows; a run at the end of a call is held back
    // until the next byte decides.
    class TrailingBlanks final : public Quillmere::Filter::Filter {
    public:
        explicit TrailingBlanks(Quillmere::Filter::Result* next) : Filter(next) {}

        using Filter::append;
        using Filter::process;
        size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }
        size_t process(char const* data, size_t size, bool stable) override;

    private:
        std::string _held;
    };

    FinalBreak _final;
    Quillmere::Filter::NewlineConverter _newlines;
    Quillmere::Filter::Rtrim _rtrim;
    TrailingBlanks _trailing;
    Quillmere::Filter::Merge _merge;
};

} // namespace Quillmere::Mime
