#pragma once

#include <cstddef>
#include <cstdint>

// Where a template comes from: its text (or, for a compiled template
// library, the library's file name) and the syntax version to read it with.
// Version 1 selects the version 1 language; every other value version 2.
//
// A source only describes; Template reads it once while it is being built
// and keeps nothing of it. Implementations own the bytes that data()
// returns. Not copyable through the base.

namespace Karvolin {

class Source {
public:
    Source(Source const&) = delete;
    Source& operator=(Source const&) = delete;
    virtual ~Source() = default;

    // The file name of a compiled template library; the empty string for a
    // template text.
    virtual char const* name() const = 0;

    // Whether name() is a compiled template library instead of a text.
    virtual bool library() const { return false; }

    // The template text, size() bytes, not necessarily NUL-terminated.
    virtual char const* data() const = 0;
    virtual size_t size() const = 0;

    // The syntax version the source was made with.
    std::int64_t version() const { return _version; }

protected:
    explicit Source(std::int64_t version) noexcept : _version(version) {}

private:
    std::int64_t _version;
};

} // namespace Karvolin
