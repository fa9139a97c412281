#include "amqp/tagger.h"

#include "amqp/basicframes.h"
#include "amqp/channel.h"
#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"
#include "amqp/contentframes.h"
#include "amqp/deferredconfirm.h"
#include "amqp/envelope.h"
#include "amqp/exception.h"
#include "amqp/flags.h"

#include <algorithm>
#include <stdexcept>

namespace AMQP {

Tagger::Tagger(Channel& channel) : _channel(channel.implementation())
{
    DeferredConfirm& confirm = _channel->confirmSelect();
    confirm.onAck([this](uint64_t tag, bool multiple) { onAck(tag, multiple); });
    confirm.onNack([this](uint64_t tag, bool multiple, bool) { onNack(tag, multiple); });
    if (confirm.failed()) throw std::runtime_error("could not enable publisher confirms");
    _errorCallback = _channel->onError();
    _channel->onError([this](const char* message) { reportError(message); });
}

Tagger::~Tagger()
{
    _channel->onError(nullptr);
    if (DeferredConfirm* confirm = _channel->confirm()) {
        confirm->onAck(nullptr);
        confirm->onNack(nullptr);
    }
}

bool Tagger::send(uint64_t, const Frame& frame) { return _channel->send(frame); }

uint64_t Tagger::publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags)
{
    if (_close) return 0;
    // A closing channel would swallow the frames: the broker would never
    // number them, and the counter would run ahead of its tags.
    if (!_channel->usable() || !_channel->connection()) return 0;
    Monitor monitor(this);
    std::shared_ptr<ChannelImpl> channel = _channel;
    // The broker numbers every Basic.Publish the channel writes after Confirm.Select.
    uint64_t tag = channel->published() + 1;
    ConnectionImpl::Batch batch(channel->connection());
    try {
        BasicPublishFrame publish(channel->id(), exchange, routingKey, flags & mandatory, flags & immediate);
        BasicHeaderFrame header(channel->id(), envelope);
        // Refuse a message whose frames cannot be sent before anything is written.
        uint32_t max = channel->connection()->maxFrame();
        if (max != 0 && (publish.totalSize() > max || header.totalSize() > max)) return 0;
        if (!send(tag, publish)) return 0;
        if (!monitor.valid()) return 0;
        channel->countPublish();
        bool complete = send(tag, header) && monitor.valid() && channel->usable();
        uint64_t chunk = channel->maxPayload();
        for (uint64_t offset = 0; complete && offset < envelope.bodySize(); offset += chunk) {
            uint64_t size = std::min(chunk, envelope.bodySize() - offset);
            complete = send(tag, BodyFrame(channel->id(), envelope.body() + offset, static_cast<uint32_t>(size))) &&
                       monitor.valid();
        }
        if (!monitor.valid()) return 0;
        if (!complete) {
            // Half a message went out: the broker would take the next frames
            // as its content, and its numbering can no longer be followed.
            if (channel->usable()) channel->reportError("message could not be published completely", true);
            return 0;
        }
    } catch (const Exception&) {
        // A name or property that cannot be encoded: nothing was written.
        return 0;
    }
    _current = tag + 1;
    return tag;
}

Deferred& Tagger::close()
{
    if (_close) return *_close;
    _close = std::make_shared<Deferred>(!_channel->usable());
    if (unacknowledged() != 0) return *_close;
    closeChannel();
    return *_close;
}

void Tagger::closeChannel()
{
    // Acks that still arrive after the close must not close the channel again
    // (and settle the close result a second time).
    if (_closing) return;
    _closing = true;
    std::weak_ptr<Deferred> target = _close;
    _channel->close()
        .onSuccess([target] {
            if (auto result = target.lock()) result->reportSuccess();
        })
        .onError([target](const char* message) {
            if (auto result = target.lock()) result->reportError(message);
        });
}

void Tagger::onError(std::function<void(const char*)> callback)
{
    _errorCallback = std::move(callback);
    if (!_errorCallback) return;
    auto copy = _errorCallback;
    if (!_channel->usable()) copy("Channel is no longer usable");
    else if (_close) copy("Wrapped channel is closing down");
}

void Tagger::reportError(const char* message)
{
    _current = 1;
    if (auto callback = _errorCallback) callback(message);
}

void Tagger::onAck(uint64_t, bool)
{
    if (!_close || unacknowledged() != 0) return;
    closeChannel();
}

void Tagger::onNack(uint64_t deliveryTag, bool multiple) { Tagger::onAck(deliveryTag, multiple); }

} // namespace AMQP
