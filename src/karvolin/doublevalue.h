#pragma once

#include "karvolin/value.h"

// A double. Arithmetic with it is done in floating point; its text has at most
// five decimals without trailing zeros (2.5, 3, 0.33333). Used as a key it
// selects by its text. Immutable; shared through VariantValue.

namespace Karvolin {

class DoubleValue : public Value {
public:
    explicit DoubleValue(double value) : _value(value) {}
    ~DoubleValue() override = default;

    bool arithmeticFloat() const override { return true; }
    std::string toString() const override;
    // Truncated toward zero; NaN gives 0 and numbers beyond the 64-bit range
    // give the nearest 64-bit value.
    long toNumeric() const override;
    // Not 0.0; a NaN is true.
    bool toBoolean() const override { return _value != 0.0; }
    double toDouble() const override { return _value; }

    // The text of a double as templates print it: "%.5f" without trailing
    // zeros and without a trailing point.
    static std::string format(double value);

private:
    double _value;
};

} // namespace Karvolin
