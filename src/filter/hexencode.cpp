/*
 * Looks each byte up in a table the constructor fills once, so that process() sends unescaped
 * stretches on whole.
 */
#include "filter/hexencode.h"

#include "filter/batch.h"

namespace Quillmere::Filter {

HexEncode::HexEncode(Result* next, char const* unsafe, char const* digits) : Filter(next), _digits(digits)
{
    for (size_t byte = 0; byte < 256; ++byte) _safe[byte] = byte >= 0x20 && byte <= 0x7E;
    if (unsafe != nullptr) {
        for (; *unsafe != '\0'; ++unsafe) _safe[static_cast<unsigned char>(*unsafe)] = false;
    }
}

size_t HexEncode::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    Internal::Batch out(_next);
    char const* end = data + size;
    char const* run = data;
    for (char const* p = data; p != end; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (_safe[byte]) continue;
        // The pending run goes out before the escape to keep the input order; it is empty between
        // adjacent escapes.
        out.run(run, static_cast<size_t>(p - run), stable);
        run = p + 1;
        // 0x2F has the halves 2 and 15, which gives "%2f" with the lower-case digits.
        char escape[3] = {'%', _digits[byte >> 4], _digits[byte & 15]};
        out.put(escape, 3);
    }
    out.run(run, static_cast<size_t>(end - run), stable);
    return out.done();
}

} // namespace Quillmere::Filter
