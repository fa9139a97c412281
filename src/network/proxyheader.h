#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ProxyHeader is the header of the PROXY protocol, version 2, with which a
// load balancer in front of a server tells the server the two ends of the
// connection it relays, plus optional typed fields (TLVs).
//
// Wire format (numbers big-endian): 12 signature bytes; version (high 4 bits,
// always 2) and command (low 4 bits: 0 local, 1 proxy); address family (high
// 4 bits: 0 unspecified, 1 IPv4, 2 IPv6, 3 UNIX) and transport (low 4 bits:
// 0 unspecified, 1 stream, 2 datagram); the length of what follows (2
// bytes); the address block of the family (12, 36, 216 or 0 bytes); TLVs
// (type, 2-byte length, value) up to the length.
//
// The header keeps its bytes exactly as on the wire in one owned array:
// data() and size() are what a sender writes. A received header is read with
// ProxyHeaderReader (which never blocks the loop) or parsed from bytes at
// hand; the addresses come out through SocketAddress and PeerAddress
// (netaddress.h). Nothing is used unless command() is proxy: a local header
// is a health check of the balancer itself.
//
// A plain value: intentionally copyable and movable; any thread may use its
// own copies.

namespace DNS {
class Ip;
}

namespace Quillmere::Network {

class ProxyHeader {
public:
    // The 16 bytes in front of every header.
    static constexpr size_t fixedSize = 16;

    // The largest address block (UNIX paths).
    static constexpr size_t maxBlockSize = 216;

    // The TLV type that carries the client's TLS flags.
    static constexpr uint8_t tlsType = 0x20;

    enum Command { local = 0, proxy = 1 };
    enum Family { unspecified = 0, ipv4 = 1, ipv6 = 2, unixPath = 3 };

    // Builds a proxy header for a stream from source to destination, without
    // TLVs. Throws std::runtime_error "ip version mismatch" when the two
    // addresses differ in version, "unsupported ip version" when they are
    // neither IPv4 nor IPv6.
    ProxyHeader(DNS::Ip const& source, uint16_t sourceport, DNS::Ip const& destination, uint16_t destinationport);

    // Parses the header at the front of `size` bytes; bytes behind it are
    // not looked at. Throws std::runtime_error: "HAProxy header is not
    // correct" for a wrong signature, version, family, transport or a length
    // shorter than the address block; "HAProxy header is not available" when
    // the fixed part is incomplete, "HAProxy header was not available" when
    // the address block is, "Haproxy value vector was malformed or
    // incomplete" when the TLVs are.
    ProxyHeader(char const* data, size_t size);

    virtual ~ProxyHeader() = default;

    // The number of bytes the whole header takes, as far as the first `size`
    // bytes tell: fixedSize while fewer are there, then fixedSize plus the
    // length field. Throws "HAProxy header is not correct" as soon as the
    // bytes seen cannot begin a header, so a peer that speaks something else
    // is refused after its first byte that differs.
    static size_t measure(char const* data, size_t size);

    // The address block size of a family: 12, 36, 216, or 0 for others.
    static size_t blockSize(int family);

    // The fields of the fixed part.
    int version() const { return _bytes[12] >> 4; }
    int command() const { return _bytes[12] & 0x0f; }
    int family() const { return _bytes[13] >> 4; }
    int transport() const { return _bytes[13] & 0x0f; }
    uint16_t length() const { return static_cast<uint16_t>((_bytes[14] << 8) | _bytes[15]); }

    // The whole header as on the wire: fixedSize plus length() bytes.
    unsigned char const* data() const { return _bytes.data(); }
    size_t size() const { return _bytes.size(); }

    // The address block (blockSize(family()) bytes).
    unsigned char const* block() const { return _bytes.data() + fixedSize; }

    // The TLV bytes behind the address block; tlvSize() may be 0.
    unsigned char const* tlvs() const { return block() + blockSize(family()); }
    size_t tlvSize() const { return _bytes.size() - fixedSize - blockSize(family()); }

    // True when the first TLS TLV with a value has a non-zero first byte
    // (the client connected over TLS). A TLV that runs past the end stops
    // the walk with false.
    bool secure() const;

private:
    std::vector<unsigned char> _bytes;
};

} // namespace Quillmere::Network
