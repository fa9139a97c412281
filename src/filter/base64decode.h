#pragma once

#include "filter/filter.h"
#include "openssl/bio.h"

// A stage that reads base64 text through OpenSSL's base64 filter opened at
// run time and passes the decoded bytes on in blocks of up to 4096 bytes.
//
// The library's filter decodes reliably only whole groups of four
// characters, so the stage hands it whole groups and keeps the characters
// of an unfinished group (up to three) until the next call: the output does
// not depend on how the input is cut. A group with "=" padding is decoded
// on its own, so base64 texts joined one after the other decode whole.
// Flushing or destroying the stage decodes an unfinished group of two or
// three characters as if it were padded.
//
// Without `multiline` (every caller) the input must be base64 without
// blanks or line breaks (strip them first); with it, blanks, tabs and line
// breaks are dropped before decoding. What is not base64 gives whatever the
// library makes of it, possibly nothing.
//
// Owns its two BIOs. Throws std::runtime_error when OpenSSL cannot be loaded
// (see openssl/openssl.h). Not copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class Base64Decode final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    Base64Decode(bool multiline, Result* next);

    // Flushes.
    ~Base64Decode() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Decodes the bytes and passes the decoded bytes on (stable false).
    size_t process(char const* data, size_t size, bool stable) override;

    // Decodes an unfinished group as if padded, then flushes the next
    // object.
    size_t flush() override;

private:
    size_t decode(char const* data, size_t size);
    size_t groups(char const* data, size_t size);

    bool _multiline;
    // The characters of an unfinished group.
    char _held[4];
    size_t _heldSize = 0;
    // Declared in this order so that the memory BIO is freed first.
    OpenSSL::Bio _b64;
    OpenSSL::Bio _mem;
};

} // namespace Quillmere::Filter
