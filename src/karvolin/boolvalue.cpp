/*
 * Spells a boolean as text, and as a key hands its integer to the container's member lookup.
 */
#include "karvolin/boolvalue.h"

#include "karvolin/variantvalue.h"

namespace Karvolin {

std::string BoolValue::toString() const { return _value ? "true" : "false"; }

VariantValue BoolValue::lookupIn(Value const& container) const
{
    return container.member(static_cast<size_t>(toInteger()));
}

} // namespace Karvolin
