#include "karvolin/doublevalue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Karvolin {

std::string DoubleValue::format(double value)
{
    // "%.5f" in the C locale; the largest double needs 316 bytes.
    char buffer[512];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
    if (error != std::errc()) return {};
    size_t size = static_cast<size_t>(end - buffer);
    while (size > 0 && buffer[size - 1] == '0') --size;
    if (size > 0 && buffer[size - 1] == '.') --size;
    return std::string(buffer, size);
}

std::string DoubleValue::toString() const { return format(_value); }

long DoubleValue::toNumeric() const
{
    // Converting a double outside the range of long is undefined behaviour, so
    // such values are clamped first.
    if (std::isnan(_value)) return 0;
    if (_value >= 9223372036854775808.0) return std::numeric_limits<long>::max();
    if (_value < -9223372036854775808.0) return std::numeric_limits<long>::min();
    return static_cast<long>(_value);
}

} // namespace Karvolin
