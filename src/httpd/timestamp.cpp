/*
 * Formats a time as UTC text; when gmtime_r fails, the size is 0 and the text empty.
 */
#include "httpd/timestamp.h"

namespace Quillmere::Httpd {

Timestamp::Timestamp(time_t time)
{
    tm fields{};
    _size = gmtime_r(&time, &fields) != nullptr
                ? strftime(_text, sizeof(_text), "%a, %d %b %Y %H:%M:%S GMT", &fields)
                : 0;
    _text[_size] = '\0';
}

} // namespace Quillmere::Httpd
