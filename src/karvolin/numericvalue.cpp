#include "karvolin/numericvalue.h"

#include "karvolin/variantvalue.h"

#include <cstdio>

namespace Karvolin {

std::string NumericValue::toString() const
{
    char buffer[24];
    int length = std::snprintf(buffer, sizeof buffer, "%ld", _value);
    return std::string(buffer, static_cast<size_t>(length));
}

VariantValue NumericValue::lookupIn(Value const& container) const
{
    // A negative number wraps to a huge index, which no container has.
    return container.member(static_cast<size_t>(toInteger()));
}

} // namespace Karvolin
