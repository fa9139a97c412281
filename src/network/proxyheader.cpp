/*
 * Checks, builds and walks the bytes of a PROXY header. Parsing goes through measure, which can be
 * called again as bytes arrive; the constructor from bytes then demands the whole measured total
 * before it copies anything. The other constructor writes the same layout from two addresses.
 * After either one, _bytes holds at least the fixed part and the family's address block, which is
 * why the accessors can index without checks.
 */
#include "network/proxyheader.h"

#include "dnslib/ip.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Network {

namespace {

constexpr unsigned char signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

[[noreturn]] void incorrect()
{
    throw std::runtime_error("HAProxy header is not correct");
}

} // namespace

size_t ProxyHeader::blockSize(int family)
{
    switch (family) {
    case ipv4: return 12;
    case ipv6: return 36;
    case unixPath: return 216;
    default: return 0;
    }
}

size_t ProxyHeader::measure(char const* data, size_t size)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    size_t known = size < sizeof signature ? size : sizeof signature;
    // Only the signature bytes already present are compared, so 5 matching bytes pass and the
    // answer is still fixedSize.
    if (known > 0 && std::memcmp(bytes, signature, known) != 0) incorrect();
    if (size > 12 && (bytes[12] >> 4) != 2) incorrect();
    if (size > 13 && ((bytes[13] >> 4) > unixPath || (bytes[13] & 0x0f) > 2)) incorrect();
    if (size < fixedSize) return fixedSize;
    size_t length = (static_cast<size_t>(bytes[14]) << 8) | bytes[15];
    // A longer length is valid and leaves room for TLVs: IPv4 with length 20 gives a total of 36,
    // of which the last 8 bytes are TLVs.
    if (length < blockSize(bytes[13] >> 4)) incorrect();
    return fixedSize + length;
}

ProxyHeader::ProxyHeader(char const* data, size_t size)
{
    // Measuring first makes wrong bytes fail as incorrect even when the header is also too short.
    size_t total = measure(data, size);
    if (size < fixedSize) throw std::runtime_error("HAProxy header is not available");
    auto family = static_cast<unsigned char>(data[13]) >> 4;
    if (size < fixedSize + blockSize(family)) throw std::runtime_error("HAProxy header was not available");
    if (size < total) throw std::runtime_error("Haproxy value vector was malformed or incomplete");
    _bytes.assign(data, data + total);
}

ProxyHeader::ProxyHeader(DNS::Ip const& source, uint16_t sourceport, DNS::Ip const& destination,
                         uint16_t destinationport)
{
    if (source.version() != destination.version()) throw std::runtime_error("ip version mismatch");
    if (source.version() != 4 && source.version() != 6) throw std::runtime_error("unsupported ip version");
    size_t width = source.size();
    int family = source.version() == 4 ? ipv4 : ipv6;
    size_t block = blockSize(family);
    _bytes.resize(fixedSize + block);
    std::memcpy(_bytes.data(), signature, sizeof signature);
    _bytes[12] = 0x20 | proxy;
    _bytes[13] = static_cast<unsigned char>((family << 4) | 1);
    _bytes[14] = 0;
    // The block is 12 or 36 bytes here, so the length fits in the low byte and the high one stays
    // 0.
    _bytes[15] = static_cast<unsigned char>(block);
    unsigned char* out = _bytes.data() + fixedSize;
    std::memcpy(out, source.data(), width);
    std::memcpy(out + width, destination.data(), width);
    out += 2 * width;
    out[0] = static_cast<unsigned char>(sourceport >> 8);
    out[1] = static_cast<unsigned char>(sourceport);
    out[2] = static_cast<unsigned char>(destinationport >> 8);
    out[3] = static_cast<unsigned char>(destinationport);
}

bool ProxyHeader::secure() const
{
    unsigned char const* p = tlvs();
    size_t left = tlvSize();
    while (left >= 3) {
        size_t length = (static_cast<size_t>(p[1]) << 8) | p[2];
        // Checked before the value is touched; together with length >= 1 it keeps p[3] inside the
        // array.
        if (length > left - 3) return false;
        if (p[0] == tlsType && length >= 1) return p[3] != 0;
        p += 3 + length;
        left -= 3 + length;
    }
    return false;
}

} // namespace Quillmere::Network
