/*
 * Splits form-encoded text at '&' and a piece at its first '=', then decodes both halves into a
 * map. Splitting comes before decoding, so "%26" or "%3D" becomes a character of a name or value
 * and separates nothing.
 */
#include "httpd/variables.h"

#include "toolbox/ascii.h"

#include <cstring>

namespace Quillmere::Httpd {

std::string Variables::decode(char const* data, size_t size)
{
    std::string result;
    result.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '+') {
            result += ' ';
        } else if (c != '%') {
            result += c;
        } else if (i + 2 >= size) {
            // Cut short at the end: dropped.
            break;
        } else {
            int high = Toolbox::Ascii::hexValue(data[i + 1]);
            int low = Toolbox::Ascii::hexValue(data[i + 2]);
            if (high < 0 || low < 0) {
                // Only the '%' is used up; the bytes behind it are read again as ordinary input,
                // so "%%41" gives "%A".
                result += c;
                continue;
            }
            result += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return result;
}

void Variables::parse(char const* data, size_t size)
{
    while (size > 0) {
        auto const* amp = static_cast<char const*>(std::memchr(data, '&', size));
        size_t length = amp == nullptr ? size : static_cast<size_t>(amp - data);
        add(data, length);
        if (amp == nullptr) return;
        data += length + 1;
        // For "a=1&" the size drops from 4 to 0 here, so a trailing '&' adds no empty piece.
        size -= length + 1;
    }
}

void Variables::add(char const* piece, size_t size)
{
    auto const* equal = static_cast<char const*>(std::memchr(piece, '=', size));
    if (equal == nullptr) return;
    size_t nameSize = static_cast<size_t>(equal - piece);
    add(piece, nameSize, equal + 1, size - nameSize - 1);
}

void Variables::add(char const* name, size_t nameSize, char const* value, size_t valueSize)
{
    // Names are compared decoded: after "a=1", a later "%61=2" changes nothing.
    _map.emplace(decode(name, nameSize), decode(value, valueSize));
}

char const* Variables::get(char const* name) const
{
    // The returned pointer belongs to the map entry and is valid only as long as that entry.
    auto found = _map.find(name);
    return found == _map.end() ? nullptr : found->second.c_str();
}

} // namespace Quillmere::Httpd
