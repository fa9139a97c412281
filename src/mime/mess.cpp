#include "mime/mess.h"

#include "mime/comment.h"
#include "mime/quotedstring.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

Mess::Mess(char const* data, size_t size, char const* stops)
{
    size_t p = 0;
    try {
        while (p < size) {
            char c = data[p];
            if (c == '\0' || std::strchr(stops, c) != nullptr) break;
            if (c == '(') {
                p += Comment(data + p, size - p).consumed();
            } else if (c == '"') {
                p += QuotedString(data + p, size - p).consumed();
            } else {
                ++p;
            }
        }
    } catch (std::runtime_error const&) {
        p = size;
    }
    _consumed = p;
}

} // namespace Quillmere::Mime
