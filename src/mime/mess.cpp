/*
 * Measures unparseable header text by stepping over one item at a time until a stop byte, a NUL or
 * the end.
 */
#include "mime/mess.h"

#include "mime/comment.h"
#include "mime/quotedstring.h"

#include <cstring>

namespace Quillmere::Mime {

Mess::Mess(char const* data, size_t size, char const* stops)
{
    size_t p = 0;
    while (p < size) {
        char c = data[p];
        // With ";" as stops, the text (a;b)c;d gives 6: the comment takes 5 bytes, c takes one,
        // and the next semicolon ends the loop.
        if (c == '\0' || std::strchr(stops, c) != nullptr) break;
        size_t const taken = item(data + p, size - p);
        if (taken == 0) {
            // What does not end runs to the end.
            p = size;
            break;
        }
        p += taken;
    }
    _consumed = p;
}

size_t Mess::item(char const* data, size_t size)
{
    size_t taken = 1;
    char const* failure = nullptr;
    if (data[0] == '(') {
        failure = Comment::read(data, size, taken);
    } else if (data[0] == '"') {
        failure = QuotedString::read(data, size, taken);
    }
    return failure != nullptr ? 0 : taken;
}

} // namespace Quillmere::Mime
