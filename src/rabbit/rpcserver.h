#pragma once

#include "rabbit/consumer.h"
#include "rabbit/endpoint.h"
#include "rabbit/rpccallback.h"

#include "rabbit/publisher.h"

#include <string_view>

// Makes a queue consumer into an RPC endpoint: every delivery becomes one
// call of the handler's onCalled() with the request and an Rpc::Callback
// through which the handler answers, at once or later (see rpccallback.h
// for routing, the error-code header and when the delivery is acked, or
// rejected with or without requeue by its redelivered flag).
//
// Reply routes: a route without ':' (a queue on the default exchange) is
// always accepted. "exchange:routingkey" is accepted only for the exchange
// of the default endpoint (the configured output) and for the default
// exchange, so a request cannot make the service publish into any other
// exchange. A request whose reply-to is refused never reaches the handler:
// it is rejected without requeue (a dead-letter exchange of the queue, where
// one is set, receives it) and one line on standard error says why and
// names the request by its correlation id.
//
// A request whose body the consumer had no memory for never reaches the
// handler: it is answered with code 500 and the allocator's text, with the
// note (see rpccallback.h) "<text>": the line "[<time>] request <id>:
// <text>".
//
// A handler that throws std::runtime_error from onCalled() is reported with
// the line "[ <time>] invalid RPC call: <text>"; the request is then
// answered with code 500 and that text, unless it was answered already. One
// that runs out of memory (std::bad_alloc) fails the request the same way,
// with the note "<text>" (the line "[<time>] request <id>: <text>"). Other
// exceptions pass on (the unanswered callback still answers).
//
// Answers go out on a channel of their own (Publisher): a publish that the
// broker refuses with a channel error (an answer larger than it takes)
// loses that answer, and the request is rejected on the consumer's channel
// as for any lost answer, while the consumer goes on.
//
// stop() is the consumer's graceful stop: deliveries still arriving are
// requeued, and the channel closes once every answer has been confirmed or
// lost; then the handler hears onStopped(). A channel error reaches the
// handler's onError() (after every pending answer was reported lost).
//
// Ownership: owns its consumer (and so the channel) and the publisher; the
// connection and the handler are not owned and must outlive the server.
// Callbacks may destroy the server. Thread safety: the connection's loop
// thread only; once bound to that loop (bindTo(): the consumer and the
// publisher too), every public member checks it in debug builds. Not
// copyable.

namespace AMQP {
class Message;
class TcpConnection;
} // namespace AMQP

namespace Quillmere::Rabbit::Rpc {

class Server : public Consumer::Handler {
public:
    // Callbacks of a server; every one but onCalled defaults to nothing.
    class Handler {
    public:
        // The subscription is active on `queue`.
        virtual void onStarted(Server*, std::string_view const& queue) { (void)queue; }
        // One request; answer through `callback` (or a copy of it).
        virtual void onCalled(Server*, AMQP::Message const& request, Callback& callback) = 0;
        // A request of `size` bytes is on its way: false gives it back to
        // the queue unread (see Consumer::Handler::onAnnounced). Taken by
        // default.
        virtual bool onAnnounced(Server*, uint64_t size)
        {
            (void)size;
            return true;
        }
        // Whether there is room for one more request beside those in hand
        // (see Consumer::Handler::onRoom). True by default.
        virtual bool onRoom(Server*) { return true; }
        // The channel is closed after a stop.
        virtual void onStopped(Server*) {}
        // The channel failed.
        virtual void onError(Server*, char const* message) { (void)message; }

    protected:
        ~Handler() = default;
    };

    // Consume `source` (or `queue`) with the prefetch count at once, and
    // open the answers' channel in publisher-confirm mode. Raise std::runtime_error when
    // no channel can be opened, for a prefetch count above 65535, and "could
    // not enable publisher confirms". REQUIRES: connection and handler
    // outlive the server.
    Server(AMQP::TcpConnection* connection, Endpoint const& source, unsigned long qos, Handler* handler);
    Server(AMQP::TcpConnection* connection, Endpoint const& source, Handler* handler);
    Server(AMQP::TcpConnection* connection, std::string_view const& queue, unsigned long qos, Handler* handler);
    Server(AMQP::TcpConnection* connection, std::string_view const& queue, Handler* handler);
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    virtual ~Server() = default;

    // The graceful stop of the consumer; false when already stopping.
    bool stop();

    // Names the loop whose thread uses the server, its consumer and its
    // publisher from now on (see rabbit/boundthread.h); null checks
    // nothing. REQUIRES: the loop outlives the server.
    void bindTo(Quillmere::Event::Loop const* loop);

    // The route of requests without reply-to (empty: such requests are
    // acked without an answer); its exchange becomes the one that reply
    // routes may name besides the default exchange.
    void defaultEndpoint(Endpoint endpoint);
    Endpoint const& defaultEndpoint() const;

    // True when answers may be published to `route`.
    bool allows(std::string_view route) const;

    // The consumer, with its counters and channel.
    Consumer& consumer();
    Consumer const& consumer() const;

    // The publisher of the answers.
    Publisher& publisher();

    // Hands `request` to `handler` as the server does (see above): a
    // std::runtime_error from onCalled() is written as "invalid RPC call"
    // and answered with code 500 unless answered already. For a handler
    // reached on another thread with a callback of its own.
    static void call(Handler* handler, Server* server, AMQP::Message const& request, Callback& callback);

private:
    // Consumer::Handler
    void onStarted(Consumer*, std::string_view const& queue) override;
    bool onAnnounced(Consumer*, uint64_t size) override;
    bool onRoom(Consumer*) override;
    void onReceived(Consumer* consumer, AMQP::Message const& message, unsigned long deliveryTag,
                    bool redelivered) override;
    void onStopped(Consumer*) override;
    void onError(Consumer*, char const* message) override;

    Consumer _consumer;
    Publisher _publisher;
    Endpoint _defaultEndpoint;
    Handler* _handler;
    // The loop whose thread uses the server, once named.
    Quillmere::Event::Loop const* _loop = nullptr;
};

} // namespace Quillmere::Rabbit::Rpc
