#pragma once

#include "karvolin/value.h"

// A 64-bit signed integer. Used as a key it selects by index (a negative
// number becomes a huge index and so selects nothing). Immutable; shared
// through VariantValue.

namespace Karvolin {

class NumericValue : public Value {
public:
    explicit NumericValue(long value) : _value(value) {}
    ~NumericValue() override = default;

    // The number in decimal ("%ld").
    std::string toString() const override;
    long toNumeric() const override { return _value; }
    bool toBoolean() const override { return _value != 0; }
    double toDouble() const override { return static_cast<double>(_value); }
    VariantValue lookupIn(Value const& container) const override;

private:
    long _value;
};

} // namespace Karvolin
