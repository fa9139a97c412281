#pragma once

#include <cstddef>

namespace Quillmere::Filter {
class WordWrap;
} // namespace Quillmere::Filter

// The writer of header text that is folded as plain text: every run of
// white space may become one blank or a fold, except inside quoted strings,
// where blanks are content ("a  b" in a file name or a local part): there a
// run of more than one blank or tab goes into the wrap as a literal (line
// breaks of folds dropped, as unfolding drops them), so it is neither folded
// nor collapsed. A single blank inside quotes stays a place to fold, since
// unfolding gives it back.
//
// An internal part of Header and Line. Stateless; any thread may use it.

namespace Quillmere::Mime {

class FoldedText {
public:
    // Writes `size` bytes at `data` into `wrap`; returns the count.
    static size_t write(Filter::WordWrap* wrap, char const* data, size_t size, bool stable);
};

} // namespace Quillmere::Mime
