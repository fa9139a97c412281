// PROXY protocol version 2 headers from load balancers. A header parses
// from the front of any bytes or fails with std::runtime_error; one that
// parses holds exactly the bytes its length field names, and every prefix
// of it is measured without being refused, as the reader measures the
// bytes while they trickle in, the header's size known once the fixed part
// is in (pieces give what the whole gives). The addresses read from it
// build a header that parses back to the same addresses; and a header
// built from addresses and ports taken from the input parses back to them.

#include "fuzz.h"

#include "network/netaddress.h"
#include "network/proxyheader.h"

#include "dnslib/ip.h"

#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string_view>

using Quillmere::Network::PeerAddress;
using Quillmere::Network::ProxyHeader;
using Quillmere::Network::SocketAddress;

namespace {

// Builds a header from the two ends, parses it and checks that the ends
// come back.
void roundTrip(DNS::Ip const& source, uint16_t sourceport, DNS::Ip const& destination, uint16_t destinationport)
{
    if (source.version() != destination.version()) {
        try {
            ProxyHeader const built(source, sourceport, destination, destinationport);
            FUZZ_CHECK(!"a header was built from addresses of two versions");
        } catch (std::runtime_error const&) {
        }
        return;
    }
    ProxyHeader const built(source, sourceport, destination, destinationport);
    FUZZ_CHECK(built.version() == 2 && built.command() == ProxyHeader::proxy && built.transport() == 1);
    FUZZ_CHECK(built.size() == ProxyHeader::fixedSize + built.length());
    FUZZ_CHECK(built.tlvSize() == 0 && !built.secure());
    FUZZ_CHECK(ProxyHeader::measure(reinterpret_cast<char const*>(built.data()), built.size()) == built.size());
    ProxyHeader const parsed(reinterpret_cast<char const*>(built.data()), built.size());
    FUZZ_CHECK(parsed.size() == built.size() && std::memcmp(parsed.data(), built.data(), built.size()) == 0);
    PeerAddress const peer(parsed);
    SocketAddress const local(parsed);
    FUZZ_CHECK(peer.ip() == source && peer.port() == sourceport);
    FUZZ_CHECK(local.ip() == destination && local.port() == destinationport);
}

void parse(std::string_view bytes)
{
    auto block = std::make_unique<char[]>(bytes.size());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    char const* const data = block.get();
    std::unique_ptr<ProxyHeader> header;
    try {
        header = std::make_unique<ProxyHeader>(data, bytes.size());
    } catch (std::runtime_error const&) {
        return;
    }
    FUZZ_CHECK(header->size() == ProxyHeader::fixedSize + header->length());
    FUZZ_CHECK(header->size() <= bytes.size());
    FUZZ_CHECK(std::memcmp(header->data(), data, header->size()) == 0);
    FUZZ_CHECK(header->version() == 2 && header->family() <= 3 && header->transport() <= 2);
    FUZZ_CHECK(header->length() >= ProxyHeader::blockSize(header->family()));
    FUZZ_CHECK(ProxyHeader::fixedSize + ProxyHeader::blockSize(header->family()) + header->tlvSize() ==
               header->size());
    (void)header->secure();

    // Every prefix is measured, never refused; from the fixed part on it
    // names the whole size, and below the whole size it does not parse.
    for (size_t n = 0; n <= header->size(); ++n) {
        size_t const measured = ProxyHeader::measure(data, n);
        FUZZ_CHECK(measured == (n < ProxyHeader::fixedSize ? ProxyHeader::fixedSize : header->size()));
        if (n == header->size()) break;
        try {
            ProxyHeader const partial(data, n);
            FUZZ_CHECK(!"a partial header parsed");
        } catch (std::runtime_error const&) {
        }
    }
    // Exactly its own bytes give the same header.
    ProxyHeader const exact(data, header->size());
    FUZZ_CHECK(exact.size() == header->size());

    PeerAddress const peer(*header);
    SocketAddress const local(*header);
    if (header->family() == ProxyHeader::ipv4 || header->family() == ProxyHeader::ipv6) {
        roundTrip(peer.ip(), peer.port(), local.ip(), local.port());
    } else {
        FUZZ_CHECK(peer.port() == 0 && local.port() == 0 && peer.ip() == DNS::Ip("0.0.0.0"));
    }
}

// Two addresses of the version the input chooses, and two ports.
void build(Fuzz::Input& input)
{
    bool const six = input.byte() % 2 == 1;
    auto address = [&](int) {
        if (six) {
            in6_addr v6;
            for (auto& byte : v6.s6_addr) byte = input.byte();
            return DNS::Ip(v6);
        }
        in_addr v4;
        auto* bytes = reinterpret_cast<unsigned char*>(&v4.s_addr);
        for (int i = 0; i < 4; ++i) bytes[i] = input.byte();
        return DNS::Ip(v4);
    };
    DNS::Ip const source = address(0);
    DNS::Ip const destination = address(1);
    auto port = [&] {
        uint16_t const high = input.byte();
        return static_cast<uint16_t>(high << 8 | input.byte());
    };
    uint16_t const sourceport = port();
    uint16_t const destinationport = port();
    roundTrip(source, sourceport, destination, destinationport);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    parse(std::string_view(reinterpret_cast<char const*>(data), size));
    Fuzz::Input input(data, size);
    build(input);
    return 0;
}
