/*
 * Cuts an RFC 2231 extended value at its first two apostrophes, copying the charset and pointing
 * at the escaped bytes.
 */
#include "mime/paramdecoder.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

ParamCharset::ParamCharset(char const* data, size_t size)
{
    auto const* first = size == 0 ? nullptr : static_cast<char const*>(std::memchr(data, '\'', size));
    if (first == nullptr) throw std::runtime_error("no charset found");
    char const* afterFirst = first + 1;
    size_t const left = size - static_cast<size_t>(afterFirst - data);
    auto const* second = static_cast<char const*>(std::memchr(afterFirst, '\'', left));
    if (second == nullptr) throw std::runtime_error("no language found");
    // For "utf-8'en'a%20b" the charset is "utf-8", the language is skipped, and _restSize is 14 -
    // 9 = 5.
    _charset.assign(data, static_cast<size_t>(first - data));
    _rest = second + 1;
    _restSize = size - static_cast<size_t>(_rest - data);
}

} // namespace Quillmere::Mime
