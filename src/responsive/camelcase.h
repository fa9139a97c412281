#pragma once

#include "json/value.h"

// Looks a setting up by its camelCase name, or by the hyphenated form of
// that name when the object has no member of the camelCase name, so that a
// document may write "backgroundColor" or "background-color".
//
// Shares the object it looks into (one more reference, no copy). Immutable;
// intentionally copyable. One thread at a time, like every JSON value.

namespace Quillmere::Responsive {

class CamelCase {
public:
    explicit CamelCase(JSON::Value const& object) : _object(object) {}
    CamelCase(CamelCase const&) = default;
    CamelCase& operator=(CamelCase const&) = default;
    virtual ~CamelCase() = default;

    // The member `name` when the object has one (also when it holds null);
    // otherwise the member named by TrainCase(name); null when that is
    // missing too. REQUIRES: name is not null.
    JSON::Value get(char const* name) const;

    // The same lookup with the hyphenated form given, for callers that look
    // up a fixed name often. REQUIRES: hyphenated is TrainCase(name).
    JSON::Value get(char const* name, char const* hyphenated) const;

private:
    JSON::Value _object;
};

} // namespace Quillmere::Responsive
