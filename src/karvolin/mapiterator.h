#pragma once

#include "karvolin/iterator.h"
#include "karvolin/variantvalue.h"

// Iterator over a MapValue. It takes its own copy of the map when it is made
// (the entries share their held values), so it walks the entries the map had
// at that moment, in key order. Owned by the caller; not copyable.

namespace Karvolin::Internal {

class MapIterator : public Karvolin::Iterator {
public:
    explicit MapIterator(VariantValue::Map const& map) : _map(map), _position(_map.begin()) {}
    ~MapIterator() override = default;

    bool valid() const override { return _position != _map.end(); }
    void next() override;
    VariantValue value() const override;
    // A string value holding the key.
    VariantValue key() const override;

private:
    VariantValue::Map const _map;
    VariantValue::Map::const_iterator _position;
};

} // namespace Karvolin::Internal
