#include "karvolin/stringvalue.h"

#include <cerrno>
#include <cstdlib>

namespace Karvolin {

long StringValue::toNumeric() const
{
    // As std::stoll reads it (stopping at the first byte that is no digit, and
    // at a NUL byte), with every failure turned into 0.
    char const* start = _value.c_str();
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return 0;
    return static_cast<long>(number);
}

bool StringValue::toBoolean() const
{
    return !_value.empty() && !(_value.size() == 1 && _value[0] == '0');
}

double StringValue::toDouble() const
{
    // As std::stod reads it; no number, or one out of range, gives 0.0.
    char const* start = _value.c_str();
    char* end = nullptr;
    errno = 0;
    double number = std::strtod(start, &end);
    if (end == start || errno == ERANGE) return 0.0;
    return number;
}

} // namespace Karvolin
