/*
 * Makes addresses from text or from a network mask, and steps an address to the next one. Text is
 * parsed by getaddrinfo and a mask is expanded to its leading one bits, both ending in assign4 or
 * assign6. Stepping treats the bytes as one big-endian number that stops at its highest value.
 */
#include "dns/ipaddress.h"

#include "dns/gaiexception.h"
#include "dns/ipmask.h"

#include <algorithm>
#include <cstring>
#include <netdb.h>
#include <stdexcept>

namespace Quillmere::Dns {

IpAddress::IpAddress(char const* text, bool resolve)
{
    addrinfo hints{};
    // AI_NUMERICHOST makes getaddrinfo refuse host names, so no lookup takes place unless
    // `resolve` is set.
    hints.ai_flags = resolve ? 0 : AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    addrinfo* list = nullptr;
    int result = getaddrinfo(text, nullptr, &hints, &list);
    // GaiException frees the list, so the throwing paths must not call freeaddrinfo themselves.
    if (result != 0) throw GaiException(result, list);
    if (list == nullptr) throw GaiException(EAI_NONAME, nullptr);
    // Only the first entry counts, even when a name has several addresses.
    if (list->ai_family == AF_INET) {
        assign4(reinterpret_cast<unsigned char const*>(&reinterpret_cast<sockaddr_in const*>(list->ai_addr)->sin_addr));
    } else if (list->ai_family == AF_INET6) {
        assign6(reinterpret_cast<unsigned char const*>(&reinterpret_cast<sockaddr_in6 const*>(list->ai_addr)->sin6_addr));
    } else {
        throw GaiException(EAI_FAMILY, list);
    }
    freeaddrinfo(list);
}

IpAddress::IpAddress(IpMask const& mask)
{
    unsigned bits = mask.bits();
    if (mask.version() == 4) {
        // The shift is done in 64 bits because a mask of 0 shifts by 32, which a 32-bit value does
        // not allow. For 20 bits the shift is 12, giving 0xfffff000, or 255.255.240.0.
        uint32_t value = static_cast<uint32_t>(0xffffffffull << (32 - std::min(bits, 32u)));
        unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        assign4(bytes);
    } else if (mask.version() == 6) {
        unsigned char bytes[16];
        int left = static_cast<int>(bits);
        // With 20 bits the bytes become ff, ff, f0 and then zeros; counts above 128 give all ones.
        for (auto& byte : bytes) {
            if (left >= 8) byte = 0xff;
            else if (left > 0) byte = static_cast<unsigned char>(0xff << (8 - left));
            else byte = 0;
            left = std::max(0, left - 8);
        }
        assign6(bytes);
    } else {
        throw std::runtime_error("invalid ip version");
    }
}

IpAddress& IpAddress::operator++()
{
    if (_version == 4) {
        unsigned char* b = _address.bytes;
        // The highest address stays put instead of wrapping to zero, so a loop up to it must test
        // for the end before stepping.
        if (b[0] == 0xff && b[1] == 0xff && b[2] == 0xff && b[3] == 0xff) return *this;
        for (int i = 3; i >= 0; --i) {
            if (++b[i] != 0) break;
        }
    } else if (_version == 6) {
        unsigned char bytes[16];
        std::memcpy(bytes, _address.bytes, 16);
        bool all = true;
        for (unsigned char byte : bytes) all = all && byte == 0xff;
        if (all) return *this;
        for (int i = 15; i >= 0; --i) {
            if (++bytes[i] != 0) break;
        }
        assign6(bytes);
    }
    return *this;
}

IpAddress IpAddress::operator++(int)
{
    IpAddress before(*this);
    ++*this;
    return before;
}

} // namespace Quillmere::Dns
