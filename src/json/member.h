#pragma once

#include "json/value.h"

// Names one member of a value by its key, for reading it and setting it in
// one place: `Member<char const*>(settings, "width") = Value(600)`.
//
// Owns nothing: the value and the key must outlive the Member. Used by one
// thread at a time. Copies name the same member; assigning one Member to
// another sets the member, like assigning a value.

namespace Quillmere::JSON {

template <typename Key>
class Member;

template <>
class Member<char const*> {
public:
    // REQUIRES: key is not null.
    Member(Value& value, char const* key) : _value(&value), _key(key) {}
    Member(Member const&) = default;
    virtual ~Member() = default;

    // The key.
    char const* key() const { return _key; }

    // The member's current value, sharing it (null when absent).
    Value get() const { return _value->get(_key); }
    operator Value() const { return get(); }

    // Whether the value has the member.
    bool exists() const { return _value->isObject() && _value->contains(_key); }

    // Sets the member to share `data` (the value becomes an object first
    // when it is none, Data::set).
    Member& operator=(Data const& data)
    {
        _value->set(_key, data);
        return *this;
    }

    Member& operator=(Member const& that) { return *this = static_cast<Data const&>(that.get()); }

private:
    Value* _value;
    char const* _key;
};

} // namespace Quillmere::JSON
