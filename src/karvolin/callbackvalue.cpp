/*
 * Gets the content for the conversions through result(), which returns a copy, so the cached
 * object itself stays inside.
 */
#include "karvolin/callbackvalue.h"

namespace Karvolin::Internal {

VariantValue CallbackValue::result() const
{
    if (!_cache) return _function();
    if (!_cached) _cached = std::make_unique<VariantValue>(_function());
    return *_cached;
}

VariantValue CallbackValue::lookupIn(Value const& container) const
{
    return container.member(static_cast<size_t>(toInteger()));
}

} // namespace Karvolin::Internal
