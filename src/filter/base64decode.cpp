#include "filter/base64decode.h"

#include "openssl/openssl.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Filter {

namespace {

// Text is handed to the library in pieces of at most this size (a whole
// number of groups) and decoded before the next one, so that the memory
// BIO stays small however large a call is.
constexpr size_t Piece = 48 * 1024;

} // namespace

Base64Decode::Base64Decode(bool multiline, Result* next)
    : Filter(next), _multiline(multiline), _b64(OpenSSL::BIO_f_base64()), _mem(OpenSSL::BIO_s_mem())
{
    // The library's own line mode decodes a line only once it is complete
    // and loses lines cut by a call, so line breaks are dropped here instead
    // and the filter always reads one line.
    OpenSSL::BIO_set_flags(_b64.bio(), OpenSSL::BIO_FLAGS_BASE64_NO_NL);
    OpenSSL::BIO_push(_b64.bio(), _mem.bio());
}

Base64Decode::~Base64Decode()
{
    flush();
}

size_t Base64Decode::flush()
{
    size_t total = 0;
    if (_heldSize >= 2) {
        std::fill(_held + _heldSize, _held + 4, '=');
        total += groups(_held, 4);
    }
    _heldSize = 0;
    return total + _next->flush();
}

size_t Base64Decode::process(char const* data, size_t size, bool)
{
    if (!_multiline) return decode(data, size);
    size_t total = 0;
    char text[4096];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        text[used++] = c;
        if (used == sizeof text) {
            total += decode(text, used);
            used = 0;
        }
    }
    return total + decode(text, used);
}

size_t Base64Decode::decode(char const* data, size_t size)
{
    size_t total = 0;
    if (_heldSize > 0) {
        size_t taken = std::min(4 - _heldSize, size);
        std::memcpy(_held + _heldSize, data, taken);
        _heldSize += taken;
        data += taken;
        size -= taken;
        if (_heldSize < 4) return 0;
        _heldSize = 0;
        total += groups(_held, 4);
    }
    size_t whole = size & ~size_t(3);
    total += groups(data, whole);
    _heldSize = size - whole;
    std::memcpy(_held, data + whole, _heldSize);
    return total;
}

size_t Base64Decode::groups(char const* data, size_t size)
{
    size_t total = 0;
    char block[4096];
    while (size > 0) {
        size_t piece = std::min(size, Piece);
        // A padded group ends a base64 text; the library decodes a piece as
        // one text, so a piece ends after it.
        auto pad = static_cast<char const*>(std::memchr(data, '=', piece));
        if (pad != nullptr) piece = (static_cast<size_t>(pad - data) / 4 + 1) * 4;
        int written = OpenSSL::BIO_write(_mem.bio(), data, static_cast<int>(piece));
        if (written <= 0) break;
        data += written;
        size -= static_cast<size_t>(written);
        for (;;) {
            int got = OpenSSL::BIO_read(_b64.bio(), block, sizeof block);
            if (got < 1) break;
            total += _next->append(block, static_cast<size_t>(got), false);
        }
    }
    return total;
}

} // namespace Quillmere::Filter
