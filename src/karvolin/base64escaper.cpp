/*
 * Converts a text to base64 and back in place by pairing a filter BIO with a memory BIO. Encoding
 * pushes bytes through the filter and collects them from the sink; decoding pulls them through the
 * filter out of the source. Each BIO is freed by hand until the two are linked, after which one
 * guard owns both. A failed encoding leaves the text as it was, while a decoding that stops early
 * keeps what it has read.
 */
#include "karvolin/base64escaper.h"

#include "karvolin/openssl.h"

#include <climits>

namespace Karvolin::Internal {

namespace {

constexpr int noNewlines = 0x100; // BIO_FLAGS_BASE64_NO_NL
constexpr int shouldRetry = 8;    // BIO_FLAGS_SHOULD_RETRY
constexpr int controlFlush = 11;  // BIO_CTRL_FLUSH
constexpr int controlInfo = 3;    // BIO_CTRL_INFO

// A memory filter never asks for a retry forever; this bounds the loops in
// case one does.
constexpr int retryLimit = 64;

// Frees a filter chain on every path.
class Chain {
public:
    Chain(OpenSSL const& library, bio_st* head) : _library(library), _head(head) {}
    Chain(Chain const&) = delete;
    Chain& operator=(Chain const&) = delete;
    ~Chain()
    {
        if (_head != nullptr) _library.BIO_free_all(_head);
    }

private:
    OpenSSL const& _library;
    bio_st* _head;
};

} // namespace

std::string& Base64Escaper::encode(std::string& text) const
{
    OpenSSL const& ssl = OpenSSL::instance();
    if (!ssl.loaded()) return text;

    bio_st* filter = ssl.BIO_new(ssl.BIO_f_base64());
    if (filter == nullptr) return text;
    bio_st* sink = ssl.BIO_new(ssl.BIO_s_mem());
    if (sink == nullptr) {
        ssl.BIO_free_all(filter);
        return text;
    }
    // Set before any data passes: by default the filter breaks its output into lines.
    ssl.BIO_set_flags(filter, noNewlines);
    Chain chain(ssl, ssl.BIO_push(filter, sink));

    size_t written = 0;
    int retries = 0;
    while (written < text.size()) {
        size_t left = text.size() - written;
        int chunk = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        int result = ssl.BIO_write(filter, text.data() + written, chunk);
        if (result > 0) {
            written += static_cast<size_t>(result);
            retries = 0;
            continue;
        }
        // Only a run of failures counts, since progress resets it: 64 retries pass, the 65th gives
        // up with the text still untouched.
        if (ssl.BIO_test_flags(filter, shouldRetry) == 0 || ++retries > retryLimit) return text;
    }
    // The filter works in groups of three bytes and holds back a remainder: for "abcd", the
    // closing "ZA==" comes out only here.
    ssl.BIO_ctrl(filter, controlFlush, 0, nullptr);

    char* data = nullptr;
    long size = ssl.BIO_ctrl(sink, controlInfo, 0, &data);
    if (size < 0 || (size > 0 && data == nullptr)) return text;
    // The bytes belong to the sink, so they are copied before the guard frees it.
    text.assign(data == nullptr ? "" : data, static_cast<size_t>(size));
    return text;
}

std::string& Base64Escaper::decode(std::string& text) const
{
    OpenSSL const& ssl = OpenSSL::instance();
    if (!ssl.loaded() || text.size() > static_cast<size_t>(INT_MAX)) return text;

    // The source reads from its own copy of the input, because the text is
    // emptied and refilled while it is read.
    std::string const input = text;
    bio_st* filter = ssl.BIO_new(ssl.BIO_f_base64());
    if (filter == nullptr) return text;
    bio_st* source = ssl.BIO_new_mem_buf(input.data(), static_cast<int>(input.size()));
    if (source == nullptr) {
        ssl.BIO_free_all(filter);
        return text;
    }
    ssl.BIO_set_flags(filter, noNewlines);
    Chain chain(ssl, ssl.BIO_push(filter, source));

    // Emptied only once the chain stands, so that a failed setup leaves the input in place.
    text.clear();
    char buffer[8192];
    int retries = 0;
    while (true) {
        int result = ssl.BIO_read(filter, buffer, sizeof buffer);
        if (result > 0) {
            text.append(buffer, static_cast<size_t>(result));
            retries = 0;
            continue;
        }
        if (result == 0 || ssl.BIO_test_flags(filter, shouldRetry) == 0 || ++retries > retryLimit) break;
    }
    return text;
}

} // namespace Karvolin::Internal
