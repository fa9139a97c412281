/*
 * Passes a socket between states, leaving -1 behind so that only its last holder closes it.
 */
#include "amqp/tcpstate.h"

#include "amqp/tcpparent.h"

#include <unistd.h>
#include <utility>

namespace AMQP {

TcpExtState::TcpExtState(TcpExtState* state) : TcpState(state), _socket(std::exchange(state->_socket, -1)) {}

void TcpExtState::adopt(TcpExtState* state) { _socket = std::exchange(state->_socket, -1); }

TcpExtState::~TcpExtState()
{
    if (_socket < 0) return;
    // From here fileno() gives -1, so onIdle() gets the descriptor separately.
    int fd = std::exchange(_socket, -1);
    _parent->onIdle(this, fd, 0);
    ::close(fd);
    _parent->onLost(this);
}

} // namespace AMQP
