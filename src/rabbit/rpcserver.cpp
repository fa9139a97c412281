#include "rabbit/rpcserver.h"

#include "rabbit/logline.h"

#include "amqp/message.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace Quillmere::Rabbit::Rpc {

Server::Server(AMQP::TcpConnection* connection, Endpoint const& source, unsigned long qos, Handler* handler)
    : _consumer(connection, source, qos, this, false), _publisher(connection), _handler(handler)
{
}

Server::Server(AMQP::TcpConnection* connection, Endpoint const& source, Handler* handler)
    : _consumer(connection, source, this, false), _publisher(connection), _handler(handler)
{
}

Server::Server(AMQP::TcpConnection* connection, std::string_view const& queue, unsigned long qos, Handler* handler)
    : _consumer(connection, queue, qos, this, false), _publisher(connection), _handler(handler)
{
}

Server::Server(AMQP::TcpConnection* connection, std::string_view const& queue, Handler* handler)
    : _consumer(connection, queue, this, false), _publisher(connection), _handler(handler)
{
}

bool Server::stop() { return _consumer.stop(); }

bool Server::allows(std::string_view route) const
{
    std::string_view exchange = Endpoint::exchange(route);
    return exchange.empty() || (_defaultEndpoint.hasExchange() && exchange == _defaultEndpoint.exchange());
}

void Server::onStarted(Consumer*, std::string_view const& queue) { _handler->onStarted(this, queue); }

bool Server::onAnnounced(Consumer*, uint64_t size) { return _handler->onAnnounced(this, size); }

void Server::onReceived(Consumer* consumer, AMQP::Message const& message, unsigned long deliveryTag,
                        bool redelivered)
{
    std::string_view route = Callback::route(_defaultEndpoint, message);
    if (!allows(route)) {
        std::string request = message.hasCorrelationID()
                                  ? "request " + Internal::printable(message.correlationID())
                                  : std::string("request");
        Internal::logLine("[", std::string("request rejected: its reply route \"")
                                   .append(Internal::printable(route))
                                   .append("\" names an exchange that answers may not be published to (")
                                   .append(request)
                                   .append(")"));
        consumer->reject(deliveryTag, false);
        return;
    }
    std::optional<Callback> callback;
    try {
        callback.emplace(*consumer, _publisher, _defaultEndpoint, message, deliveryTag, redelivered);
    } catch (std::runtime_error const& error) {
        Internal::logLine("[ ", std::string("invalid RPC call: ").append(error.what()));
        consumer->reject(deliveryTag, false);
        return;
    }
    // A request the consumer had no memory for fails alone.
    if (std::string const* lost = consumer->lost()) {
        std::string const request = message.hasCorrelationID()
                                        ? "request " + Internal::printable(message.correlationID())
                                        : std::string("request");
        Internal::logLine("[", request + ": " + *lost);
        callback->fail(500, lost->c_str());
        return;
    }
    call(_handler, this, message, *callback);
}

void Server::call(Handler* handler, Server* server, AMQP::Message const& request, Callback& callback)
{
    try {
        handler->onCalled(server, request, callback);
    } catch (std::runtime_error const& error) {
        Internal::logLine("[ ", std::string("invalid RPC call: ").append(error.what()));
        // The caller hears of the failure instead of waiting for an answer
        // that never comes; an answer given before the exception stands.
        callback.fail(500, error.what());
    } catch (std::bad_alloc const& error) {
        // Out of memory for this request: it fails, not the server, and
        // never as an empty success.
        Internal::logLine("[", (request.hasCorrelationID() ? "request " + Internal::printable(request.correlationID())
                                                            : std::string("request")) +
                                   ": " + error.what());
        callback.fail(500, error.what());
    }
}

void Server::onStopped(Consumer*) { _handler->onStopped(this); }

void Server::onError(Consumer*, char const* message) { _handler->onError(this, message); }

} // namespace Quillmere::Rabbit::Rpc
