#pragma once

#include "mime/auth/authenticationresults.h"

#include <cstddef>
#include <utility>
#include <vector>

// A list of Authentication-Results field values, in the order they were
// gathered (from a message header, top first, when a sealer looks for the
// results of its own hop).
//
// Owns its values. Intentionally copyable and movable. Not thread-safe
// while it is filled.

namespace Quillmere::Mime {

class AuthenticationResultsList {
public:
    using List = std::vector<AuthenticationResults>;

    AuthenticationResultsList() = default;
    AuthenticationResultsList(AuthenticationResultsList const&) = default;
    AuthenticationResultsList& operator=(AuthenticationResultsList const&) = default;
    AuthenticationResultsList(AuthenticationResultsList&&) = default;
    AuthenticationResultsList& operator=(AuthenticationResultsList&&) = default;
    virtual ~AuthenticationResultsList() = default;

    // Adds a value after the others.
    void append(AuthenticationResults results) { _list.push_back(std::move(results)); }

    // The values in order.
    List const& list() const { return _list; }
    List::const_iterator begin() const { return _list.begin(); }
    List::const_iterator end() const { return _list.end(); }
    size_t size() const { return _list.size(); }
    bool empty() const { return _list.empty(); }

    // The value at `index`. REQUIRES: index < size().
    AuthenticationResults const& operator[](size_t index) const { return _list[index]; }

private:
    List _list;
};

} // namespace Quillmere::Mime
