/*
 * Each connect request passes through one gate here: a URL is reduced to host, port and a TLS
 * flag, the address is checked, and only then does the base class open the connection. Refusals
 * and runtime errors both become a Failure operation, so callers handle one kind of result. The
 * check runs on the address as given and on any IPv4 address embedded in it.
 */
#include "browse/connector.h"

#include "browse/downloaderror.h"
#include "browse/failure.h"
#include "browse/proxy.h"
#include "browse/url.h"
#include "browse/via.h"

#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

// The IPv4 address that a NAT64 address (RFC 6052 well-known prefix
// 64:ff9b::/96) stands for; version 0 for any other address.
DNS::Ip embedded(DNS::Ip const& ip)
{
    static unsigned char const prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (ip.version() != 6 || std::memcmp(ip.data(), prefix, sizeof prefix) != 0) return DNS::Ip();
    in_addr address{};
    // The last 4 of the 16 bytes are already in network order, as in_addr wants them:
    // 64:ff9b::a00:1 gives 10.0.0.1.
    std::memcpy(&address, ip.data() + 12, 4);
    return DNS::Ip(address);
}

// Whether every byte of an address is zero: 0.0.0.0 or ::, the unspecified
// addresses, which Linux routes to the local machine.
bool zero(DNS::Ip const& ip)
{
    // Ordinary addresses reach this as the version 0 result of embedded(), which must count as not
    // zero, or unspecified() would refuse them all.
    if (ip.version() == 0) return false;
    for (size_t i = 0; i < ip.size(); ++i) {
        if (ip.data()[i] != 0) return false;
    }
    return true;
}

// A match on either spelling is enough, for denying and for allowing alike; the version test skips
// an inner address that does not exist.
bool covers(IpAddresses const& list, DNS::Ip const& ip, DNS::Ip const& inner, unsigned short port)
{
    return list.contains(ip, port) || (inner.version() == 4 && list.contains(inner, port));
}

bool startsWith(std::string const& text, char const* prefix)
{
    size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

} // namespace

Connector::Connector(Event::Loop* loop, DNS::Ip const& local) : Base(loop, local) {}

Connector::~Connector() = default;

bool Connector::unspecified(DNS::Ip const& ip)
{
    return zero(ip) || zero(embedded(ip));
}

bool Connector::allowed(DNS::Ip const& ip, unsigned short port) const
{
    // A connect to "no address" reaches this machine: no list can allow it.
    if (unspecified(ip)) return false;
    DNS::Ip inner = embedded(ip);
    if (!covers(_blacklist, ip, inner, port)) return true;
    return covers(_whitelist, ip, inner, port);
}

Operation* Connector::connect(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                              Handler* handler)
{
    if (!allowed(ip, port)) return new Failure(loop(), "IP blacklisted", handler);
    try {
        return open(hostname, ip, port, https, handler);
    } catch (std::runtime_error const& error) {
        // Only runtime errors are turned into a Failure; other exceptions pass to the caller.
        return new Failure(loop(), error.what(), DownloadError::causeOf(error), handler);
    }
}

Operation* Connector::connect(Url const& url, DNS::Ip const& ip, Handler* handler)
{
    std::string const& text = url.text();
    // The two prefixes differ at their fifth character, so the order of these tests does not
    // matter.
    if (startsWith(text, "http://")) return connect(url.host(), ip, url.effectiveport(), false, handler);
    if (startsWith(text, "https://")) return connect(url.host(), ip, url.effectiveport(), true, handler);
    return new Failure(loop(), "protocol not supported", handler);
}

bool Connector::proxy(Proxy const& proxy)
{
    // The route is built completely before via() takes it, so a throwing constructor leaves the
    // current one untouched.
    std::unique_ptr<Via> route;
    try {
        route = std::make_unique<Via>(proxy);
    } catch (std::exception const&) {
        return false;
    }
    via(std::move(route));
    return true;
}

} // namespace Quillmere::Browse
