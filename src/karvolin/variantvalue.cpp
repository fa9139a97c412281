/*
 * Wraps plain C++ values in shared Value objects and passes later queries on to the object held.
 * The constructors choose the concrete class from the argument type and use makeNull() where there
 * is nothing to hold, so none of those here leaves the pointer empty. Assignments from plain
 * values build a temporary with the matching constructor and move it in, which keeps the
 * conversion rules in one place. Queries test the pointer first, because a move empties it.
 */
#include "karvolin/variantvalue.h"

#include "karvolin/boolvalue.h"
#include "karvolin/doublevalue.h"
#include "karvolin/mapvalue.h"
#include "karvolin/nullvalue.h"
#include "karvolin/numericvalue.h"
#include "karvolin/stringvalue.h"
#include "karvolin/vectorvalue.h"

#include <new>

namespace Karvolin {

namespace {

// Null values hold nothing, so all of them are one object, made on first use
// and never destroyed (values destroyed at exit may still refer to it). The
// pointers to it own nothing and so count no references.
std::shared_ptr<Value> makeNull()
{
    // Raw storage has no destructor to run at exit; alignas is needed because a char array alone
    // guarantees no suitable alignment.
    alignas(NullValue) static unsigned char storage[sizeof(NullValue)];
    static NullValue* const null = ::new (static_cast<void*>(storage)) NullValue();
    // The aliasing constructor pairs an empty owner with a non-null address: use_count() is 0, yet
    // the pointer tests true, so the null object passes the `_value ?` checks below.
    return std::shared_ptr<Value>(std::shared_ptr<Value>(), null);
}

std::shared_ptr<Value> makeString(char const* value)
{
    // Must come before the conversion, since std::string may not be built from a null pointer.
    if (value == nullptr) return makeNull();
    return std::make_shared<StringValue>(std::string(value));
}

std::shared_ptr<Value> makeMap(std::initializer_list<VariantValue::Pair> pairs)
{
    auto map = std::make_shared<MapValue>();
    // Pairs go in one by one in list order, so {"a", 1}, {"a", 2} ends with 1 as long as insert
    // keeps an entry already there.
    for (auto const& pair : pairs) map->insert(pair.first, pair.second);
    return map;
}

} // namespace

VariantValue::VariantValue() : _value(makeNull()) {}
VariantValue::VariantValue(std::nullptr_t) : _value(makeNull()) {}
VariantValue::VariantValue(bool value) : _value(std::make_shared<BoolValue>(value)) {}
VariantValue::VariantValue(short value) : _value(std::make_shared<NumericValue>(value)) {}
VariantValue::VariantValue(int value) : _value(std::make_shared<NumericValue>(value)) {}
VariantValue::VariantValue(long value) : _value(std::make_shared<NumericValue>(value)) {}
VariantValue::VariantValue(double value) : _value(std::make_shared<DoubleValue>(value)) {}
VariantValue::VariantValue(std::string value) : _value(std::make_shared<StringValue>(std::move(value))) {}
// Without this overload a string literal would become a bool, a conversion C++ prefers to the
// user-defined one to std::string.
VariantValue::VariantValue(char const* value) : _value(makeString(value)) {}

// The null test comes first, so `size` is not used with a null pointer. For ("a\0b", 3) all three
// bytes are kept.
VariantValue::VariantValue(char const* value, size_t size)
    : _value(value == nullptr ? makeNull() : std::make_shared<StringValue>(std::string(value, size)))
{
}

VariantValue::VariantValue(Vector const& value) : _value(std::make_shared<VectorValue>(value)) {}
// Elements of an initializer_list are const, so they are copied into a temporary vector, which is
// then moved into the list value.
VariantValue::VariantValue(std::initializer_list<VariantValue> value)
    : _value(std::make_shared<VectorValue>(Vector(value)))
{
}
VariantValue::VariantValue(Vector&& value) : _value(std::make_shared<VectorValue>(std::move(value))) {}
VariantValue::VariantValue(Map const& value) : _value(std::make_shared<MapValue>(value)) {}
VariantValue::VariantValue(Map&& value) : _value(std::make_shared<MapValue>(std::move(value))) {}
VariantValue::VariantValue(std::initializer_list<Pair> value) : _value(makeMap(value)) {}

// The pointer is tested before it is moved from.
VariantValue::VariantValue(std::shared_ptr<Value> value) : _value(value ? std::move(value) : makeNull()) {}

VariantValue& VariantValue::operator=(VariantValue const& that)
{
    // Copying from a moved-from holder makes this one empty as well.
    _value = that._value;
    return *this;
}

VariantValue& VariantValue::operator=(VariantValue&& that) noexcept
{
    _value = std::move(that._value);
    return *this;
}

VariantValue& VariantValue::operator=(std::nullptr_t) { return *this = VariantValue(nullptr); }
VariantValue& VariantValue::operator=(bool value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(short value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(int value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(long value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(double value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(std::string value) { return *this = VariantValue(std::move(value)); }
VariantValue& VariantValue::operator=(char const* value) { return *this = VariantValue(value); }
// The elements are copied before the old value is released, so `value` may be a vector inside the
// value held now. If the copy throws, the old value stays.
VariantValue& VariantValue::operator=(Vector const& value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(Vector&& value) { return *this = VariantValue(std::move(value)); }
VariantValue& VariantValue::operator=(std::initializer_list<VariantValue> value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(Map const& value) { return *this = VariantValue(value); }
VariantValue& VariantValue::operator=(Map&& value) { return *this = VariantValue(std::move(value)); }
VariantValue& VariantValue::operator=(std::initializer_list<Pair> value) { return *this = VariantValue(value); }

// A moved-from holder answers as a null value would instead of dereferencing
// an empty pointer.

bool VariantValue::arithmeticFloat() const { return _value && _value->arithmeticFloat(); }
std::string VariantValue::toString() const { return _value ? _value->toString() : std::string(); }
long VariantValue::toNumeric() const { return _value ? _value->toNumeric() : 0; }
bool VariantValue::toBoolean() const { return _value && _value->toBoolean(); }
double VariantValue::toDouble() const { return _value ? _value->toDouble() : 0.0; }
size_t VariantValue::memberCount() const { return _value ? _value->memberCount() : 0; }

VariantValue VariantValue::member(char const* name, size_t size) const
{
    return _value ? _value->member(name, size) : VariantValue();
}

VariantValue VariantValue::member(size_t index) const { return _value ? _value->member(index) : VariantValue(); }

VariantValue VariantValue::member(Value const& key) const { return _value ? _value->member(key) : VariantValue(); }

// Here the held value is the key and `container` is searched, so the key's class decides what it
// selects; a held VectorValue gives null for every container.
VariantValue VariantValue::lookupIn(Value const& container) const
{
    return _value ? _value->lookupIn(container) : VariantValue();
}

// The raw pointer is passed on as it is, so a caller must both handle nullptr and take ownership,
// as with the iterator VectorValue creates with new.
Iterator* VariantValue::iterator() const { return _value ? _value->iterator() : nullptr; }

} // namespace Karvolin
