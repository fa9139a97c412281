/*
 * Hands a socket's TLS object to the OpenSSL::Certificate base constructor.
 */
#include "network/certificate.h"

#include "network/tcpsocket.h"

namespace Quillmere::Network {

Certificate::Certificate(TcpSocket const& socket) : OpenSSL::Certificate(socket.ssl()) {}

} // namespace Quillmere::Network
