#include "browse/via.h"

#include "dns/context.h"
#include "dns/hostname.h"
#include "dns/ipaddresses.h"

#include <optional>
#include <stdexcept>

namespace Quillmere::Browse {

namespace {

// The address a proxy setting starts with: IPv4 0.0.0.0.
DNS::Ip unspecified4()
{
    return DNS::Ip("0.0.0.0");
}

DNS::Ip lookup(std::string const& host)
{
    // An address needs no name: IPv6 addresses are no host names at all.
    if (std::optional<DNS::Ip> const literal = DNS::Ip::parse(host.c_str())) return *literal;
    Dns::Context context;
    Dns::Hostname name(host.c_str(), false);
    Dns::IpAddresses addresses(context, name.ascii(), 0);
    for (auto const& address : addresses) {
        if (address.version() == 4) return address;
    }
    for (auto const& address : addresses) {
        if (address.version() == 6) return address;
    }
    throw std::runtime_error("no ips associated with hostname");
}

} // namespace

Via::Via(Proxy const& proxy) : Proxy(proxy), _address(unspecified4())
{
    _address = lookup(_host);
}

} // namespace Quillmere::Browse
