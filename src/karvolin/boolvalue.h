#pragma once

#include "karvolin/value.h"

// A boolean: text "true" or "false", number 1 or 0. Used as a key it selects
// by index (true is index 1). Immutable; shared through VariantValue.

namespace Karvolin {

class BoolValue : public Value {
public:
    explicit BoolValue(bool value) : _value(value) {}
    ~BoolValue() override = default;

    std::string toString() const override;
    long toNumeric() const override { return _value ? 1 : 0; }
    bool toBoolean() const override { return _value; }
    double toDouble() const override { return _value ? 1.0 : 0.0; }
    VariantValue lookupIn(Value const& container) const override;

private:
    bool _value;
};

} // namespace Karvolin
