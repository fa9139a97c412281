/*
 * Finds the end of a nested comment in one pass, with a depth counter instead of recursion, so
 * deep nesting uses no extra stack.
 */
#include "mime/comment.h"

#include <stdexcept>

namespace Quillmere::Mime {

Comment::Comment(char const* data, size_t size)
{
    if (char const* failure = read(data, size, _consumed)) throw std::runtime_error(failure);
}

char const* Comment::read(char const* data, size_t size, size_t& consumed) noexcept
{
    if (size == 0 || data[0] != '(') {
        consumed = 0;
        return nullptr;
    }
    // For "(a(b)c)" the depth goes 1, 2, 1, 0 and 7 bytes are consumed.
    size_t depth = 1;
    for (size_t p = 1; p < size; ++p) {
        switch (data[p]) {
        case ')':
            if (--depth == 0) {
                consumed = p + 1;
                return nullptr;
            }
            break;
        case '(':
            ++depth;
            break;
        case '\\':
            if (p + 1 == size) return "invalid comment (escaped character missing after backslash)";
            // Skips the escaped byte, so an escaped parenthesis leaves the depth alone.
            ++p;
            break;
        default:
            break;
        }
    }
    return "unfinished comment";
}

} // namespace Quillmere::Mime
