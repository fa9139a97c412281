#pragma once

#include "openssl/sslcontext.h"

// The process-wide client TLS context of sockets that start TLS without
// naming a context (TcpSocket::startTls(timeout, hostname)).
//
// It verifies the server in the handshake: the chain against the system's
// default trust store, and the host name (or address) the socket names,
// with the library's default security level. A session that does not need
// that brings a context of its own.
//
// Made on the first call and kept until the process ends; when making it
// throws (no TLS library), the exception reaches the caller and the next
// call tries again. The first call is safe from several threads; the
// context is only read afterwards.

namespace Quillmere::Network {

OpenSSL::SslContext& sslContext();

} // namespace Quillmere::Network
