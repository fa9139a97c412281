/*
 * Encodes by writing the input through a base64 filter BIO into a memory BIO and copying the
 * collected text out.
 */
#include "openssl/base64.h"

#include "openssl/bio.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <climits>

namespace Quillmere::OpenSSL {

std::string Base64::encode(char const* data, size_t size, bool newlines)
{
    // Declared in this order so that the memory BIO is freed first.
    Bio filter(BIO_f_base64());
    Bio memory(BIO_s_mem());
    if (!newlines) BIO_set_flags(filter.bio(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(filter.bio(), memory.bio());

    size_t done = 0;
    while (done < size) {
        // BIO_write takes an int length, so larger input goes in several chunks.
        int chunk = static_cast<int>(std::min<size_t>(size - done, INT_MAX));
        int written = BIO_write(filter.bio(), data + done, chunk);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (!BIO_test_flags(filter.bio(), BIO_FLAGS_SHOULD_RETRY)) {
            return std::string();
        }
    }
    // The filter holds back an incomplete group until it is flushed; without this the padded end
    // of the text would be missing.
    BIO_ctrl(filter.bio(), BIO_CTRL_FLUSH, 0, nullptr);

    char* contents = nullptr;
    long length = BIO_ctrl(memory.bio(), BIO_CTRL_INFO, 0, &contents);
    if (contents == nullptr || length <= 0) return std::string();
    // The pointer refers to the memory BIO's own buffer, so the text is copied before that BIO is
    // freed.
    return std::string(contents, static_cast<size_t>(length));
}

} // namespace Quillmere::OpenSSL
