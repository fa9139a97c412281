#include "openssl/pemtext.h"

#include "openssl/errors.h"

#include <cctype>
#include <climits>
#include <memory>

namespace Quillmere::OpenSSL::Internal {

namespace {

struct BioFree {
    void operator()(bio_st* bio) const { BIO_free(bio); }
};

using MemoryBio = std::unique_ptr<bio_st, BioFree>;

// A read-only memory BIO over `text`, which must outlive it.
MemoryBio memoryBio(std::string_view text)
{
    if (text.size() > INT_MAX) throw Exception("key text too long");
    MemoryBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw takeError();
    return bio;
}

template <typename T>
T* readOnce(std::string_view text, T* (*reader)(bio_st*, T**, pem_password_cb*, void*))
{
    MemoryBio bio = memoryBio(text);
    return reader(bio.get(), nullptr, &refusePassword, nullptr);
}

} // namespace

std::string pemBlock(std::string_view text, char const* label)
{
    constexpr size_t lineLength = 64;
    std::string block = std::string("-----BEGIN ") + label + "-----\n";
    size_t column = 0;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        block += c;
        if (++column == lineLength) {
            block += '\n';
            column = 0;
        }
    }
    if (column != 0) block += '\n';
    block += std::string("-----END ") + label + "-----\n";
    return block;
}

int refusePassword(char*, int, int, void*) noexcept
{
    return -1;
}

template <typename T>
T* readPem(char const* text, char const* label, T* (*reader)(bio_st*, T**, pem_password_cb*, void*))
{
    std::string_view view = text != nullptr ? std::string_view(text) : std::string_view("");
    // Only this read's errors are on the queue when its reason is reported.
    clearErrors();
    if (T* result = readOnce(view, reader)) return result;

    // Not a PEM block: take the text for the base64 body of one. The first
    // attempt's error is dropped so that the second one's is reported.
    ERR_get_error();
    std::string block = pemBlock(view, label);
    if (T* result = readOnce(std::string_view(block), reader)) return result;
    throw takeError();
}

template rsa_st* readPem(char const*, char const*, rsa_st* (*)(bio_st*, rsa_st**, pem_password_cb*, void*));
template evp_pkey_st* readPem(char const*, char const*,
                              evp_pkey_st* (*)(bio_st*, evp_pkey_st**, pem_password_cb*, void*));

} // namespace Quillmere::OpenSSL::Internal
