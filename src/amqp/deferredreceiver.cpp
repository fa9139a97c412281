#include "amqp/deferredreceiver.h"

#include "amqp/channelimpl.h"
#include "amqp/contentframes.h"
#include "amqp/exception.h"

namespace AMQP {

void DeferredReceiver::initialize(const std::string& exchange, const std::string& routingKey)
{
    _headerExpected = true;
    if (_beginCallback) _beginCallback(exchange, routingKey);
}

void DeferredReceiver::process(BasicHeaderFrame& frame)
{
    // Checked before anything is allocated for the body.
    if (!frame.unreadable() && frame.bodySize() > Message::maxBodySize) {
        throw ProtocolException("message body too large");
    }
    // One content header per message: a second one would resize a body that
    // is already being assembled into a block of the first one's size.
    if (!_headerExpected) throw ProtocolException("unexpected content header");
    _headerExpected = false;
    auto self = lock();
    if (const char* reason = frame.unreadable()) return unreadable(reason);
    _bodySize = frame.bodySize();
    if (_sizeCallback) _sizeCallback(_bodySize);
    // Taken over, not copied: the frame ends with this call.
    if (_message) {
        _message->setBodySize(_bodySize);
        _message->set(frame.takeMetaData());
        if (_headersCallback) _headersCallback(*_message);
    } else if (_headersCallback) {
        MetaData properties = frame.takeMetaData();
        _headersCallback(properties);
    }
    if (_bodySize == 0) complete();
}

void DeferredReceiver::process(BodyFrame& frame)
{
    if (frame.payloadSize() > _bodySize) throw ProtocolException("body frame exceeds the announced message size");
    auto self = lock();
    _bodySize -= frame.payloadSize();
    if (_dataCallback) _dataCallback(frame.payload(), frame.payloadSize());
    if (_message) _message->append(frame.payload(), frame.payloadSize());
    if (_bodySize == 0) complete();
}

void DeferredReceiver::unreadable(const char*)
{
    _message.reset();
    _bodySize = 0;
    // Without a receiver the body frames that follow are dropped.
    _channel->install(nullptr);
}

void DeferredExtReceiver::initialize(const std::string& exchange, const std::string& routingKey)
{
    _exchange = exchange;
    _routingKey = routingKey;
    if (_deliveryCallback) _deliveryCallback(_deliveryTag, _redelivered);
    DeferredReceiver::initialize(exchange, routingKey);
    if (_messageCallback) _message.construct(exchange, routingKey);
}

void DeferredExtReceiver::complete()
{
    Monitor monitor(_channel);
    if (_message && _messageCallback) _messageCallback(*_message, _deliveryTag, _redelivered);
    if (_deliveredCallback) _deliveredCallback(_deliveryTag, _redelivered);
    _message.reset();
    if (monitor.valid()) _channel->install(nullptr);
}

void DeferredExtReceiver::unreadable(const char* reason)
{
    Monitor monitor(_channel);
    // Not requeued: it would come back just as unreadable, to this consumer or another.
    _channel->reject(_deliveryTag, 0);
    if (!monitor.valid()) return;
    DeferredReceiver::unreadable(reason);
    if (_unreadableCallback) _unreadableCallback(_deliveryTag, _exchange, _routingKey, reason);
}

} // namespace AMQP
