#pragma once

#include "json/value.h"

#include <string>

// A JSON object under construction that takes only members with content:
// the elements build their JSON output with it, so that empty settings are
// left out instead of written as "" or [].
//
// It is the value it builds (a JSON handle, shared like any other). Both
// set() operations first make the value an empty object when it is none.
// One thread at a time, like every JSON value; intentionally copyable
// (copies share the object).

namespace Quillmere::Responsive {

class NonEmpty : public JSON::Value {
public:
    // Builds on `value` (shared, not copied); the default starts from null.
    explicit NonEmpty(JSON::Value const& value = JSON::Value()) : JSON::Value(value) {}
    NonEmpty(NonEmpty const&) = default;
    NonEmpty& operator=(NonEmpty const&) = default;
    ~NonEmpty() override = default;

    // Sets the member `name` to a JSON string of `value` unless the text is
    // empty. Answers whether it was set. REQUIRES: name is not null.
    bool set(char const* name, std::string const& value);

    // Sets the member `name` to share `value` unless the value is null or
    // its size is 0 (an empty string, array or object; a number always has
    // content). Answers whether it was set. REQUIRES: name is not null;
    // value does not contain this object.
    bool set(char const* name, JSON::Value const& value);

private:
    void object();
};

} // namespace Quillmere::Responsive
