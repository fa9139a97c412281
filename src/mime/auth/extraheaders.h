#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <vector>

// The caller's names of further header fields to sign, over one of three
// containers: an initializer list or a vector of C texts, or a vector of
// strings. Only the way a name's length is found differs.
//
// Does not own the container, which must outlive it (it lives for the
// making of one signature). Intentionally copyable; read-only.

namespace Quillmere::Mime {

template <typename Container>
class ExtraHeaders {
public:
    // REQUIRES: names outlives the object.
    explicit ExtraHeaders(Container const& names) : _names(&names) {}

    ExtraHeaders(ExtraHeaders const&) = default;
    ExtraHeaders& operator=(ExtraHeaders const&) = default;
    virtual ~ExtraHeaders() = default;

    // Whether one of the names equals `size` bytes at `name` without regard
    // to ASCII case. Null names never match.
    bool contains(char const* name, size_t size) const
    {
        for (auto const& extra : *_names) {
            if (length(extra) == size && strncasecmp(text(extra), name, size) == 0) return true;
        }
        return false;
    }

private:
    static size_t length(char const* name) { return name == nullptr ? static_cast<size_t>(-1) : std::strlen(name); }
    static size_t length(std::string const& name) { return name.size(); }
    static char const* text(char const* name) { return name; }
    static char const* text(std::string const& name) { return name.data(); }

    Container const* _names;
};

} // namespace Quillmere::Mime
