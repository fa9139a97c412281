/*
 * Splits the text of a proxy option from left to right into scheme, host and port. The port is
 * checked before the host, so a text with both wrong reports the port. Every failure leaves the
 * constructor as an exception, so no half-parsed Proxy remains.
 */
#include "browse/proxy.h"

#include "dns/hostname.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <string_view>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

struct Scheme {
    char const* prefix;
    int type;
    uint16_t port;
};

constexpr Scheme schemes[] = {
    {"http://", Proxy::http, 80},
    {"socks://", Proxy::socks, 1080},
    {"haproxy://", Proxy::haproxy, 80},
};

// Exactly the decimal form of a number 0 to 65535.
uint16_t portNumber(std::string_view text)
{
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow; "0" passes,
    // "080" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) {
        throw std::runtime_error("invalid port");
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw std::runtime_error("invalid port");
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) throw std::runtime_error("invalid port");
    return static_cast<uint16_t>(value);
}

} // namespace

Proxy::Proxy(char const* text)
{
    std::string_view rest(text == nullptr ? "" : text);
    if (rest.empty()) throw std::runtime_error("empty proxy url");
    Scheme const* scheme = nullptr;
    for (Scheme const& candidate : schemes) {
        std::string_view prefix(candidate.prefix);
        if (rest.size() >= prefix.size() && ::strncasecmp(rest.data(), prefix.data(), prefix.size()) == 0) {
            scheme = &candidate;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    if (scheme == nullptr) throw std::runtime_error("unknown proxy type");
    rest = rest.substr(0, rest.find('/'));
    std::string_view host = rest, portText;
    bool bracketed = !rest.empty() && rest.front() == '[';
    // The search starts at the bracket's end to skip the address's own colons: "[::1]:1080" splits
    // into "[::1]" and "1080". Without a "]" nothing is found, and the check of the last character
    // rejects the host.
    size_t colon = bracketed ? rest.find(':', rest.find(']')) : rest.find(':');
    if (colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    // Only a missing colon selects the default; "proxy:" has an empty port and throws.
    uint16_t number = colon == std::string_view::npos ? scheme->port : portNumber(portText);
    if (bracketed) {
        in6_addr address;
        // For a lone "[" the size test keeps the subtraction from wrapping around.
        std::string inner(host.substr(1, host.size() >= 2 ? host.size() - 2 : 0));
        if (host.size() < 2 || host.back() != ']' || ::inet_pton(AF_INET6, inner.c_str(), &address) != 1) {
            throw std::runtime_error("invalid proxy host");
        }
        _host = inner;
    } else {
        if (host.empty()) throw std::runtime_error("invalid proxy host");
        _host = std::string(host);
        // Built only for the exception it throws on a bad name; _host keeps the spelling given.
        Dns::Hostname check(_host.c_str(), true);
    }
    _port = number;
    _type = scheme->type;
}

} // namespace Quillmere::Browse
