#pragma once

#include <iosfwd>
#include <string>

// A new boundary text for a multipart body: 48 characters drawn from the
// digits and the ASCII letters with this thread's generator of
// RandomSource, which is seeded from the operating system's random source,
// so that boundaries do not repeat across threads or restarts.
//
// Owns its text. Intentionally copyable; immutable. Safe to make from any
// thread.

namespace Quillmere::Mime {

class RandomBoundary {
public:
    // A new boundary.
    RandomBoundary();

    RandomBoundary(RandomBoundary const&) = default;
    RandomBoundary& operator=(RandomBoundary const&) = default;
    virtual ~RandomBoundary() = default;

    // The 48 characters.
    std::string const& text() const { return _text; }

private:
    std::string _text;
};

// Writes the 48 characters.
std::ostream& operator<<(std::ostream& out, RandomBoundary const& boundary);

} // namespace Quillmere::Mime
