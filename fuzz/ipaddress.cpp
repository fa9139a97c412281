// Addresses, ranges and reverse names as configuration and answers give them:
// a text is an address or the library's own error (the checking form
// answering as the constructor does), and an address written as text reads
// back to the same address, as the same address in every other spelling the
// library accepts, and through its reverse name. A range contains its own
// address.

#include "fuzz.h"

#include "dns/ipaddress.h"
#include "dns/ipmask.h"
#include "dns/iprange.h"
#include "dnslib/ip.h"
#include "dnslib/reverse.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string text(DNS::Ip const& ip)
{
    std::ostringstream stream;
    stream << ip;
    return stream.str();
}

// The address written as text and as a reverse name reads back the same.
void roundTrip(DNS::Ip const& ip)
{
    if (ip.version() != 4 && ip.version() != 6) return;
    std::string const written = text(ip);
    FUZZ_CHECK(DNS::Ip(written.c_str()) == ip);
    DNS::Reverse const reverse(ip);
    FUZZ_CHECK(DNS::Reverse(static_cast<char const*>(reverse)).ip() == ip);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    char const* const name = input.c_str();
    // The checking form agrees with the constructor.
    std::optional<DNS::Ip> const checked = DNS::Ip::parse(name);
    try {
        DNS::Ip const made(name);
        FUZZ_CHECK(checked && *checked == made);
    } catch (std::runtime_error const&) {
        FUZZ_CHECK(!checked);
    }
    try {
        DNS::Ip const ip(name);
        roundTrip(ip);
        // The system's numeric reading agrees (no name is ever looked up).
        FUZZ_CHECK(Quillmere::Dns::IpAddress(name, false) == ip);
    } catch (std::runtime_error const&) {
    }
    try {
        Quillmere::Dns::IpAddress address(name, false);
        roundTrip(address);
        ++address;
        roundTrip(address);
    } catch (std::runtime_error const&) {
    }
    try {
        Quillmere::Dns::IpRange const range(input.data(), input.size());
        FUZZ_CHECK(range.contains(range.ip()));
        FUZZ_CHECK(range.mask().bits() <= (range.ip().version() == 4 ? 32 : 128));
        roundTrip(Quillmere::Dns::IpAddress(range.mask()));
    } catch (std::runtime_error const&) {
    }
    for (unsigned char version : {4, 6}) {
        try {
            Quillmere::Dns::IpMask const mask(version, input.data(), input.size());
            FUZZ_CHECK(mask.bits() <= (version == 4 ? 32 : 128));
        } catch (std::runtime_error const&) {
        }
    }
    try {
        DNS::Reverse const reverse(name);
        DNS::Ip const ip = reverse.ip();
        roundTrip(ip);
    } catch (std::runtime_error const&) {
    }
    return 0;
}
