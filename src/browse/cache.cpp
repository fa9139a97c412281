/*
 * Rebuilds the URL text without its user information, hashes it and spells the digest in hex.
 */
#include "browse/cache.h"

#include "browse/url.h"
#include "openssl/openssl.h"

namespace Quillmere::Browse {

std::string Cache::key(Url const& url)
{
    // The scheme, "://", and everything from the host on: the user
    // information (and its "@") is left out.
    std::string_view scheme = url.scheme();
    std::string_view host = url.hostpart();
    std::string const& text = url.text();
    size_t from = host.data() != nullptr ? static_cast<size_t>(host.data() - text.data()) : scheme.size() + 3;
    std::string plain;
    plain.reserve(text.size());
    plain.append(scheme).append("://").append(text, from, std::string::npos);

    unsigned char digest[32];
    OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(plain.data()), plain.size(), digest);
    static char const hex[] = "0123456789abcdef";
    std::string key(64, '0');
    for (size_t i = 0; i < sizeof digest; ++i) {
        // High half first: 0x3a becomes '3', then 'a'.
        key[2 * i] = hex[digest[i] >> 4];
        key[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    return key;
}

} // namespace Quillmere::Browse
