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
        if (c == '\0' || std::strchr(stops, c) != nullptr) break;
        size_t taken = 1;
        char const* failure = nullptr;
        if (c == '(') {
            failure = Comment::read(data + p, size - p, taken);
        } else if (c == '"') {
            failure = QuotedString::read(data + p, size - p, taken);
        }
        if (failure != nullptr) {
            // What does not end runs to the end.
            p = size;
            break;
        }
        p += taken;
    }
    _consumed = p;
}

} // namespace Quillmere::Mime
