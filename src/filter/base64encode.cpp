#include "filter/base64encode.h"

#include "openssl/openssl.h"

#include <algorithm>

namespace Quillmere::Filter {

namespace {

// Input is handed to the library in pieces of this size, and the text made
// from each piece is passed on before the next one, so that the memory BIO
// stays small (and in the cache) however large a call is.
constexpr size_t Piece = 3 * 1024;

} // namespace

Base64Encode::Base64Encode(Result* next)
    : Filter(next), _b64(OpenSSL::BIO_f_base64()), _mem(OpenSSL::BIO_s_mem())
{
    OpenSSL::BIO_set_flags(_b64.bio(), OpenSSL::BIO_FLAGS_BASE64_NO_NL);
    OpenSSL::BIO_push(_b64.bio(), _mem.bio());
}

Base64Encode::~Base64Encode()
{
    flush();
}

size_t Base64Encode::drain()
{
    char* contents = nullptr;
    long length = OpenSSL::BIO_ctrl(_mem.bio(), OpenSSL::BIO_CTRL_INFO, 0, &contents);
    if (contents == nullptr || length <= 0) return 0;
    size_t total = _next->append(contents, static_cast<size_t>(length), false);
    OpenSSL::BIO_ctrl(_mem.bio(), OpenSSL::BIO_CTRL_RESET, 0, nullptr);
    return total;
}

size_t Base64Encode::process(char const* data, size_t size, bool)
{
    size_t total = 0;
    size_t done = 0;
    while (done < size) {
        int piece = static_cast<int>(std::min(size - done, Piece));
        int written = OpenSSL::BIO_write(_b64.bio(), data + done, piece);
        if (written > 0) {
            done += static_cast<size_t>(written);
            total += drain();
        } else if (!OpenSSL::BIO_test_flags(_b64.bio(), OpenSSL::BIO_FLAGS_SHOULD_RETRY)) {
            break;
        }
    }
    return total + drain();
}

size_t Base64Encode::flush()
{
    OpenSSL::BIO_ctrl(_b64.bio(), OpenSSL::BIO_CTRL_FLUSH, 0, nullptr);
    size_t total = drain();
    return total + _next->flush();
}

} // namespace Quillmere::Filter
