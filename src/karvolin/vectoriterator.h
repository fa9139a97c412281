#pragma once

#include "karvolin/iterator.h"
#include "karvolin/variantvalue.h"

#include <cstddef>

// Iterator over a VectorValue. It takes its own copy of the list when it is
// made (the elements share their held values) and counts positions from 0.
// Owned by the caller; not copyable.

namespace Karvolin::Internal {

class VectorIterator : public Karvolin::Iterator {
public:
    explicit VectorIterator(VariantValue::Vector const& vector) : _vector(vector) {}
    ~VectorIterator() override = default;

    bool valid() const override { return _position < _vector.size(); }
    void next() override;
    VariantValue value() const override;
    // An integer value holding the 0-based position.
    VariantValue key() const override;

private:
    VariantValue::Vector const _vector;
    size_t _position = 0;
};

} // namespace Karvolin::Internal
