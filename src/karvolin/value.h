#pragma once

#include <cstddef>
#include <string>

// The one type through which a template sees every piece of data: variables,
// members of maps, elements of lists, results of modifiers and constants.
//
// Value has no data of its own. Every operation is virtual and has a default,
// so a kind overrides only what it supports: a value can turn itself into
// text, an integer, a double or a boolean, can be asked for members by name,
// by index or by another value, and can hand out an iterator.
//
// All operations are const and never throw for bad content (unreadable numbers
// become 0, missing members become null values); only memory exhaustion
// propagates. Values are built once, then shared read-only, so any number of
// threads may read one value at the same time.
//
// Not copyable through the base; kinds are held by std::shared_ptr and passed
// around by VariantValue.

namespace Karvolin {

class Iterator;
class VariantValue;

class Value {
public:
    Value() = default;
    Value(Value const&) = delete;
    Value& operator=(Value const&) = delete;
    virtual ~Value() = default;

    // True when arithmetic on this value is done in floating point.
    virtual bool arithmeticFloat() const { return false; }

    // The value as text; the empty text by default.
    virtual std::string toString() const;

    // The value as a 64-bit signed integer; 0 by default.
    virtual long toNumeric() const { return 0; }

    // The value as an integer: toNumeric() unless a kind chooses otherwise.
    virtual long toInteger() const { return toNumeric(); }

    // The value as a boolean; false by default.
    virtual bool toBoolean() const { return false; }

    // The value as a double; 0.0 by default.
    virtual double toDouble() const { return 0.0; }

    // The number of members of a container; 0 by default.
    virtual size_t memberCount() const { return 0; }

    // The member named by exactly `size` bytes at `name`; a null value by default.
    virtual VariantValue member(char const* name, size_t size) const;

    // The member at `index`; a null value by default.
    virtual VariantValue member(size_t index) const;

    // The member selected by another value: asks the key how it wants to be
    // used (key.lookupIn(*this)).
    virtual VariantValue member(Value const& key) const;

    // This value used as a key into `container`: by default the container's
    // member named by this value's text.
    virtual VariantValue lookupIn(Value const& container) const;

    // A new iterator over the members, owned by the caller, or null when the
    // value cannot be iterated (the default).
    virtual Iterator* iterator() const { return nullptr; }
};

} // namespace Karvolin
