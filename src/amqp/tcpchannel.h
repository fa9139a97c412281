#pragma once

#include "amqp/channel.h"
#include "amqp/tcpconnection.h"

// A channel on the AMQP connection that a TCP connection carries; see
// AMQP::Channel. Raises std::runtime_error like the channel constructor.

namespace AMQP {

class TcpChannel : public Channel {
public:
    explicit TcpChannel(TcpConnection* connection) : Channel(connection->connection()) {}
    ~TcpChannel() override = default;
};

} // namespace AMQP
