#pragma once

#include "karvolin/variantvalue.h"

#include <exception>
#include <vector>

// A modifier transforms a value inside a template expression: in
// {$name|truncate:20} the value of $name passes through the modifier
// registered as "truncate" with the parameter 20. Modifiers are registered by
// name in the data store (Data), which keeps plain pointers to them.
//
// A modifier may decline by throwing NoModification: the input value then
// stays the result. No other exception may leave modify(): the template run
// that calls it does not expect one.
//
// The built-in modifiers hold no state and live for the whole process; any
// thread may call them.

namespace Karvolin {

class Modifier {
public:
    // Thrown by modify() to leave the input unchanged. Carries no data.
    class NoModification : public std::exception {
    public:
        char const* what() const noexcept override { return "no modification"; }
    };

    virtual ~Modifier() = default;

    // The input transformed with the parameters (in template order, already
    // evaluated). The input is never changed. Throws only NoModification.
    virtual VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) = 0;
};

} // namespace Karvolin
