#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 address, or no address (version 0).
//
// The address bytes are kept in network byte order; an IPv4 address uses the
// first 4 of the 16 bytes. Wherever an IPv6 address is taken in, the
// IPv4-mapped form ::ffff:a.b.c.d is stored as the IPv4 address a.b.c.d, so
// that one host never has two spellings.
//
// A plain value without shared state: intentionally copyable; any thread may
// use its own copies.

namespace DNS {

class A;
class AAAA;
class Record;

class Ip {
public:
    // No address: version 0, all bytes zero.
    Ip();

    // A numeric address text (no name resolution). Throws std::runtime_error
    // "invalid IP address supplied" when the text is not one, and
    // "wrong IP protocol version supplied" for another address family.
    explicit Ip(char const* text);

    // The checking form of the text constructor: the address, or nothing
    // where that constructor throws. Never throws.
    static std::optional<Ip> parse(char const* text) noexcept;

    Ip(in_addr const* address);
    Ip(in_addr const& address);
    Ip(in6_addr const* address);
    Ip(in6_addr const& address);

    // From a socket address of family AF_INET or AF_INET6; any other family
    // throws std::runtime_error "wrong type".
    explicit Ip(sockaddr const* address);

    // The address that a record reader read.
    Ip(A const& record);
    Ip(AAAA const& record);

    // From an A or AAAA record; other types throw std::runtime_error
    // "Ips can only be extracted from A and AAAA records".
    explicit Ip(Record const& record);

    Ip(Ip const&) = default;
    Ip& operator=(Ip const&) = default;
    virtual ~Ip() = default;

    // Takes an IPv6 address (IPv4-mapped ones become version 4).
    Ip& operator=(in6_addr const* address);

    // 0, 4 or 6.
    int version() const { return _version; }

    // The address bytes: 4 for version 4, 16 for version 6, none otherwise.
    unsigned char const* data() const { return _address.bytes; }
    size_t size() const { return _version == 4 ? 4 : _version == 6 ? 16 : 0; }

    // Views of the address bytes.
    operator in_addr const*() const { return &_address.v4; }
    operator in6_addr const*() const { return &_address.v6; }
    operator in_addr const&() const { return _address.v4; }
    operator in6_addr const&() const { return _address.v6; }

    // Orders by version first, then by the address bytes; 0 when equal.
    int compare(Ip const& other) const;
    bool operator<(Ip const& other) const { return compare(other) < 0; }
    bool operator==(Ip const& other) const { return compare(other) == 0; }
    bool operator!=(Ip const& other) const { return compare(other) != 0; }

    // The complement: of all 16 bytes for version 6, else of the first 4
    // bytes as an IPv4 address (so ~ of no address is 255.255.255.255).
    Ip operator~() const;

    // Byte-wise or / and with an address of the same version; an address of
    // another version leaves this one unchanged.
    Ip& operator|=(Ip const& other);
    Ip& operator&=(Ip const& other);

protected:
    // Reads a numeric address text into `ip`: null, or the text of the
    // error that the text constructor throws.
    static char const* read(char const* text, Ip& ip) noexcept;

    // Stores 16 bytes by the IPv4-mapped rule.
    void assign6(unsigned char const* bytes);
    // Stores 4 bytes as an IPv4 address.
    void assign4(unsigned char const* bytes);

    uint8_t _version = 0;
    union {
        in_addr v4;
        in6_addr v6;
        unsigned char bytes[16];
    } _address;
};

// Writes the text form of the address.
std::ostream& operator<<(std::ostream& stream, Ip const& ip);

} // namespace DNS
