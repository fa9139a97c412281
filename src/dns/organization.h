#pragma once

#include "dns/hostname.h"

// The organizational (registrable) domain of a name by the Public Suffix
// List: its public suffix plus one label in front, as a host name (built
// without the strict rules). A plain value: intentionally copyable.

namespace Quillmere::Dns {

class Organization : public Hostname {
public:
    // Throws std::runtime_error "null domain" for a null name and "No
    // organization found" for a name without one; the errors of Hostname
    // pass through.
    explicit Organization(char const* name);
    ~Organization() override = default;
};

} // namespace Quillmere::Dns
