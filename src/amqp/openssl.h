#pragma once

// The AMQP library's own run-time binding of libssl. Its functions are looked
// up by name on one module handle: null (the default) searches the process's
// global symbol scope; openssl() sets another handle (from dlopen()), to be
// called before the first secure connection starts.

namespace AMQP {

// Sets the module handle for every lookup made afterwards.
void openssl(void* handle);

namespace OpenSSL {

// True when libssl's SSL_CTX_new can be found. Safe from any thread.
bool valid();

} // namespace OpenSSL
} // namespace AMQP
