#pragma once

#include "karvolin/value.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A value with value semantics: it holds a std::shared_ptr to a Value and
// forwards every operation to it. Data, modifiers and the run-time callbacks
// pass values around in this form.
//
// A VariantValue is never empty: every constructor and assignment makes or
// shares a held value. Copies share the held value (which is immutable once
// shared); moving takes it over and leaves the source without one, after
// which the source may only be destroyed or assigned (its operations then
// answer as a null value would). The held value dies with its last holder;
// the null value, one object shared by all null holders, lives as long as
// the process.
//
// Thread safety: as for Value; distinct VariantValue objects sharing one held
// value may be used from different threads (the reference count is atomic),
// one VariantValue object may not be assigned while others read it.

namespace Karvolin {

class VariantValue : public Value {
public:
    using Vector = std::vector<VariantValue>;
    using Map = std::map<std::string, VariantValue>;
    using Pair = std::pair<std::string const, VariantValue>;

    // A null value.
    VariantValue();
    VariantValue(std::nullptr_t);

    VariantValue(bool value);
    VariantValue(short value);
    VariantValue(int value);
    VariantValue(long value);
    VariantValue(double value);

    // A string value; the text is moved in.
    VariantValue(std::string value);

    // A string value with a copy of the text up to its NUL; null gives a null value.
    VariantValue(char const* value);

    // A string value with a copy of exactly `size` bytes (NUL bytes included);
    // a null pointer gives a null value.
    VariantValue(char const* value, size_t size);

    // A list holding copies of the elements (sharing their held values).
    VariantValue(Vector const& value);
    VariantValue(std::initializer_list<VariantValue> value);
    // A list that takes the vector over, leaving the argument empty.
    VariantValue(Vector&& value);

    // A map holding a copy of the map (the entries share their held values).
    VariantValue(Map const& value);
    // A map that takes the map over, leaving the argument empty.
    VariantValue(Map&& value);
    // A map filled pair by pair; of pairs with the same key the first one wins.
    VariantValue(std::initializer_list<Pair> value);

    // The given value itself, shared. An empty pointer gives a null value.
    VariantValue(std::shared_ptr<Value> value);

    // Copying shares the held value.
    VariantValue(VariantValue const& that) : Value(), _value(that._value) {}
    // Moving takes the held value over.
    VariantValue(VariantValue&& that) noexcept : Value(), _value(std::move(that._value)) {}

    ~VariantValue() override = default;

    VariantValue& operator=(VariantValue const& that);
    VariantValue& operator=(VariantValue&& that) noexcept;

    // Each assignment makes the held value as the matching constructor does,
    // then replaces (and releases) the old one.
    VariantValue& operator=(std::nullptr_t);
    VariantValue& operator=(bool value);
    VariantValue& operator=(short value);
    VariantValue& operator=(int value);
    VariantValue& operator=(long value);
    VariantValue& operator=(double value);
    VariantValue& operator=(std::string value);
    VariantValue& operator=(char const* value);
    VariantValue& operator=(Vector const& value);
    VariantValue& operator=(Vector&& value);
    VariantValue& operator=(std::initializer_list<VariantValue> value);
    VariantValue& operator=(Map const& value);
    VariantValue& operator=(Map&& value);
    VariantValue& operator=(std::initializer_list<Pair> value);

    // The held value (shared), empty only after a move.
    std::shared_ptr<Value> const& shared() const { return _value; }

    bool arithmeticFloat() const override;
    std::string toString() const override;
    long toNumeric() const override;
    bool toBoolean() const override;
    double toDouble() const override;
    size_t memberCount() const override;
    VariantValue member(char const* name, size_t size) const override;
    VariantValue member(size_t index) const override;
    VariantValue member(Value const& key) const override;
    VariantValue lookupIn(Value const& container) const override;
    Iterator* iterator() const override;

private:
    std::shared_ptr<Value> _value;
};

} // namespace Karvolin
