/*
 * Reads the host name into the object and remembers its first dot, behind which the domain starts.
 */
#include "dnslib/localdomain.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace DNS {

LocalDomain::LocalDomain()
{
    std::memset(_name, 0, sizeof _name);
    // The last byte is held back and stays zero, so even a name cut off without a terminator ends
    // inside the buffer.
    if (gethostname(_name, sizeof _name - 1) != 0) throw std::runtime_error(std::strerror(errno));
    size_t length = std::strlen(_name);
    if (length > 0 && _name[length - 1] == '.') _name[length - 1] = '\0';
    _dot = std::strchr(_name, '.');
}

LocalDomain::LocalDomain(LocalDomain const& that)
{
    std::memcpy(_name, that._name, sizeof _name);
    // The pointer must lead into this object's own buffer, so the offset is carried over: for
    // host.example it is 4.
    _dot = that._dot == nullptr ? nullptr : _name + (that._dot - that._name);
}

} // namespace DNS
