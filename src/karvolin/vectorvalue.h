#pragma once

#include "karvolin/variantvalue.h"

#include <vector>

// A list of values. Members are found by index, and by a name that starts with
// a decimal number (read as std::stoi reads it); any other name finds nothing.
// Iterating yields the elements in order, keyed by their 0-based position.
//
// The creator fills the list through append() before sharing it; once shared
// it is only read (any number of threads). Not copyable: share it through
// std::shared_ptr / VariantValue.

namespace Karvolin {

class VectorValue : public Value {
public:
    using Vector = VariantValue::Vector;

    // An empty list.
    VectorValue() = default;
    // Copies the elements (they share their held values).
    explicit VectorValue(Vector const& vector) : _vector(vector) {}
    // Takes the elements over, leaving the argument empty.
    explicit VectorValue(Vector&& vector) : _vector(std::move(vector)) {}
    ~VectorValue() override = default;

    // Adds an element at the end. REQUIRES: the list is not shared yet.
    void append(VariantValue value) { _vector.push_back(std::move(value)); }

    // The elements.
    Vector const& elements() const { return _vector; }

    using Value::member;
    bool toBoolean() const override { return !_vector.empty(); }
    size_t memberCount() const override { return _vector.size(); }
    VariantValue member(char const* name, size_t size) const override;
    VariantValue member(size_t index) const override;
    // A list used as a key selects nothing.
    VariantValue lookupIn(Value const& container) const override;
    Iterator* iterator() const override;

private:
    Vector _vector;
};

} // namespace Karvolin
