#pragma once

#include "rabbit/endpoint.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The handle through which one RPC request is answered, once.
//
// A callback is made for every delivery the RPC server (Rpc::Server) hands
// to its handler. Its copies share one Impl, so the handler may keep a copy
// and answer after onCalled() has returned. The first answer counts; later
// ones publish nothing and return false (the one exception: a hand-on with
// `done` whose copy the broker refuses leaves the request unanswered, so
// that the next answer counts, see handOn()). When the last copy goes without an
// answer, an empty success is published in its place.
//
// An answer is published on the consumer's channel in publisher-confirm mode
// to the request's reply-to route (else the server's default endpoint): a
// route without ':' is a routing key on the default exchange, "exchange:key"
// names an exchange. It carries the request's correlation id, and a failure
// with a code other than 0 carries the code as a signed 32-bit field under
// ERRORCODEHEADER. The request delivery is then ended exactly once:
//   - acked when the broker confirms the answer;
//   - when the answer is lost (the broker refuses (nacks) it, the answers'
//     channel fails before the confirm, or it cannot be sent at all),
//     rejected on the consumer's channel, so that a request is never
//     acknowledged without its answer: with requeue and the line "failed
//     to publish result back to caller (request <id>: <reason>)" on its
//     first delivery; without requeue (dead-lettered where the queue has a
//     dead-letter exchange, else dropped) and the line "failed to publish
//     result back to caller; request rejected without requeue (request
//     <id>: <reason>)" when the broker had delivered it before, so a reply
//     route that refuses every answer cannot hand the same request back for
//     ever. Once the consumer's channel is gone (the connection lost, say)
//     nothing can be rejected: the broker takes the delivery back itself,
//     with requeue, and the line is the first one whatever the delivery.
//     <id> is the request's correlation id ("(request: " without one),
//     bytes outside printable ASCII shown as "?".
//   - acked at once without publishing when the route is empty (the request
//     carries an empty reply-to, or none and no default endpoint is set).
//
// An answer may carry a note: what the log says of its request, written as
// one line "[<time>] request <id>: <note>" (bytes outside printable ASCII
// as "?") by whoever ends the request, when this answer is what ends it;
// answers without a note write nothing. So a request has at most one line
// of its own however it ends (the broker's later refusal of an answer has
// its line above).
//
// A callback tells when its request arrived (whole, on the thread that
// serves the connection). A handler that the request reached on another
// thread (App::RpcServer) finds more to do with it through App::Call
// (rabbit/appcall.h), which the callbacks of that server implement beside
// this interface (impl()).
//
// Lifetime: an answer given after the consumer is gone publishes nothing
// (the broker requeues the delivery with the channel). Thread safety: the
// thread of the callback's maker only (the connection's loop thread for the
// server's own callbacks, the main loop's for App::RpcServer's).
// Intentionally copyable (copies share).

namespace AMQP {
class Envelope;
class Message;
} // namespace AMQP

namespace Quillmere::Rabbit {

class Consumer;
class Publisher;

namespace Rpc {

// The header that carries the error code of a failed call.
inline constexpr char const* ERRORCODEHEADER = "x-rpc-errorcode";

// What the log says of a request whose answer can go nowhere (the broker
// takes it back), after "request <id>: ".
inline constexpr char const* NOTANSWERED = "not answered: the broker connection is gone";

class Callback {
public:
    // The state of one request, shared by all copies: what answers it. The
    // constructor below makes the server's own (answers on its channels);
    // App::RpcServer hands its handler callbacks whose answers cross to the
    // broker connection's thread and are given there by one of these.
    class Impl {
    public:
        // A request that arrived at `arrival`.
        explicit Impl(std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now())
            : _arrival(arrival)
        {
        }
        Impl(Impl const&) = delete;
        Impl& operator=(Impl const&) = delete;
        virtual ~Impl() = default;

        // Answers with `answer`, `code` and `note` (see Callback::fail);
        // true when this call answered.
        virtual bool publish(AMQP::Envelope const& answer, int code, std::string_view note) = 0;
        // The same without a note.
        bool publish(AMQP::Envelope const& answer, int code) { return publish(answer, code, {}); }
        // The same with a body of no properties that the callback may keep
        // instead of copying; by default published as an envelope.
        virtual bool publish(std::string&& answer, int code, std::string_view note);
        // See Callback::requeue.
        virtual bool requeue() = 0;
        // See Callback::handOn (without `done`: an empty one); a requeue()
        // by default, `done` hearing true when that ended the request.
        virtual bool handOn(AMQP::Envelope const& copy, std::function<void(bool handed)> done)
        {
            (void)copy;
            bool const handed = requeue();
            if (done) done(handed);
            return handed;
        }

        // See Callback::arrival.
        std::chrono::steady_clock::time_point arrival() const { return _arrival; }

    private:
        std::chrono::steady_clock::time_point _arrival;
    };

    // A callback for `request` with `deliveryTag` on `consumer`'s channel,
    // answered through `publisher`; `redelivered` is the delivery's flag
    // (the broker handed it out before), which decides whether a lost
    // answer requeues it. REQUIRES: `publisher` lives as long as the
    // consumer.
    Callback(Consumer& consumer, Publisher& publisher, Endpoint const& defaultEndpoint, AMQP::Message const& request,
             unsigned long deliveryTag, bool redelivered);
    // A callback answered by `impl` (not null).
    explicit Callback(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}
    Callback(Callback const&) = default;
    Callback& operator=(Callback const&) = default;
    virtual ~Callback() = default;

    // Publishes `answer` (code 0). True when this call answered the
    // request. `note`: what the log says of the request (see above); empty
    // for nothing.
    bool success(AMQP::Envelope const& answer, std::string_view note = {});
    // The same with `answer` as the body and no properties, taken over
    // rather than copied where the answer crosses to another thread.
    bool success(std::string&& answer, std::string_view note = {});
    // Publishes `answer` with the error code (none for 0) and `note`. True
    // when this call answered.
    bool fail(int code, AMQP::Envelope const& answer, std::string_view note = {});
    // fail() with the message text as body and no properties, and no note.
    bool fail(int code, char const* message);
    // Gives the request back to the broker unanswered (rejected with
    // requeue), for a request the handler held and never started. True
    // when this call ended it; afterwards nothing is published for it.
    bool requeue();
    // Gives the request back to the queue it came from as `copy` (its
    // properties and body, with what the copy should carry besides), for a
    // request that cannot begin here in time: the window of the consumer
    // is narrowed to the others in hand first (so that the broker hands the
    // copy to another consumer of the queue where one has room, not
    // straight back to this one, see Consumer::handOn), the copy is
    // published to the queue under the publisher's confirms, and once the
    // broker has confirmed it the delivery is acked, counted as given back;
    // should the copy be lost, the delivery is rejected with requeue
    // instead. So the request is never lost on the way, and is in the queue
    // twice only if the connection is lost between the confirm and the
    // ack. True when this call ended it.
    bool handOn(AMQP::Envelope const& copy);
    // The same, except when the broker refuses the copy (a queue at its
    // length limit that rejects publishes, say): the delivery then stays in
    // hand, unanswered, and the callback can answer it as if it had never
    // been handed on; `done` hears false then, and true once the copy is
    // confirmed and the delivery acked. `done` runs on the consumer's
    // thread, inside or after this call. True when the copy went out.
    bool handOn(AMQP::Envelope const& copy, std::function<void(bool handed)> done);

    // When the request arrived: its delivery was whole on the thread that
    // serves the connection.
    std::chrono::steady_clock::time_point arrival() const;

    // What answers the request (for App::Call::of()).
    Impl& impl() const { return *_impl; }

    // The route an answer to `request` goes to: its reply-to when it
    // carries one (even an empty one), else the default endpoint's text.
    // Refers to the request or the endpoint.
    static std::string_view route(Endpoint const& defaultEndpoint, AMQP::Message const& request);

private:
    std::shared_ptr<Impl> _impl;
};

} // namespace Rpc
} // namespace Quillmere::Rabbit
