/*
 * The text, string and stream overloads here all funnel into the three-argument process(), so a
 * stage that overrides just that one handles every form of input.
 */
#include "filter/filter.h"

#include "filter/internal.h"

#include <cstring>
#include <istream>

namespace Quillmere::Filter {

size_t Filter::process(char const* data, size_t size, bool stable)
{
    return _next->append(data, size, stable);
}

size_t Filter::process(char const* text, bool stable)
{
    return process(text, std::strlen(text), stable);
}

// Embedded NUL bytes are kept, unlike in the overload above.
size_t Filter::process(std::string const& text)
{
    return process(text.data(), text.size(), false);
}

size_t Filter::process(std::istream& in)
{
    return Internal::readStream(in, [this](char const* data, size_t size) { return process(data, size, false); });
}

} // namespace Quillmere::Filter
