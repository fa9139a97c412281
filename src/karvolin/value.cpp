/*
 * Member lookup by value is a double dispatch: the container calls the key's lookupIn(), which by
 * default asks the container for the member named by the key's text.
 */
#include "karvolin/value.h"

#include "karvolin/variantvalue.h"

namespace Karvolin {

std::string Value::toString() const { return {}; }

VariantValue Value::member(char const*, size_t) const { return VariantValue(); }

VariantValue Value::member(size_t) const { return VariantValue(); }

VariantValue Value::member(Value const& key) const { return key.lookupIn(*this); }

VariantValue Value::lookupIn(Value const& container) const
{
    std::string name = toString();
    return container.member(name.data(), name.size());
}

} // namespace Karvolin
