#pragma once

// `piece` `count` times over, one text: the long and deep inputs of the
// robustness and bound tests.

#include <cstddef>
#include <string>
#include <string_view>

namespace TestSupport {

inline std::string repeated(std::string_view piece, size_t count)
{
    std::string result;
    result.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) result += piece;
    return result;
}

} // namespace TestSupport
