#pragma once

#include "filter/filter.h"

// A stage that writes line ends in one form. CR LF pairs, lone LF and lone
// CR are the three forms it reads; which of them it rewrites depends on the
// mode:
// - mode 0 keeps CR LF and rewrites lone LF and lone CR (used with "\r\n":
//   text whose line ends are already right passes in large runs);
// - mode 1 keeps lone LF and rewrites CR LF and lone CR (used with "\n"
//   in front of the quoted-printable encoder);
// - any other mode rewrites all three.
// A CR that ends one call is taken as a lone CR at once; when the next call
// begins with LF, that LF is dropped, so a pair cut by a call boundary still
// gives one line end (unless the stage is flushed in between).
//
// The newline text is not copied and is passed on as stable: in practice it
// is a string literal. Not thread-safe.

namespace Quillmere::Filter {

class NewlineConverter final : public Filter {
public:
    // Writes `size` bytes at `newline` for every line end it rewrites.
    // REQUIRES: next is not null and outlives this stage; newline stays
    // valid and unchanged as long as the sink at the end of the chain.
    NewlineConverter(Result* next, char const* newline, size_t size, int mode)
        : Filter(next), _newline(newline), _newlineSize(size), _mode(mode)
    {
    }

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // Forgets a CR that ended the last call, then flushes the next object.
    size_t flush() override;

private:
    char const* _newline;
    size_t _newlineSize;
    int _mode;
    // The last call ended with a CR.
    bool _lastCR = false;
};

} // namespace Quillmere::Filter
