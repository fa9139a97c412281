#include "amqp/openssl.h"

#include <dlfcn.h>

namespace AMQP {

namespace {

void*& handle()
{
    static void* value = nullptr;
    return value;
}

} // namespace

void openssl(void* value) { handle() = value; }

namespace OpenSSL {

bool valid()
{
    // Looked up once; the binding stays as found for the life of the process.
    static const bool found = dlsym(handle() ? handle() : RTLD_DEFAULT, "SSL_CTX_new") != nullptr;
    return found;
}

} // namespace OpenSSL
} // namespace AMQP
