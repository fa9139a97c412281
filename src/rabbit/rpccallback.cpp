#include "rabbit/rpccallback.h"

#include "rabbit/consumer.h"
#include "rabbit/logline.h"

#include "amqp/envelope.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"
#include "amqp/reliable.h"

#include <cstring>
#include <optional>
#include <string>

namespace Quillmere::Rabbit::Rpc {

class Callback::Impl {
public:
    Impl(Consumer& consumer, AMQP::Reliable<AMQP::Tagger>& publisher, Endpoint const& defaultEndpoint,
         AMQP::Message const& request, unsigned long deliveryTag, bool redelivered)
        : _route(Callback::route(defaultEndpoint, request)),
          _deliveryTag(deliveryTag),
          _requeue(!redelivered),
          _consumer(consumer.handle()),
          _publisher(&publisher)
    {
        if (request.hasCorrelationID()) _correlationID = request.correlationID();
    }
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;

    // An unanswered request still gets its (empty) answer, so that its
    // delivery is ended and a graceful stop does not wait for it forever.
    virtual ~Impl()
    {
        if (_answered) return;
        try {
            publish(AMQP::Envelope(nullptr, 0), 0);
        } catch (...) {
            // publish() has ended the delivery and written its line.
        }
    }

    bool publish(AMQP::Envelope const& envelope, int code)
    {
        if (_answered) return false;
        _answered = true;
        Consumer* consumer = *_consumer;
        if (consumer == nullptr) return false;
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
            lost(consumer, _deliveryTag, _requeue);
            throw;
        }
        std::shared_ptr<Consumer* const> handle = _consumer;
        unsigned long tag = _deliveryTag;
        bool requeue = _requeue;
        // A publish that cannot be sent is lost at once, inside this call.
        _publisher->publish(_route.exchange(), _route.routingKey(), *answer, 0)
            .onAck([handle, tag] {
                if (Consumer* owner = *handle) owner->ack(tag);
            })
            .onLost([handle, tag, requeue] { lost(*handle, tag, requeue); });
        return true;
    }

private:
    // Ends a delivery whose answer is lost (`consumer` null: it is gone, and
    // the broker requeues the delivery with the channel). A request is never
    // acked without its answer, but it goes back to the queue only from its
    // first delivery: a reply route that refuses every answer would
    // otherwise hand the same request back at once, without end.
    static void lost(Consumer* consumer, unsigned long tag, bool requeue)
    {
        Internal::logLine("[", requeue ? "failed to publish result back to caller"
                                       : "failed to publish result back to caller; request rejected without requeue");
        if (consumer != nullptr) consumer->reject(tag, requeue);
    }

    Endpoint _route;
    std::optional<std::string> _correlationID;
    unsigned long _deliveryTag;
    // False for a delivery the broker has handed out before.
    bool _requeue;
    std::shared_ptr<Consumer* const> _consumer;
    AMQP::Reliable<AMQP::Tagger>* _publisher;
    bool _answered = false;
};

Callback::Callback(Consumer& consumer, AMQP::Reliable<AMQP::Tagger>& publisher, Endpoint const& defaultEndpoint,
                   AMQP::Message const& request, unsigned long deliveryTag, bool redelivered)
    : _impl(std::make_shared<Impl>(consumer, publisher, defaultEndpoint, request, deliveryTag, redelivered))
{
}

bool Callback::success(AMQP::Envelope const& answer) { return _impl->publish(answer, 0); }

bool Callback::fail(int code, AMQP::Envelope const& answer) { return _impl->publish(answer, code); }

bool Callback::fail(int code, char const* message)
{
    return _impl->publish(AMQP::Envelope(message, std::strlen(message)), code);
}

std::string_view Callback::route(Endpoint const& defaultEndpoint, AMQP::Message const& request)
{
    return request.hasReplyTo() ? std::string_view(request.replyTo()) : std::string_view(defaultEndpoint.text());
}

} // namespace Quillmere::Rabbit::Rpc
