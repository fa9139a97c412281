/*
 * Builds the quoted tag from an MD5 digest, so equal contents give equal tags.
 */
#include "httpd/etag.h"

#include "openssl/openssl.h"

namespace Quillmere::Httpd {

ETag::ETag(char const* data, size_t size)
{
    static char const digits[] = "0123456789abcdef";
    unsigned char digest[16];
    OpenSSL::MD5(reinterpret_cast<unsigned char const*>(data), size, digest);
    _text.reserve(34);
    _text += '"';
    for (unsigned char byte : digest) {
        // High half first: byte 0x4f becomes "4", then "f".
        _text += digits[byte >> 4];
        _text += digits[byte & 15];
    }
    _text += '"';
}

} // namespace Quillmere::Httpd
