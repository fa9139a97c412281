// The digest modifiers md5, sha1, sha256 and sha512 over the OpenSSL binding.

#include "karvolin/modifiers.h"
#include "karvolin/openssl.h"

namespace Karvolin::Internal {

namespace {

using Parameters = std::vector<VariantValue>;
using Digest = Dynamic::Function<OpenSSL::Digest> const;

// The member pointer selects which bound function runs. `size` must be that digest's length in
// bytes and at most 64, the size of the buffer it is written to.
VariantValue digest(Value const& input, Digest OpenSSL::*function, size_t size)
{
    return guarded([&] {
        OpenSSL const& ssl = OpenSSL::instance();
        // Checked before the call, because a function of a library that did not open throws
        // std::bad_function_call when called.
        if (!ssl.loaded()) throw Modifier::NoModification();
        std::string text = input.toString();
        unsigned char bytes[64];
        (ssl.*function)(reinterpret_cast<unsigned char const*>(text.data()), text.size(), bytes);
        static char const digits[] = "0123456789abcdef";
        std::string result;
        result.reserve(size * 2);
        for (size_t i = 0; i < size; ++i) {
            // The high four bits come first, so the byte 0x3f becomes "3f" and the 16 bytes of an
            // MD5 digest become 32 characters.
            result += digits[bytes[i] >> 4];
            result += digits[bytes[i] & 0x0f];
        }
        return VariantValue(std::move(result));
    });
}

} // namespace

VariantValue Md5Modifier::modify(Value const& input, Parameters const&) { return digest(input, &OpenSSL::MD5, 16); }
VariantValue Sha1Modifier::modify(Value const& input, Parameters const&) { return digest(input, &OpenSSL::SHA1, 20); }

VariantValue Sha256Modifier::modify(Value const& input, Parameters const&)
{
    return digest(input, &OpenSSL::SHA256, 32);
}

VariantValue Sha512Modifier::modify(Value const& input, Parameters const&)
{
    return digest(input, &OpenSSL::SHA512, 64);
}

} // namespace Karvolin::Internal
