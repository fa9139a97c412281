#include "mime/auth/dkimkey.h"

#include "openssl/exception.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/signature.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

// RFC 8301 makes 1024 bits the least a verifier accepts.
constexpr int MinimumBits = 1024;

// The longest label and the longest name of the DNS.
constexpr size_t MaximumLabel = 63;
constexpr size_t MaximumName = 253;

// Whether `text` is one or more (`labels` or more) dot-separated labels of
// RFC 5321's sub-domain form: letters and digits, hyphens only inside.
bool labels(char const* text, size_t least)
{
    if (text == nullptr) return false;
    size_t const length = std::strlen(text);
    if (length == 0 || length > MaximumName) return false;
    size_t count = 0;
    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && text[end] != '.') ++end;
        size_t const size = end - start;
        if (size == 0 || size > MaximumLabel) return false;
        if (text[start] == '-' || text[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i) {
            auto const c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80 || (!std::isalnum(c) && c != '-')) return false;
        }
        ++count;
        start = end + 1;
    }
    return count >= least;
}

// The key text, after the selector and the domain passed their checks: the
// cheap checks come before any work on the key.
char const* checkedKey(Dns::Hostname const& domain, char const* selector, char const* key)
{
    if (!DkimKey::validSelector(selector)) throw std::runtime_error("invalid DKIM selector");
    if (!DkimKey::validDomain(domain.ascii())) throw std::runtime_error("invalid DKIM domain");
    return key;
}

} // namespace

bool DkimKey::validSelector(char const* text)
{
    return labels(text, 1);
}

bool DkimKey::validDomain(char const* text)
{
    return labels(text, 2);
}

DkimKey::DkimKey(Dns::Hostname domain, char const* selector, char const* key, char const* algorithm, bool report)
    : PrivateKey(checkedKey(domain, selector, key)), _domain(std::move(domain)), _selector(selector),
      _algorithm("rsa-sha256"), _report(report)
{
    // Every name of the algorithm signs with sha256: sha1 is no longer safe
    // (RFC 8301), and rsa-sha512 is no algorithm of DKIM.
    static_cast<void>(algorithm);
    if (OpenSSL::EVP_PKEY_bits(this->key()) < MinimumBits) {
        throw OpenSSL::Exception("RSA key shorter than 1024 bits");
    }

    // Proves that the key signs before a message depends on it.
    OpenSSL::Key reference(this->key());
    OpenSSL::Signature test(reference, "sha256");
    test.sign("X", 1);
}

DkimKey::~DkimKey() = default;

} // namespace Quillmere::Mime
