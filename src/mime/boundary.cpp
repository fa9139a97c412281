/*
 * Keeps one delimiter line as a view with a closing flag and writes it again in either form.
 * encode() relies on operator== having accepted the line first, because it subtracts the line end
 * and the closing "--" without checking the size.
 */
#include "mime/boundary.h"

#include "mime/part.h"
#include "mime/separator.h"

#include "filter/result.h"

#include <cstring>

namespace Quillmere::Mime {

Boundary::Boundary(Part const& part)
    : _data(part.data() + part.delimiter()), _size(part.end() - part.delimiter()), _last(part.last())
{
}

size_t Boundary::core() const
{
    // With the pattern "--b", the closing line "--b-- " and its CR LF is 8 bytes and gives 5: the
    // pattern and the "--".
    size_t end = _size;
    if (end >= 2 && _data[end - 2] == '\r' && _data[end - 1] == '\n') end -= 2;
    while (end > 0 && (_data[end - 1] == ' ' || _data[end - 1] == '\t')) --end;
    return end;
}

bool Boundary::operator==(Separator const& separator) const
{
    if (_size <= 2 || _data[_size - 2] != '\r' || _data[_size - 1] != '\n') return false;
    std::string const& pattern = separator.pattern();
    size_t const size = core();
    size_t const expected = pattern.size() + (_last ? 2 : 0);
    // The sizes are compared first, so memcmp stays inside the line.
    if (size != expected || std::memcmp(_data, pattern.data(), pattern.size()) != 0) return false;
    return !_last || std::memcmp(_data + pattern.size(), "--", 2) == 0;
}

size_t Boundary::encode(Filter::Result* result, bool last, bool stable, bool end) const
{
    // A line that belongs to a separator ends with CR LF (operator==).
    bool const bare = last && !end;
    if (last == _last) return result->append(_data, bare ? _size - 2 : _size, stable);
    size_t const size = core();
    if (last) return result->append(_data, size, stable) + result->append("--\r\n", bare ? 2 : 4, true);
    // Closing to open: the 2 bytes taken off are the "--".
    return result->append(_data, size - 2, stable) + result->append("\r\n", 2, true);
}

} // namespace Quillmere::Mime
