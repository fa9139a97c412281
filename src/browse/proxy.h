#pragma once

#include <cstdint>
#include <string>

// Proxy is the proxy that downloads go through, as the option
// download-proxy gives it: a scheme that names the kind, a host and an
// optional port; whatever follows the first "/" after the host is ignored.
//
//   scheme        kind                          default port
//   "http://"     HTTP CONNECT tunnel           80
//   "socks://"    SOCKS5 tunnel                 1080
//   "haproxy://"  PROXY protocol header first   80
//
// The scheme is compared ignoring case. The host is a host name (checked by
// the strict rules) or an IPv6 address in brackets (kept without them). The
// port is exactly a decimal number 0 to 65535: no sign, no leading zero, not
// empty. User credentials are not supported. Failures throw
// std::runtime_error: "empty proxy url", "unknown proxy type", "invalid
// port", "invalid proxy host" (no host, or brackets around something other
// than an IPv6 address), or the host name's own exception (Quillmere::Dns::IdnException).
//
// A plain value: intentionally copyable; the routing of later issues derives
// from it.

namespace Quillmere::Browse {

class Proxy {
public:
    enum Type { http = 0, socks = 1, haproxy = 2 };

    // Parses a zero-terminated text (null counts as empty).
    explicit Proxy(char const* text);
    virtual ~Proxy() = default;

    // The host name, or the IPv6 address without brackets.
    std::string const& host() const { return _host; }
    uint16_t port() const { return _port; }
    int type() const { return _type; }

protected:
    Proxy() = default;

    std::string _host;
    uint16_t _port = 0;
    int _type = http;
};

} // namespace Quillmere::Browse
