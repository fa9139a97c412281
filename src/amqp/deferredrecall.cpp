/*
 * Assembles a returned message, holding its code and text from the method frame until the body is
 * complete.
 */
#include "amqp/deferredrecall.h"

#include "amqp/basicframes.h"
#include "amqp/channelimpl.h"

namespace AMQP {

void DeferredRecall::process(BasicReturnFrame& frame)
{
    _channel->install(shared_from_this());
    _code = frame.replyCode();
    _text = frame.replyText();
    if (_returnBeginCallback) _returnBeginCallback(_code, _text);
    initialize(frame.exchange(), frame.routingKey());
    if (_returnedCallback) _message.construct(frame.exchange(), frame.routingKey());
}

void DeferredRecall::complete()
{
    // The callbacks may destroy the channel, so the monitor is asked before _channel is used
    // again.
    Monitor monitor(_channel);
    if (_message && _returnedCallback) _returnedCallback(*_message, _code, _text);
    if (_completeCallback) _completeCallback();
    _message.reset();
    _text.clear();
    if (monitor.valid()) _channel->install(nullptr);
}

} // namespace AMQP
