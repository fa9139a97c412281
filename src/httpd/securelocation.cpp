/*
 * Builds the https address for redirecting a plain request from its host header and resource;
 * without a usable host it throws before any text is made.
 */
#include "httpd/securelocation.h"

#include "httpd/header.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Httpd {

SecureLocation::SecureLocation(Header const& header, unsigned short port)
{
    char const* host = header.get("host");
    if (host == nullptr) throw std::runtime_error("no host header set");
    size_t length = std::strlen(host);
    // The port goes; an IPv6 literal keeps the colons inside its brackets.
    char const* from = host;
    // In "[::1]:8080" the search for the colon starts at the closing bracket and finds index 5, so
    // "[::1]" stays whole.
    if (*host == '[') {
        char const* close = std::strchr(host, ']');
        if (close != nullptr) from = close;
    }
    char const* colon = std::strchr(from, ':');
    if (colon != nullptr) length = static_cast<size_t>(colon - host);
    // A host of just ":8080" leaves nothing before the colon and counts as missing.
    if (length == 0) throw std::runtime_error("no host header set");
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes.
        auto byte = static_cast<unsigned char>(host[i]);
        if (byte <= ' ' || byte == 0x7f) throw std::runtime_error("invalid host header");
    }
    _text = "https://";
    _text.append(host, length);
    if (port != 443) {
        _text += ':';
        _text += std::to_string(port);
    }
    _text += header.resource().text();
}

} // namespace Quillmere::Httpd
