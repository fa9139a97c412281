#include "karvolin/numericvalue.h"

#include "karvolin/variantvalue.h"

#include <charconv>

namespace Karvolin {

std::string NumericValue::toString() const
{
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, _value);
    return std::string(buffer, result.ptr);
}

VariantValue NumericValue::lookupIn(Value const& container) const
{
    // A negative number wraps to a huge index, which no container has.
    return container.member(static_cast<size_t>(toInteger()));
}

} // namespace Karvolin
