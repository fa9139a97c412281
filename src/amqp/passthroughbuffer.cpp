/*
 * Encodes a frame while being constructed and passes its bytes to the handler in order, staging
 * small pieces on the way.
 */
#include "amqp/passthroughbuffer.h"

#include "amqp/connectionhandler.h"
#include "amqp/frame.h"

#include <cstring>

namespace AMQP {

PassthroughBuffer::PassthroughBuffer(Connection* connection, ConnectionHandler* handler, const Frame& frame)
    : _connection(connection), _handler(handler)
{
    frame.fill(*this);
    if (frame.needsSeparator()) add(uint8_t(0xCE));
}

PassthroughBuffer::~PassthroughBuffer()
{
    if (_staged > 0) flush();
}

void PassthroughBuffer::append(const char* data, size_t size)
{
    // Staged bytes must leave before a large piece does, or the order on the wire would break.
    // With 4000 bytes staged and 200 more to come, the 4000 go out first and the 200 start again
    // at offset 0.
    if (_staged > 0 && _staged + size > sizeof _staging) flush();
    if (size > sizeof _staging) {
        _handler->onData(_connection, data, size);
        return;
    }
    std::memcpy(_staging + _staged, data, size);
    _staged += size;
}

void PassthroughBuffer::flush()
{
    _handler->onData(_connection, _staging, _staged);
    _staged = 0;
}

} // namespace AMQP
