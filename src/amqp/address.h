#pragma once

#include "amqp/login.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// A parsed broker address:
//   amqp[s]://[user[:password]@]host[:port][/vhost][?key=value&key=value]
//
// The scheme amqps selects TLS and the default port 5671 (else 5672). The
// virtual host is percent-decoded ("%2f" is "/"); an empty one is "/".
// Options are kept in a map whose keys compare case-insensitively; the
// library itself reads "connectTimeout" and "connectionOrder".
//
// Failures raise std::runtime_error: a wrong scheme, or a port outside 1 to
// 65535. Error texts never contain the address, so a password in it is never
// shown. Plain value, intentionally copyable.

namespace AMQP {

class Address {
public:
    // Orders option keys case-insensitively (strcasecmp).
    struct icasecmp {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    // Parses [data, data + size). Raises std::runtime_error on a wrong scheme
    // or an invalid port.
    Address(const char* data, size_t size);
    explicit Address(const std::string& text) : Address(text.data(), text.size()) {}
    virtual ~Address() = default;
    Address(const Address&) = default;
    Address& operator=(const Address&) = default;

    bool secure() const { return _secure; }
    const Login& login() const { return _login; }
    const std::string& hostname() const { return _hostname; }
    uint16_t port() const { return _port; }
    const std::string& vhost() const { return _vhost; }

    // The value stored under `name` (any letter case), or null.
    const char* option(const char* name) const;
    // The value under `name` read as a number (atoll, narrowed to int), or
    // `fallback` when the option is absent.
    int option(const char* name, int fallback) const;

private:
    bool _secure = false;
    Login _login;
    std::string _hostname;
    uint16_t _port = 5672;
    std::string _vhost = "/";
    std::map<std::string, std::string, icasecmp> _options;
};

} // namespace AMQP
