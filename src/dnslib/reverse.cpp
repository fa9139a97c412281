/*
 * Converts between an address and its reverse-lookup name, with the text in a fixed buffer as the
 * only state. One constructor writes the name from the address bytes, last byte first; the other
 * copies a given name and accepts it by its ending alone, so an object can hold a name whose
 * labels spell no address. The labels themselves are checked in ip(), which turns them back into
 * bytes.
 */
#include "dnslib/reverse.h"

#include "toolbox/ascii.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace DNS {

namespace {

bool endsWith(char const* text, size_t length, char const* suffix)
{
    size_t size = std::strlen(suffix);
    // The length test comes first, as a shorter text would put the start of the comparison before
    // the buffer.
    return length >= size && strcasecmp(text + length - size, suffix) == 0;
}

[[noreturn]] void notReverse() { throw std::runtime_error("address is not in reverse notation"); }

} // namespace

Reverse::Reverse(Ip const& ip)
{
    unsigned char const* b = ip.data();
    if (ip.version() == 4) {
        std::snprintf(_buffer, sizeof _buffer, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
        return;
    }
    static char const digits[] = "0123456789abcdef";
    char* out = _buffer;
    // The low half of a byte goes first: 0x2a becomes "a.2.". Sixteen bytes fill 64 characters.
    for (int i = 15; i >= 0; --i) {
        *out++ = digits[b[i] & 0x0f];
        *out++ = '.';
        *out++ = digits[b[i] >> 4];
        *out++ = '.';
    }
    std::strcpy(out, "ip6.arpa");
}

Reverse::Reverse(char const* name)
{
    if (name == nullptr) notReverse();
    if (std::strlen(name) >= sizeof _buffer) throw std::runtime_error("address is too long to contain an IPv4 address");
    std::strcpy(_buffer, name);
    if (version() == 0) notReverse();
}

int Reverse::version() const
{
    size_t length = size();
    if (length > 13 && endsWith(_buffer, length, ".in-addr.arpa")) return 4;
    if (length >= 10 && endsWith(_buffer, length, ".ip6.arpa")) return 6;
    return 0;
}

size_t Reverse::size() const { return std::strlen(_buffer); }

Ip Reverse::ip() const
{
    int v = version();
    if (v == 4) {
        // Exactly four decimal labels of at most 255 before the suffix.
        unsigned int parts[4];
        int used = 0;
        // %n is stored only once the fourth dot has matched and does not count in the result, so
        // `used` still being 0 means that dot is missing.
        if (std::sscanf(_buffer, "%3u.%3u.%3u.%3u.%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4 ||
            used == 0 || strcasecmp(_buffer + used, "in-addr.arpa") != 0) {
            notReverse();
        }
        for (unsigned part : parts) {
            if (part > 255) notReverse();
        }
        in_addr address;
        auto* bytes = reinterpret_cast<unsigned char*>(&address);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(parts[3 - i]);
        return Ip(&address);
    }
    if (v == 6) {
        // 32 single hexadecimal labels, lowest nibble first.
        if (size() != 72 || strcasecmp(_buffer + 64, "ip6.arpa") != 0) notReverse();
        in6_addr address;
        auto* bytes = reinterpret_cast<unsigned char*>(&address);
        for (int i = 0; i < 32; ++i) {
            int value = Quillmere::Toolbox::Ascii::hexValue(_buffer[2 * i]);
            if (value < 0 || _buffer[2 * i + 1] != '.') notReverse();
            int index = 15 - i / 2;
            // Both digits of a byte share an index (i = 0 and 1 give 15). The even one assigns, so
            // the odd one never reads an unset byte.
            if (i % 2 == 0) bytes[index] = static_cast<unsigned char>(value);
            else bytes[index] = static_cast<unsigned char>(bytes[index] | (value << 4));
        }
        return Ip(&address);
    }
    notReverse();
}

} // namespace DNS
