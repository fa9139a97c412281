#pragma once

#include "karvolin/variantvalue.h"

#include <functional>
#include <memory>

// A value whose content a function produces when it is used (Data::callback
// makes them). Without caching the function runs for every conversion; with
// caching it runs once, on first use, and its result is kept.
//
// Only the conversions are forwarded: a callback value has no members,
// cannot be iterated and never asks for floating-point arithmetic, whatever
// its function returns. Used as a key it selects by index, like a number.
//
// Not thread-safe even for reading: the first use of a caching value fills
// its cache. An exception thrown by the function passes to the caller; an
// empty function raises std::bad_function_call.

namespace Karvolin::Internal {

class CallbackValue : public Value {
public:
    CallbackValue(std::function<VariantValue()> function, bool cache)
        : _function(std::move(function)), _cache(cache)
    {
    }
    ~CallbackValue() override = default;

    std::string toString() const override { return result().toString(); }
    long toNumeric() const override { return result().toInteger(); }
    bool toBoolean() const override { return result().toBoolean(); }
    double toDouble() const override { return result().toDouble(); }
    VariantValue lookupIn(Value const& container) const override;

private:
    // The function's result, from the cache when caching.
    VariantValue result() const;

    std::function<VariantValue()> _function;
    bool _cache;
    mutable std::unique_ptr<VariantValue> _cached;
};

} // namespace Karvolin::Internal
