#pragma once

#include "openssl/openssl.h"

#include <string>
#include <string_view>

// Internal to the key classes: reading a key from configuration or DNS text,
// which may be a full PEM block or only its base64 body, with or without
// line breaks and blanks.

namespace Quillmere::OpenSSL::Internal {

// The PEM block of `label` ("RSA PRIVATE KEY", "PUBLIC KEY") around the
// characters of `text` that are not white space, 64 to a line.
std::string pemBlock(std::string_view text, char const* label);

// A password callback that always refuses: an encrypted key fails to read
// instead of asking for a pass phrase on the terminal.
int refusePassword(char* buffer, int size, int rwflag, void* userdata) noexcept;

// Reads `text` with `reader` (a PEM_read_bio_... function), and when that
// fails the PEM block that pemBlock() makes of it. Throws Exception with the
// library's error when both fail. A null text counts as empty.
template <typename T>
T* readPem(char const* text, char const* label, T* (*reader)(bio_st*, T**, pem_password_cb*, void*));

} // namespace Quillmere::OpenSSL::Internal
