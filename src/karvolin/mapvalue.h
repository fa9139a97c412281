#pragma once

#include "karvolin/variantvalue.h"

#include <map>
#include <string>

// A map from text keys to values, kept in ascending byte order of the keys.
// Members are found by name, by index (the index's decimal text is the key)
// and by any value's text. Iterating yields the entries in key order.
//
// The creator fills the map through insert() before sharing it; once shared it
// is only read (any number of threads). Not copyable: share it through
// std::shared_ptr / VariantValue.

namespace Karvolin {

class MapValue : public Value {
public:
    using Map = VariantValue::Map;

    // An empty map.
    MapValue() = default;
    // Copies the entries (they share their held values).
    explicit MapValue(Map const& map) : _map(map) {}
    // Takes the entries over, leaving the argument empty.
    explicit MapValue(Map&& map) : _map(std::move(map)) {}
    ~MapValue() override = default;

    // Adds an entry unless the key is present: the first value of a key stays.
    // Returns whether it was added. REQUIRES: the map is not shared yet.
    bool insert(std::string key, VariantValue value);

    // The entries.
    Map const& entries() const { return _map; }

    bool toBoolean() const override { return !_map.empty(); }
    size_t memberCount() const override { return _map.size(); }
    VariantValue member(char const* name, size_t size) const override;
    VariantValue member(size_t index) const override;
    // Always by the key's text, whatever kind the key is.
    VariantValue member(Value const& key) const override;
    // A map used as a key selects nothing.
    VariantValue lookupIn(Value const& container) const override;
    Iterator* iterator() const override;

private:
    Map _map;
};

} // namespace Karvolin
