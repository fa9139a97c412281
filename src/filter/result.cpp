/*
 * Reduces the convenience overloads to the virtual three-argument append, with stable false
 * because their bytes may be gone after the call.
 */
#include "filter/result.h"

#include "filter/internal.h"

#include <istream>

namespace Quillmere::Filter {

size_t Result::append(std::string const& text)
{
    return append(text.data(), text.size(), false);
}

size_t Result::append(std::istream& in)
{
    return Internal::readStream(in, [this](char const* data, size_t size) { return append(data, size, false); });
}

size_t Result::append(char c)
{
    return append(&c, 1, false);
}

size_t Result::flush()
{
    return 0;
}

} // namespace Quillmere::Filter
