/*
 * Writes an address as text into the object's own buffer, from which the size and the stream
 * output are then read.
 */
#include "dnslib/printable.h"

#include "dnslib/ip.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace DNS {

Printable::Printable(Ip const& ip)
{
    // Dotted IPv4 needs at most 15 characters and a terminator, hence 16.
    char const* result = ip.version() == 4 ? inet_ntop(AF_INET, ip.data(), _buffer, 16)
                                           : inet_ntop(AF_INET6, ip.data(), _buffer, sizeof _buffer);
    if (result == nullptr) throw std::runtime_error(std::strerror(errno));
}

size_t Printable::size() const { return std::strlen(_buffer); }

std::ostream& operator<<(std::ostream& stream, Printable const& printable)
{
    return stream.write(printable.data(), static_cast<std::streamsize>(printable.size()));
}

} // namespace DNS
