#include "karvolin/openssl.h"

namespace Karvolin::Internal {

namespace {

// The unversioned development name first, then the soname of OpenSSL 3, then
// the sonames of 1.1.1 down to 1.0.0.
char const* const candidateNames[] = {
    "libssl.so", "libssl.so.3", "libssl.so.1", "libssl.so.1.1", "libssl.so.1.1.1s", "libssl.so.1.1.1r",
    "libssl.so.1.1.1q", "libssl.so.1.1.1p", "libssl.so.1.1.1o", "libssl.so.1.1.1n", "libssl.so.1.1.1m",
    "libssl.so.1.1.1l", "libssl.so.1.1.1k", "libssl.so.1.1.1j", "libssl.so.1.1.1i", "libssl.so.1.1.1h",
    "libssl.so.1.1.1g", "libssl.so.1.1.1f", "libssl.so.1.1.1e", "libssl.so.1.1.1d", "libssl.so.1.1.1c",
    "libssl.so.1.1.1b", "libssl.so.1.1.1a", "libssl.so.1.1.1", "libssl.so.1.1.0j", "libssl.so.1.1.0i",
    "libssl.so.1.1.0h", "libssl.so.1.1.0g", "libssl.so.1.1.0f", "libssl.so.1.1.0e", "libssl.so.1.1.0d",
    "libssl.so.1.1.0c", "libssl.so.1.1.0b", "libssl.so.1.1.0a", "libssl.so.1.1.0", "libssl.so.1.0",
    "libssl.so.1.0.2r", "libssl.so.1.0.2q", "libssl.so.1.0.2p", "libssl.so.1.0.2o", "libssl.so.1.0.2n",
    "libssl.so.1.0.2m", "libssl.so.1.0.2l", "libssl.so.1.0.2k", "libssl.so.1.0.2j", "libssl.so.1.0.2i",
    "libssl.so.1.0.2h", "libssl.so.1.0.2g", "libssl.so.1.0.2f", "libssl.so.1.0.2e", "libssl.so.1.0.2d",
    "libssl.so.1.0.2c", "libssl.so.1.0.2b", "libssl.so.1.0.2a", "libssl.so.1.0.2", "libssl.so.1.0.1v",
    "libssl.so.1.0.1u", "libssl.so.1.0.1t", "libssl.so.1.0.1s", "libssl.so.1.0.1r", "libssl.so.1.0.1q",
    "libssl.so.1.0.1p", "libssl.so.1.0.1o", "libssl.so.1.0.1n", "libssl.so.1.0.1m", "libssl.so.1.0.1l",
    "libssl.so.1.0.1k", "libssl.so.1.0.1j", "libssl.so.1.0.1i", "libssl.so.1.0.1h", "libssl.so.1.0.1g",
    "libssl.so.1.0.1f", "libssl.so.1.0.1e", "libssl.so.1.0.1", "libssl.so.1.0.0", nullptr};

} // namespace

char const* const* OpenSSL::candidates() { return candidateNames; }

OpenSSL const& OpenSSL::instance()
{
    static OpenSSL const binding(candidateNames);
    return binding;
}

// Opened with local symbol scope and without deep binding: the functions are
// looked up through the handle (which reaches libcrypto as libssl's
// dependency), never through the global scope.
OpenSSL::OpenSSL(char const* const* candidates)
    : _library(candidates, RTLD_NOW), MD5(_library, "MD5"), SHA1(_library, "SHA1"), SHA256(_library, "SHA256"),
      SHA512(_library, "SHA512"), BIO_new(_library, "BIO_new"), BIO_new_mem_buf(_library, "BIO_new_mem_buf"),
      BIO_f_base64(_library, "BIO_f_base64"), BIO_s_mem(_library, "BIO_s_mem"),
      BIO_set_flags(_library, "BIO_set_flags"), BIO_push(_library, "BIO_push"), BIO_write(_library, "BIO_write"),
      BIO_read(_library, "BIO_read"), BIO_test_flags(_library, "BIO_test_flags"),
      BIO_free_all(_library, "BIO_free_all"), BIO_ctrl(_library, "BIO_ctrl"),
      _loaded(_library.opened() && MD5 && SHA1 && SHA256 && SHA512 && BIO_new && BIO_new_mem_buf && BIO_f_base64 &&
              BIO_s_mem && BIO_set_flags && BIO_push && BIO_write && BIO_read && BIO_test_flags && BIO_free_all &&
              BIO_ctrl)
{
}

} // namespace Karvolin::Internal
