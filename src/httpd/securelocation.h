#pragma once

#include <string>

// SecureLocation is where a plain request is sent when the server also
// listens for TLS: "https://", the request's host without its port, the
// secure port unless it is 443, and the request's full resource.
//
// Owns its text: intentionally copyable.

namespace Quillmere::Httpd {

class Header;

class SecureLocation {
public:
    // Throws std::runtime_error "no host header set" without a "host" line,
    // "invalid host header" when the host holds blanks or control bytes
    // (which would end the location line early).
    SecureLocation(Header const& header, unsigned short port);
    virtual ~SecureLocation() = default;

    std::string const& text() const { return _text; }

private:
    std::string _text;
};

} // namespace Quillmere::Httpd
