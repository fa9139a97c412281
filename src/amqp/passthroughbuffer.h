#pragma once

#include "amqp/outbuffer.h"

#include <cstddef>

// Serialises one frame straight to the connection handler's onData(): small
// pieces are staged in a 4096-byte area inside the object and handed over
// together; a single piece larger than that (a large body payload) is handed
// over on its own without copying. Anything still staged is delivered when
// the object is destroyed. Lives on the stack for one frame; not copyable.

namespace AMQP {

class Connection;
class ConnectionHandler;
class Frame;

class PassthroughBuffer : public OutBuffer {
public:
    PassthroughBuffer(Connection* connection, ConnectionHandler* handler, const Frame& frame);
    PassthroughBuffer(const PassthroughBuffer&) = delete;
    PassthroughBuffer& operator=(const PassthroughBuffer&) = delete;
    ~PassthroughBuffer() override;

    void append(const char* data, size_t size) override;

private:
    void flush();

    char _staging[4096];
    size_t _staged = 0;
    Connection* _connection;
    ConnectionHandler* _handler;
};

} // namespace AMQP
