#include "dns/spfcidr.h"

#include "toolbox/ascii.h"

#include <stdexcept>

namespace Quillmere::Dns::Spf2::Cidr {

namespace {

using Toolbox::Ascii::isDigit;

// Reads "/" and a length of at most `width` digits and `maximum` in value;
// returns the length and sets `consumed`.
int read(char const* text, size_t width, int maximum, char const* invalid, char const* illegal, size_t& consumed)
{
    if (text[0] != '/' || !isDigit(text[1])) throw std::runtime_error(invalid);
    if (text[1] == '0') {
        consumed = 2;
        return 0;
    }
    int value = 0;
    size_t taken = 0;
    while (taken < width && isDigit(text[1 + taken])) {
        value = value * 10 + (text[1 + taken] - '0');
        ++taken;
    }
    if (value > maximum) throw std::runtime_error(illegal);
    consumed = 1 + taken;
    return value;
}

} // namespace

Ip4::Ip4(char const* text)
{
    _length = read(text, 2, 32, "invalid ipv4-cidr-length", "illegal ipv4-cidr-length", _consumed);
}

Ip6::Ip6(char const* text)
{
    _length = read(text, 3, 128, "invalid ipv6-cidr-length", "illegal ipv6-cidr-length", _consumed);
}

Dual::Dual(char const* text)
{
    if (text[0] != '/') throw std::runtime_error("invalid dual-cidr-length");
    if (text[1] != '/') {
        Ip4 ip4(text);
        _ip4 = ip4.length();
        _consumed = ip4.consumed();
        // Both lengths may be given, the IPv4 one first.
        if (text[_consumed] != '/' || text[_consumed + 1] != '/') return;
    }
    Ip6 ip6(text + _consumed + 1);
    _ip6 = ip6.length();
    _consumed += 1 + ip6.consumed();
}

} // namespace Quillmere::Dns::Spf2::Cidr
