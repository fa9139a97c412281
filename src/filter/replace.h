#pragma once

#include "filter/filter.h"

#include <string>
#include <vector>

// A stage that replaces every occurrence of a search text by a replacement
// text. Occurrences are found left to right without overlapping, also when
// one is cut by call boundaries: the bytes of a partial match at the end of
// a call are held back until the next call decides; bytes that turn out not
// to belong to a match are written unchanged. When the stage is destroyed a
// partial match still open is written as it stood. Not thread-safe.

namespace Quillmere::Filter {

class Replace final : public Filter {
public:
    // Both texts are NUL-terminated and copied. An empty search text matches
    // nothing. REQUIRES: next is not null and outlives this stage.
    Replace(Result* next, char const* search, char const* replacement);

    // Writes the bytes of a partial match still held back.
    ~Replace() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    std::string _search;
    std::string _replacement;
    // How many leading bytes of the search text the last bytes received
    // match; those bytes have not been written yet.
    size_t _matched = 0;
    // For every length m of a partial match, the length of the longest
    // partial match that is left when the byte after it does not fit.
    std::vector<size_t> _fallback;
};

} // namespace Quillmere::Filter
