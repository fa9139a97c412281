/*
 * Implements lookup by a null key: the container is never consulted, so the result is a
 * default-constructed VariantValue whatever it holds.
 */
#include "karvolin/nullvalue.h"

#include "karvolin/variantvalue.h"

namespace Karvolin {

VariantValue NullValue::lookupIn(Value const&) const { return VariantValue(); }

} // namespace Karvolin
