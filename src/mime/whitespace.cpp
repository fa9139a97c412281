/*
 * Measures the run of white space, and optionally comments, at the start of a text; the
 * constructor turns the error text that read() returns into an exception.
 */
#include "mime/whitespace.h"

#include "mime/comment.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Whitespace::Whitespace(char const* data, size_t size, bool comments)
{
    if (char const* failure = read(data, size, comments, _consumed)) throw std::runtime_error(failure);
}

char const* Whitespace::read(char const* data, size_t size, bool comments, size_t& consumed) noexcept
{
    size_t p = 0;
    while (p < size) {
        if (isSpace(data[p])) {
            ++p;
        } else if (comments && data[p] == '(') {
            size_t comment = 0;
            if (char const* failure = Comment::read(data + p, size - p, comment)) return failure;
            p += comment;
        } else {
            break;
        }
    }
    // Reached only without a failure. With comments, " (a) b" gives 1 + 3 + 1 = 5.
    consumed = p;
    return nullptr;
}

} // namespace Quillmere::Mime
