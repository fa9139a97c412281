/*
 * Wraps a raw byte range in a ByteBuffer, so both parse() forms run through the same parser.
 */
#include "amqp/connection.h"

#include "amqp/buffer.h"

namespace AMQP {

Connection::Connection(ConnectionHandler* handler, const Login& login, const std::string& vhost)
    : _implementation(this, handler, login, vhost) {}

uint64_t Connection::parse(const char* data, size_t size)
{
    ByteBuffer buffer(data, size);
    return _implementation.parse(buffer);
}

} // namespace AMQP
