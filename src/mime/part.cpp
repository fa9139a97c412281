/*
 * Finds the next delimiter line by searching for the pattern and then checking what stands before
 * and after each hit; a hit that fails a check is passed over and the search goes on.
 */
#include "mime/part.h"

#include "mime/parseerror.h"
#include "mime/separator.h"

#include <cstring>
#include <string>

namespace Quillmere::Mime {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

Part::Part(char const* data, size_t size) : _data(data), _delimiter(size), _end(size) {}

Part::Part(Separator const& separator, char const* data, size_t size) : _data(data), _delimiter(0), _end(0)
{
    std::string const& pattern = separator.pattern();
    size_t const p = pattern.size();
    size_t from = 0;
    while (from < size && size - from >= p) {
        void const* found = memmem(data + from, size - from, pattern.data(), p);
        if (found == nullptr) break;
        size_t const k = static_cast<size_t>(static_cast<char const*>(found) - data);
        // Set before the checks, so that each `continue` resumes one byte past this hit.
        from = k + 1;
        // Only a line may start with a delimiter: the pattern inside a line
        // is text of the part.
        if (k > 0 && data[k - 1] != '\n') continue;
        // With pattern "--b" and text "x\r\n--b-- \r\ny", k is 3, the hyphens and the blank move i
        // to 9, and _end becomes 11, where "y" starts. The CR LF before the delimiter lies ahead
        // of _delimiter.
        size_t i = k + p;
        bool last = false;
        if (i + 1 < size && data[i] == '-' && data[i + 1] == '-') {
            last = true;
            i += 2;
        }
        while (i < size && isBlank(data[i])) ++i;
        if (i < size && data[i] != '\r' && data[i] != '\n') continue;
        _delimiter = k;
        _last = last;
        if (i == size) {
            _end = size;
        } else if (data[i] == '\n') {
            _end = i + 1;
        } else {
            void const* lf = std::memchr(data + i, '\n', size - i);
            _end = lf == nullptr ? size : static_cast<size_t>(static_cast<char const*>(lf) - data) + 1;
        }
        return;
    }
    throw ParseError("Didn't find a next boundary", size);
}

} // namespace Quillmere::Mime
