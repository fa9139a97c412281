#include "browse/ipaddresses.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Quillmere::Browse {

IpAddresses::IpAddresses(char const* text, size_t size)
{
    std::string_view rest(text, text == nullptr ? 0 : size);
    while (!rest.empty()) {
        size_t separator = rest.find_first_of(";,");
        std::string_view entry = rest.substr(0, separator);
        parse_entry(entry.data(), entry.size());
        // One separator may end the text; two in a row make an empty entry,
        // which fails as an address.
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
}

uint16_t IpAddresses::parse_port(char const* text, size_t size)
{
    if (size == 0) throw std::runtime_error("invalid port number");
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') throw std::runtime_error("invalid port number");
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 65535) throw std::runtime_error("invalid port number");
    }
    if (value == 0) throw std::runtime_error("invalid port number");
    return static_cast<uint16_t>(value);
}

Dns::IpRange IpAddresses::parse_range(char const* text, size_t size)
{
    // A slash with nothing behind it is a mistake, not "the whole address".
    if (size > 0 && text[size - 1] == '/') throw std::runtime_error("invalid prefix length");
    return Dns::IpRange(text, size);
}

void IpAddresses::parse_entry(char const* text, size_t size)
{
    std::string_view entry(text, size);
    size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) return add(parse_range(text, size), 0);
    if (entry.front() == '[') {
        if (entry.back() == ']') return add(parse_range(text + 1, size - 2), 0);
        if (colon > 1 && entry[colon - 1] == ']') {
            uint16_t port = parse_port(text + colon + 1, size - colon - 1);
            return add(parse_range(text + 1, colon - 2), port);
        }
    }
    // An IPv6 address keeps every colon it has; any other entry with a
    // colon ends in a port.
    try {
        Dns::IpRange whole = parse_range(text, size);
        if (whole.ip().version() == 6) return add(whole, 0);
    } catch (std::runtime_error const&) {
        // read as address and port below
    }
    uint16_t port = parse_port(text + colon + 1, size - colon - 1);
    add(parse_range(text, colon), port);
}

bool IpAddresses::contains(DNS::Ip const& ip, uint16_t port) const
{
    for (Entry const& entry : _entries) {
        if ((entry.port == 0 || entry.port == port) && entry.range.contains(ip)) return true;
    }
    return false;
}

} // namespace Quillmere::Browse
