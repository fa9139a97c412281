/*
 * Brings texts, socket addresses and records into one form, a version with up to 16 bytes, and
 * compares and combines such values. Raw bytes are stored through assign4 or assign6, and assign6
 * hands IPv4-mapped ones on to assign4, so version and bytes change together. Ordering and
 * equality both rest on compare, which looks only at the bytes that the version uses.
 */
#include "dnslib/ip.h"

#include "dnslib/extractor.h"
#include "dnslib/printable.h"
#include "dnslib/record.h"

#include <cstring>
#include <netdb.h>
#include <ostream>
#include <stdexcept>

namespace DNS {

namespace {

bool mapped(unsigned char const* bytes)
{
    static unsigned char const prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, prefix, sizeof prefix) == 0;
}

} // namespace

Ip::Ip() { std::memset(&_address, 0, sizeof _address); }

void Ip::assign4(unsigned char const* bytes)
{
    // Clears the 12 bytes that IPv4 does not use, so nothing of an earlier IPv6 value remains. The
    // source must not point into _address, as it would be zeroed before the copy.
    std::memset(&_address, 0, sizeof _address);
    std::memcpy(_address.bytes, bytes, 4);
    _version = 4;
}

void Ip::assign6(unsigned char const* bytes)
{
    if (mapped(bytes)) return assign4(bytes + 12);
    std::memcpy(_address.bytes, bytes, 16);
    _version = 6;
}

char const* Ip::read(char const* text, Ip& ip) noexcept
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists the same address once for each type; only the first
    // entry is used here.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (text == nullptr || getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) {
        if (list != nullptr) freeaddrinfo(list);
        return "invalid IP address supplied";
    }
    // Kept in a local because the list is freed before the family is checked for the last time.
    int family = list->ai_family;
    if (family == AF_INET) {
        ip.assign4(reinterpret_cast<unsigned char const*>(&reinterpret_cast<sockaddr_in const*>(list->ai_addr)->sin_addr));
    } else if (family == AF_INET6) {
        ip.assign6(reinterpret_cast<unsigned char const*>(&reinterpret_cast<sockaddr_in6 const*>(list->ai_addr)->sin6_addr));
    }
    freeaddrinfo(list);
    if (family != AF_INET && family != AF_INET6) return "wrong IP protocol version supplied";
    return nullptr;
}

Ip::Ip(char const* text) : Ip()
{
    if (char const* failure = read(text, *this)) throw std::runtime_error(failure);
}

std::optional<Ip> Ip::parse(char const* text) noexcept
{
    Ip ip;
    if (read(text, ip) != nullptr) return std::nullopt;
    return ip;
}

Ip::Ip(in_addr const* address) : Ip() { assign4(reinterpret_cast<unsigned char const*>(address)); }
Ip::Ip(in_addr const& address) : Ip(&address) {}
Ip::Ip(in6_addr const* address) : Ip() { assign6(reinterpret_cast<unsigned char const*>(address)); }
Ip::Ip(in6_addr const& address) : Ip(&address) {}

Ip::Ip(sockaddr const* address) : Ip()
{
    if (address != nullptr && address->sa_family == AF_INET) {
        // The copy avoids access through a pointer whose alignment may not suit sockaddr_in; the
        // caller's buffer must hold the whole structure.
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        assign4(reinterpret_cast<unsigned char const*>(&v4.sin_addr));
    } else if (address != nullptr && address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        assign6(reinterpret_cast<unsigned char const*>(&v6.sin6_addr));
    } else {
        throw std::runtime_error("wrong type");
    }
}

Ip::Ip(A const& record) : Ip(record.ip()) {}
Ip::Ip(AAAA const& record) : Ip(record.ip()) {}

Ip::Ip(Record const& record) : Ip()
{
    if (record.type() == TYPE_A) *this = A(record).ip();
    else if (record.type() == TYPE_AAAA) *this = AAAA(record).ip();
    else throw std::runtime_error("Ips can only be extracted from A and AAAA records");
}

Ip& Ip::operator=(in6_addr const* address)
{
    assign6(reinterpret_cast<unsigned char const*>(address));
    return *this;
}

int Ip::compare(Ip const& other) const
{
    if (this == &other) return 0;
    // Version 4 against 6 gives -2, so no address sorts first, then IPv4, then IPv6.
    if (_version != other._version) return int(_version) - int(other._version);
    if (_version == 4) return std::memcmp(_address.bytes, other._address.bytes, 4);
    if (_version == 6) return std::memcmp(_address.bytes, other._address.bytes, 16);
    return 0;
}

Ip Ip::operator~() const
{
    unsigned char bytes[16];
    Ip result;
    if (_version == 6) {
        // The operand is widened to int before the complement, so the cast keeps just the low
        // byte: 0x0f becomes 0xf0.
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(~_address.bytes[i]);
        result.assign6(bytes);
    } else {
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(~_address.bytes[i]);
        result.assign4(bytes);
    }
    return result;
}

Ip& Ip::operator|=(Ip const& other)
{
    if (_version != other._version) return *this;
    size_t count = _version == 6 ? 16 : 4;
    for (size_t i = 0; i < count; ++i) _address.bytes[i] |= other._address.bytes[i];
    return *this;
}

Ip& Ip::operator&=(Ip const& other)
{
    if (_version != other._version) return *this;
    size_t count = _version == 6 ? 16 : 4;
    for (size_t i = 0; i < count; ++i) _address.bytes[i] &= other._address.bytes[i];
    return *this;
}

std::ostream& operator<<(std::ostream& stream, Ip const& ip) { return stream << Printable(ip); }

} // namespace DNS
