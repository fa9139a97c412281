#pragma once

#include "filter/filter.h"
#include "openssl/bio.h"

// A stage that writes its input as base64 (RFC 4648, standard alphabet, "="
// padding) on one line, through OpenSSL's base64 filter opened at run time.
// Lines are cut by a Split stage behind it where the output needs them.
//
// Up to two bytes of an unfinished group are held by the filter between
// calls, so the output does not depend on how the input is cut. Flushing
// writes the last group with its padding (input that follows starts a new
// base64 text); destroying the stage flushes it, so it must be destroyed
// before its next object.
//
// Owns its two BIOs. Throws std::runtime_error when OpenSSL cannot be loaded
// (see openssl/openssl.h). Not copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class Base64Encode final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit Base64Encode(Result* next);

    // Flushes.
    ~Base64Encode() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Encodes the bytes and passes the text made so far on (stable false).
    // Should the library refuse a write, the call ends there; what it took
    // is still written.
    size_t process(char const* data, size_t size, bool stable) override;

    // Writes the last group with its padding, then flushes the next object.
    size_t flush() override;

private:
    size_t drain();

    // Declared in this order so that the memory BIO is freed first.
    OpenSSL::Bio _b64;
    OpenSSL::Bio _mem;
};

} // namespace Quillmere::Filter
