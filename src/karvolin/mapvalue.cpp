/*
 * Stores map entries and answers lookups. An index or a key value is first turned into text, then
 * joins the lookup by name; a miss gives a default VariantValue.
 */
#include "karvolin/mapvalue.h"

#include "karvolin/mapiterator.h"

#include <charconv>

namespace Karvolin {

bool MapValue::insert(std::string key, VariantValue value)
{
    return _map.emplace(std::move(key), std::move(value)).second;
}

VariantValue MapValue::member(char const* name, size_t size) const
{
    if (name == nullptr) return VariantValue();
    auto found = _map.find(std::string(name, size));
    if (found == _map.end()) return VariantValue();
    return found->second;
}

VariantValue MapValue::member(size_t index) const
{
    // A 64-bit index has at most 20 digits, so the buffer suffices. to_chars writes no NUL, hence
    // the explicit length. Index 7 finds "7", not "07".
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, index);
    return member(buffer, static_cast<size_t>(result.ptr - buffer));
}

VariantValue MapValue::member(Value const& key) const
{
    std::string name = key.toString();
    return member(name.data(), name.size());
}

VariantValue MapValue::lookupIn(Value const&) const { return VariantValue(); }

Iterator* MapValue::iterator() const { return new Internal::MapIterator(_map); }

} // namespace Karvolin
