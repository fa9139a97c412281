#include "mime/delimdetector.h"

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

size_t DelimDetector::parse(char const* data, size_t size)
{
    size_t p = 0;
    bool expectItem = true;
    while (p < size) {
        char c = data[p];
        if (isSpace(c)) {
            if (c == _delimiter) expectItem = true;
            ++p;
        } else if (c == _delimiter) {
            expectItem = true;
            ++p;
        } else if (expectItem) {
            size_t taken = _item(data + p, size - p);
            if (taken == 0) break;
            // An item parser that claims more than it was given takes the
            // rest, and no more.
            p += taken < size - p ? taken : size - p;
            expectItem = false;
        } else {
            break;
        }
    }
    _consumed += p;
    return p;
}

} // namespace Quillmere::Mime
