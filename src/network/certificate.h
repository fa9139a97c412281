#pragma once

#include "openssl/certificate.h"

// Certificate is the certificate the peer of a TLS socket showed, with the
// socket's verification result: an OpenSSL::Certificate made from the
// socket's TLS object (see there for what it answers).
//
// Throws std::invalid_argument "nullptr is not allowed" when the socket is
// not in a TLS session or the peer showed no (complete) certificate.
// Holds its own reference to the certificate: it may outlive the session.
// Not copyable; used on the socket's loop thread.

namespace Quillmere::Network {

class TcpSocket;

class Certificate : public OpenSSL::Certificate {
public:
    explicit Certificate(TcpSocket const& socket);
    ~Certificate() override = default;
};

} // namespace Quillmere::Network
