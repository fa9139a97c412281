#include "filter/replace.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Filter {

Replace::Replace(Result* next, char const* search, char const* replacement)
    : Filter(next), _search(search != nullptr ? search : ""), _replacement(replacement != nullptr ? replacement : ""),
      _fallback(_search.size() + 1, 0)
{
    // _fallback[m] is the longest proper prefix of the first m bytes that is
    // also their suffix, so that a failed partial match keeps every match
    // that may begin inside it.
    for (size_t m = 2; m <= _search.size(); ++m) {
        size_t k = _fallback[m - 1];
        while (k > 0 && _search[k] != _search[m - 1]) k = _fallback[k];
        if (_search[k] == _search[m - 1]) ++k;
        _fallback[m] = k;
    }
}

Replace::~Replace()
{
    if (_matched != 0) _next->append(_search.data(), _matched, false);
}

size_t Replace::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    size_t const length = _search.size();
    if (length == 0) return _next->append(data, size, stable);

    size_t total = 0;
    // The bytes not written yet are, in order: the bytes of the partial match
    // carried over from earlier calls (still those of the search text at
    // heldFrom, heldSize of them) and the bytes of this call from `run` on.
    size_t heldFrom = 0;
    size_t heldSize = _matched;
    size_t run = 0;
    size_t matched = _matched;

    // Writes the unwritten bytes up to position `end` of the data except the
    // last `keep` of them.
    auto write = [&](size_t end, size_t keep) {
        size_t count = heldSize + (end - run) - keep;
        size_t fromHeld = std::min(heldSize, count);
        if (fromHeld != 0) {
            total += _next->append(_search.data() + heldFrom, fromHeld, false);
            heldFrom += fromHeld;
            heldSize -= fromHeld;
            count -= fromHeld;
        }
        if (count != 0) {
            total += _next->append(data + run, count, stable);
            run += count;
        }
    };

    size_t i = 0;
    while (i < size) {
        if (matched == 0) {
            auto found = static_cast<char const*>(std::memchr(data + i, _search[0], size - i));
            if (found == nullptr) break;
            i = static_cast<size_t>(found - data);
        }
        char c = data[i++];
        while (matched > 0 && _search[matched] != c) matched = _fallback[matched];
        if (_search[matched] == c) ++matched;
        if (matched == length) {
            write(i, length);
            total += _next->append(_replacement.data(), _replacement.size(), false);
            heldSize = 0;
            run = i;
            matched = 0;
        }
    }
    // What stays unwritten is the open partial match: the first `matched`
    // bytes of the search text.
    write(size, matched);
    _matched = matched;
    return total;
}

} // namespace Quillmere::Filter
