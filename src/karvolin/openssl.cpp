#include "karvolin/openssl.h"

#include "dynamic/libsslnames.h"

namespace Karvolin::Internal {

// The program's one list of libssl names, shared with the OpenSSL binding.
char const* const* OpenSSL::candidates() { return Quillmere::Dynamic::libsslNames; }

OpenSSL const& OpenSSL::instance()
{
    static OpenSSL const binding(candidates());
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
