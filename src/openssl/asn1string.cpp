/*
 * Converts an ASN.1 string to UTF-8 and keeps the result: utf8() fills the text and length that
 * length() then reads, and the destructor frees the text.
 */
#include "openssl/asn1string.h"

#include "openssl/openssl.h"

#include <cstring>

namespace Quillmere::OpenSSL {

Asn1String::~Asn1String()
{
    if (_text != nullptr) CRYPTO_free(_text);
}

char const* Asn1String::utf8() const
{
    if (_text != nullptr) return reinterpret_cast<char const*>(_text);
    if (_string == nullptr || _refused) return nullptr;
    unsigned char* text = nullptr;
    int result = ASN1_STRING_to_UTF8(&text, _string);
    if (result < 0 || text == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    auto length = static_cast<size_t>(result);
    // The bytes "a", NUL, "b" convert to length 3 while strlen finds 1, so the text is refused.
    if (std::strlen(reinterpret_cast<char const*>(text)) != length) {
        CRYPTO_free(text);
        _refused = true;
        return nullptr;
    }
    _text = text;
    _length = length;
    return reinterpret_cast<char const*>(_text);
}

size_t Asn1String::length() const
{
    return utf8() != nullptr ? _length : 0;
}

} // namespace Quillmere::OpenSSL
