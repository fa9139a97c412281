#pragma once

#include "karvolin/value.h"

// The null value: empty text, 0, false, no members. Used as a key it selects
// nothing. Intentionally immutable; shared through VariantValue.

namespace Karvolin {

class NullValue : public Value {
public:
    NullValue() = default;
    ~NullValue() override = default;

    // A null value: null used as a key selects nothing.
    VariantValue lookupIn(Value const& container) const override;
};

} // namespace Karvolin
