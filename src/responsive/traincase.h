#pragma once

#include <string>

// The hyphenated form of a camelCase setting name: every upper-case letter
// becomes a hyphen followed by its lower-case form ("backgroundColor" gives
// "background-color"; a leading capital gives a leading hyphen).
//
// Owns its text. Immutable; intentionally copyable.

namespace Quillmere::Responsive {

class TrainCase {
public:
    // REQUIRES: name is not null.
    explicit TrainCase(char const* name);
    TrainCase(TrainCase const&) = default;
    TrainCase& operator=(TrainCase const&) = default;
    virtual ~TrainCase() = default;

    // The hyphenated name.
    std::string const& str() const { return _name; }
    char const* c_str() const { return _name.c_str(); }
    operator std::string const&() const { return _name; }

private:
    std::string _name;
};

} // namespace Quillmere::Responsive
