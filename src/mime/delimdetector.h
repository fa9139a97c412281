#pragma once

#include <cstddef>
#include <functional>
#include <utility>

// A runner through a list of header items separated by a delimiter byte
// (for example the commas of an address list). The parser of one item is a
// function that gets the rest of the range and answers how many bytes the
// item took (0 when there is no item). White space may stand anywhere
// between items; empty items (two delimiters in a row, a leading or
// trailing delimiter) are skipped silently. The run ends at the end of the
// range, at an item that takes nothing, or at a byte that is neither white
// space nor a delimiter where a delimiter is expected.
//
// Intentionally copyable (the item function is copied with it).

namespace Quillmere::Mime {

class DelimDetector {
public:
    // The parser of one item: takes a range, answers the bytes it took.
    using Item = std::function<size_t(char const*, size_t)>;

    DelimDetector(char delimiter, Item item) : _item(std::move(item)), _delimiter(delimiter) {}

    DelimDetector(DelimDetector const&) = default;
    DelimDetector& operator=(DelimDetector const&) = default;
    virtual ~DelimDetector() = default;

    // Runs through the list at the start of `size` bytes at `data`; returns
    // the bytes taken by this call and adds them to consumed(). Exceptions of
    // the item parser pass through.
    size_t parse(char const* data, size_t size);

    // The bytes taken by all calls of parse().
    size_t consumed() const { return _consumed; }

private:
    Item _item;
    char _delimiter;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
