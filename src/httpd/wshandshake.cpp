/*
 * Computes the accept value once in the constructor and formats it as a header line on request,
 * while the protocol line is built or left empty at construction.
 */
#include "httpd/wshandshake.h"

#include "openssl/base64.h"
#include "openssl/openssl.h"

#include <cstring>

namespace Quillmere::Httpd::WS {

Confirmation::Confirmation(char const* key)
{
    std::string text(key);
    // The - 1 keeps the array's terminating zero out of the digest.
    text.append(guid, sizeof(guid) - 1);
    unsigned char digest[20];
    OpenSSL::SHA1(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
    _value = OpenSSL::Base64::encode(reinterpret_cast<char const*>(digest), sizeof(digest), false);
}

std::string Confirmation::line() const
{
    return "Sec-WebSocket-Accept: " + _value + "\r\n";
}

Protocol::Protocol(char const* value)
{
    if (std::strpbrk(value, "\r\n") != nullptr) return;
    _line.append("Sec-WebSocket-Protocol: ").append(value).append("\r\n");
}

} // namespace Quillmere::Httpd::WS
