/*
 * Looks up one member by length and then bytes, so names need no terminating NUL and "nowhere"
 * yields a null value.
 */
#include "karvolin/state.h"

#include "karvolin/variantvalue.h"

#include <cstring>
#include <ctime>

namespace Karvolin {

VariantValue State::member(char const* name, size_t size) const
{
    if (name != nullptr && size == 3 && std::memcmp(name, "now", 3) == 0) {
        return VariantValue(static_cast<long>(std::time(nullptr)));
    }
    return VariantValue();
}

} // namespace Karvolin
