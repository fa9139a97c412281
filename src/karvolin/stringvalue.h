#pragma once

#include "karvolin/value.h"

#include <string>

// A text of any bytes (NUL bytes included). Numbers are read from its start
// the way strtoll and strtod read them, and 0 when there is none; it is false
// only when empty or exactly "0". Used as a key it selects by its text.
// Immutable; shared through VariantValue.

namespace Karvolin {

class StringValue : public Value {
public:
    explicit StringValue(std::string value) : _value(std::move(value)) {}
    ~StringValue() override = default;

    std::string toString() const override { return _value; }
    long toNumeric() const override;
    bool toBoolean() const override;
    double toDouble() const override;

    // The text itself, without a copy.
    std::string const& text() const { return _value; }

private:
    std::string _value;
};

} // namespace Karvolin
