#pragma once

#include <string>

// A new Message-ID value: a fresh unique key in angle brackets, with "@" in
// place of the character at index 19, so that it has the form of an
// addr-spec. The key is a UUID where libuuid is installed (see
// Toolbox::UniqueKey; "@" then stands for its third hyphen: "<8-4-4@4-12>"),
// else 32 hexadecimal digits from this thread's generator of RandomSource,
// which is seeded from the system's random source, so that identifiers do
// not repeat across threads or restarts.
//
// Owns its text. Intentionally copyable; immutable. Safe to make from any
// thread.

namespace Quillmere::Mime {

class RandomID {
public:
    // A new identifier.
    RandomID();

    RandomID(RandomID const&) = default;
    RandomID& operator=(RandomID const&) = default;
    virtual ~RandomID() = default;

    // The identifier with its angle brackets.
    std::string const& text() const { return _text; }

    // The key used without libuuid: 32 lower-case hexadecimal digits (16
    // random bytes).
    static std::string randomKey();

private:
    std::string _text;
};

} // namespace Quillmere::Mime
