#include "mime/whitespace.h"

#include "mime/comment.h"

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Whitespace::Whitespace(char const* data, size_t size, bool comments)
{
    size_t p = 0;
    while (p < size) {
        if (isSpace(data[p])) {
            ++p;
        } else if (comments && data[p] == '(') {
            p += Comment(data + p, size - p).consumed();
        } else {
            break;
        }
    }
    _consumed = p;
}

} // namespace Quillmere::Mime
