#include "httpd/premature.h"

namespace Quillmere::Httpd {

Premature::Premature(Event::Loop* loop, Network::TcpSocket* listening, bool secure)
    : _socket(loop, listening, this), _local(Network::SocketAddress(&_socket)),
      _peer(Network::PeerAddress(&_socket)), _secure(secure)
{
}

Premature::~Premature() = default;

bool Premature::close()
{
    if (_state == Closed) return true;
    if (_state == Lost) {
        // Lost while its response was pending: kept only for that response.
        delete this;
        return true;
    }
    if (!_socket.close()) return false;
    _state = Closed;
    return true;
}

} // namespace Quillmere::Httpd
