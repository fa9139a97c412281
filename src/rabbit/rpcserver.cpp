/*
 * Sits between a queue consumer and an RPC handler: consumer events come in, and the handler hears
 * them with the server in place of the consumer. A delivery passes through onReceived(), which
 * settles its reply route, wraps it in a callback and hands both to call(), where exceptions from
 * the handler become failure answers. Answers leave through the publisher, while refused
 * deliveries are rejected directly on the consumer.
 */
#include "rabbit/rpcserver.h"

#include "rabbit/logline.h"

#include "amqp/envelope.h"
#include "amqp/message.h"

#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace Quillmere::Rabbit::Rpc {

// Members are built in declaration order, so the consumer holds `this` as its handler before
// `_handler` is set; an event raised during construction would read an unset pointer.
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

// Only the consumer is stopped: the publisher stays usable, so requests still in hand can be
// answered.
bool Server::stop()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _consumer.stop();
}

void Server::bindTo(Quillmere::Event::Loop const* loop)
{
    _loop = loop;
    _consumer.bindTo(loop);
    _publisher.bindTo(loop);
}

void Server::defaultEndpoint(Endpoint endpoint)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // Read afresh for each delivery, as fallback route and as the exchange allows() accepts, so a
    // change takes effect with the next request.
    _defaultEndpoint = std::move(endpoint);
}

Endpoint const& Server::defaultEndpoint() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _defaultEndpoint;
}

Consumer& Server::consumer()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _consumer;
}

Consumer const& Server::consumer() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _consumer;
}

Publisher& Server::publisher()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _publisher;
}

bool Server::allows(std::string_view route) const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    std::string_view exchange = Endpoint::exchange(route);
    // With a default endpoint of "results:done", "results:other" passes and "audit:x" does not;
    // without a default exchange, only routes that name none pass.
    return exchange.empty() || (_defaultEndpoint.hasExchange() && exchange == _defaultEndpoint.exchange());
}

void Server::onStarted(Consumer*, std::string_view const& queue) { _handler->onStarted(this, queue); }

bool Server::onAnnounced(Consumer*, uint64_t size) { return _handler->onAnnounced(this, size); }

bool Server::onRoom(Consumer*) { return _handler->onRoom(this); }

void Server::onReceived(Consumer* consumer, AMQP::Message const& message, unsigned long deliveryTag,
                        bool redelivered)
{
    std::string_view route = Callback::route(_defaultEndpoint, message);
    // Checked before a callback exists, because one dropped unanswered would publish an empty
    // success to the refused route.
    if (!allows(route)) {
        Internal::logLine("[", std::string("request rejected: its reply route \"")
                                   .append(Internal::printable(route))
                                   .append("\" names an exchange that answers may not be published to (")
                                   .append(Internal::requestName(message.hasCorrelationID()
                                                                     ? &message.correlationID()
                                                                     : nullptr))
                                   .append(")"));
        consumer->reject(deliveryTag, false);
        return;
    }
    // Built outside the handler call, so the catch below sees only constructor failures, where no
    // callback exists yet to end the delivery.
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
        callback->fail(500, AMQP::Envelope(lost->data(), lost->size()), *lost);
        return;
    }
    // No member is touched afterwards, since the handler may destroy the server. If it neither
    // answered nor kept a copy, the empty success goes out as `callback` leaves scope.
    call(_handler, this, message, *callback);
}

void Server::call(Handler* handler, Server* server, AMQP::Message const& request, Callback& callback)
{
    // The two failures log differently: a runtime_error is written here even if the request was
    // already answered, while bad_alloc travels as the answer's note and so appears only if that
    // answer ends the request.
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
        callback.fail(500, AMQP::Envelope(error.what(), std::strlen(error.what())), error.what());
    }
}

void Server::onStopped(Consumer*) { _handler->onStopped(this); }

void Server::onError(Consumer*, char const* message) { _handler->onError(this, message); }

} // namespace Quillmere::Rabbit::Rpc
