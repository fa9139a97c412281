#include "mime/comment.h"

#include <stdexcept>

namespace Quillmere::Mime {

Comment::Comment(char const* data, size_t size)
{
    if (size == 0 || data[0] != '(') return;
    size_t depth = 1;
    for (size_t p = 1; p < size; ++p) {
        switch (data[p]) {
        case ')':
            if (--depth == 0) {
                _consumed = p + 1;
                return;
            }
            break;
        case '(':
            ++depth;
            break;
        case '\\':
            if (p + 1 == size) throw std::runtime_error("invalid comment (escaped character missing after backslash)");
            ++p;
            break;
        default:
            break;
        }
    }
    throw std::runtime_error("unfinished comment");
}

} // namespace Quillmere::Mime
