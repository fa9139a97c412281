#include "rabbit/rpccallback.h"

#include "rabbit/consumer.h"
#include "rabbit/logline.h"
#include "rabbit/publisher.h"

#include "amqp/envelope.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"

#include <cstring>
#include <optional>
#include <string>

namespace Quillmere::Rabbit::Rpc {

namespace {

// The answers of a request on the consumer's own thread.
class Direct : public Callback::Impl, public std::enable_shared_from_this<Direct> {
public:
    Direct(Consumer& consumer, Publisher& publisher, Endpoint const& defaultEndpoint, AMQP::Message const& request,
         unsigned long deliveryTag, bool redelivered)
        : _route(Callback::route(defaultEndpoint, request)),
          _deliveryTag(deliveryTag),
          _requeue(!redelivered),
          _consumer(consumer.handle()),
          _publisher(&publisher)
    {
        if (request.hasCorrelationID()) {
            _correlationID = request.correlationID();
            _name = Internal::requestName(&*_correlationID);
        }
    }

    // An unanswered request still gets its (empty) answer, so that its
    // delivery is ended and a graceful stop does not wait for it forever.
    ~Direct() override
    {
        if (_answered) return;
        try {
            publish(AMQP::Envelope(nullptr, 0), 0, {});
        } catch (...) {
            // publish() has ended the delivery and written its line.
        }
    }

    using Callback::Impl::publish;
    bool publish(AMQP::Envelope const& envelope, int code, std::string_view note) override
    {
        if (_answered) return false;
        _answered = true;
        Consumer* consumer = *_consumer;
        if (consumer == nullptr) return false;
        // This answer ends the request: its line, once.
        if (!note.empty()) Internal::logRequest(_name, note);
        if (_route.empty()) {
            consumer->ack(_deliveryTag);
            return true;
        }
        std::optional<AMQP::Envelope> answer;
        try {
            answer.emplace(envelope);
            if (code != 0) {
                AMQP::Table headers(envelope.headers());
                headers.set(ERRORCODEHEADER, AMQP::Int32Field(code));
                answer->setHeaders(headers);
            }
            if (_correlationID) answer->setCorrelationID(*_correlationID);
        } catch (...) {
            // Nothing was sent.
            lost(consumer, _deliveryTag, _requeue, _name, "it could not be made");
            throw;
        }
        std::shared_ptr<Consumer* const> handle = _consumer;
        unsigned long tag = _deliveryTag;
        bool requeue = _requeue;
        std::string request = _name;
        // A publish that cannot be sent is lost at once, inside this call.
        _publisher->publish(
            _route.exchange(), _route.routingKey(), *answer,
            [handle, tag] {
                if (Consumer* owner = *handle) owner->ack(tag);
            },
            [handle, tag, requeue, request](char const* reason) { lost(*handle, tag, requeue, request, reason); });
        return true;
    }

    bool requeue() override
    {
        if (_answered) return false;
        _answered = true;
        Consumer* consumer = *_consumer;
        if (consumer == nullptr) return false;
        consumer->reject(_deliveryTag, true);
        return true;
    }

    bool handOn(AMQP::Envelope const& copy, std::function<void(bool)> done) override
    {
        if (_answered) return false;
        _answered = true;
        std::shared_ptr<Consumer* const> handle = _consumer;
        unsigned long const tag = _deliveryTag;
        // Refused, with `done` to hear it and the callback still here to
        // answer: the delivery stays in hand. Otherwise it goes back to the
        // queue as it is.
        std::weak_ptr<Direct> self = done ? weak_from_this() : std::weak_ptr<Direct>();
        return sendCopy(
            copy,
            [handle, tag, done] {
                if (Consumer* owner = *handle) owner->release(tag);
                if (done) done(true);
            },
            [handle, tag, self, done] {
                if (std::shared_ptr<Direct> callback = self.lock()) {
                    callback->_answered = false;
                    return done(false);
                }
                if (Consumer* owner = *handle) owner->handOn(tag);
                if (done) done(true);
            });
    }

private:
    // Publishes `copy` of the request to the queue it came from, under the
    // publisher's confirms, once the consumer's window is narrowed to the
    // others in hand and the broker has taken the narrowing (a copy
    // published sooner could still go to this consumer, the publish and
    // the narrowing travelling on channels of their own); `confirmed` or
    // `refused` hears how it went. The copy is kept until then.
    bool sendCopy(AMQP::Envelope const& copy, std::function<void()> confirmed, std::function<void()> refused)
    {
        Consumer* consumer = *_consumer;
        if (consumer == nullptr) return false;
        auto properties = std::make_shared<AMQP::MetaData>(copy);
        auto body = std::make_shared<std::string>(copy.body() != nullptr ? copy.body() : "", copy.bodySize());
        std::shared_ptr<Consumer* const> handle = _consumer;
        Publisher* publisher = _publisher;
        consumer->setAside(_deliveryTag, [handle, publisher, properties, body, confirmed, refused] {
            Consumer* owner = *handle;
            if (owner == nullptr) return;
            AMQP::Envelope envelope(body->data(), body->size());
            static_cast<AMQP::MetaData&>(envelope) = *properties;
            publisher->publish("", owner->queue(), envelope, confirmed, [refused](char const*) { refused(); });
        });
        return true;
    }

    // Ends a delivery whose answer is lost (`consumer` null: it is gone). A
    // request is never acked without its answer, but it goes back to the
    // queue only from its first delivery: a reply route that refuses every
    // answer would otherwise hand the same request back at once, without
    // end. Without the consumer's channel (the connection lost) no reject
    // goes out: the broker requeues the delivery with the channel, and the
    // line says no more than that the answer was lost.
    static void lost(Consumer* consumer, unsigned long tag, bool requeue, std::string const& request,
                     char const* reason)
    {
        bool const rejects = consumer != nullptr && consumer->channel().usable();
        Internal::logLine("[", std::string("failed to publish result back to caller")
                                   .append(requeue || !rejects ? "" : "; request rejected without requeue")
                                   .append(" (")
                                   .append(request)
                                   .append(": ")
                                   .append(Internal::printable(reason != nullptr ? reason : ""))
                                   .append(")"));
        if (consumer != nullptr) consumer->reject(tag, requeue);
    }

    Endpoint _route;
    std::optional<std::string> _correlationID;
    // How the log names the request.
    std::string _name = Internal::requestName(nullptr);
    unsigned long _deliveryTag;
    // False for a delivery the broker has handed out before.
    bool _requeue;
    std::shared_ptr<Consumer* const> _consumer;
    Publisher* _publisher;
    bool _answered = false;
};

} // namespace

Callback::Callback(Consumer& consumer, Publisher& publisher, Endpoint const& defaultEndpoint,
                   AMQP::Message const& request, unsigned long deliveryTag, bool redelivered)
    : _impl(std::make_shared<Direct>(consumer, publisher, defaultEndpoint, request, deliveryTag, redelivered))
{
}

bool Callback::Impl::publish(std::string&& answer, int code, std::string_view note)
{
    return publish(AMQP::Envelope(answer.data(), answer.size()), code, note);
}

bool Callback::success(AMQP::Envelope const& answer, std::string_view note)
{
    return _impl->publish(answer, 0, note);
}

bool Callback::success(std::string&& answer, std::string_view note)
{
    return _impl->publish(std::move(answer), 0, note);
}

bool Callback::fail(int code, AMQP::Envelope const& answer, std::string_view note)
{
    return _impl->publish(answer, code, note);
}

bool Callback::fail(int code, char const* message)
{
    return _impl->publish(AMQP::Envelope(message, std::strlen(message)), code, {});
}

bool Callback::requeue() { return _impl->requeue(); }

bool Callback::handOn(AMQP::Envelope const& copy, std::function<void(bool handed)> done)
{
    return _impl->handOn(copy, std::move(done));
}

bool Callback::handOn(AMQP::Envelope const& copy) { return _impl->handOn(copy, nullptr); }

std::chrono::steady_clock::time_point Callback::arrival() const { return _impl->arrival(); }

std::string_view Callback::route(Endpoint const& defaultEndpoint, AMQP::Message const& request)
{
    return request.hasReplyTo() ? std::string_view(request.replyTo()) : std::string_view(defaultEndpoint.text());
}

} // namespace Quillmere::Rabbit::Rpc
