#pragma once

// The domain of this host: what follows the first dot of its host name
// (gethostname), without a trailing dot; empty when the name has no dot.
// Read once in the constructor; intentionally copyable.

namespace DNS {

class LocalDomain {
public:
    // Throws std::runtime_error with the system's error text when the host
    // name cannot be read.
    LocalDomain();
    LocalDomain(LocalDomain const& that);
    LocalDomain& operator=(LocalDomain const&) = delete;
    virtual ~LocalDomain() = default;

    operator char const*() const { return _dot == nullptr ? "" : _dot + 1; }

private:
    char _name[65];
    char const* _dot;
};

} // namespace DNS
