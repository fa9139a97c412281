/*
 * Runs the client side of one AMQP channel: it writes requests and matches the broker's replies to
 * them. A request becomes a frame, goes through send(), and its result joins a chain from _oldest
 * to _newest; replies carry no request number, so each settles the oldest result. While a
 * synchronous frame awaits its answer, later frames pile up in _heldFrames until flush() writes
 * them. Callbacks may destroy the channel, so code that goes on afterwards asks a Monitor first.
 * reportError() ends it all: it fails the chain, drops the held frames and unlinks the connection.
 */
#include "amqp/channelimpl.h"

#include "amqp/basicframes.h"
#include "amqp/channelframes.h"
#include "amqp/confirmframes.h"
#include "amqp/connection.h"
#include "amqp/connectionimpl.h"
#include "amqp/contentframes.h"
#include "amqp/deferredcancel.h"
#include "amqp/deferredconfirm.h"
#include "amqp/deferredconsumer.h"
#include "amqp/deferredget.h"
#include "amqp/deferredrecall.h"
#include "amqp/exception.h"
#include "amqp/exchangeframes.h"
#include "amqp/flags.h"
#include "amqp/queueframes.h"

#include <algorithm>

namespace AMQP {

const char* exchangeTypeText(ExchangeType type)
{
    switch (type) {
    case fanout: return "fanout";
    case direct: return "direct";
    case topic: return "topic";
    case headers: return "headers";
    case consistent_hash: return "x-consistent-hash";
    case message_deduplication: return "x-message-deduplication";
    }
    // Reached only with a value that is none of the enumerators above.
    return "";
}

ChannelImpl::ChannelImpl() = default;

ChannelImpl::~ChannelImpl()
{
    // The pointer is already null after detach(), a failed attach() or reportError(), so only a
    // channel that is still linked is removed.
    if (_connection) _connection->remove(this);
}

// Registers the channel with the connection and sends Channel.Open. The object must already be
// owned by a shared_ptr, because shared_from_this() is called here; on failure the channel ends up
// closed and unlinked.
bool ChannelImpl::attach(Connection* connection)
{
    _connection = &connection->_implementation;
    _id = _connection->add(shared_from_this());
    // No channel number could be assigned; nothing was registered, so there is nothing to remove.
    if (_id == 0) {
        _state = state_closed;
        _connection = nullptr;
        return false;
    }
    // Set before sending, because send() refuses every frame in the closed and closing states.
    _state = state_opening;
    if (send(ChannelOpenFrame(_id))) return true;
    _state = state_closed;
    _connection->remove(this);
    _connection = nullptr;
    return false;
}

// Cuts the link without changing the state or settling results; from then on send() returns false
// and maxPayload() returns 0.
void ChannelImpl::detach() { _connection = nullptr; }

// Stores the callback and, when the channel is already unusable, calls it at once with a text that
// tells why. An empty callback just clears the stored one.
void ChannelImpl::onError(std::function<void(const char*)> callback)
{
    _errorCallback = std::move(callback);
    if (usable() || !_errorCallback) return;
    const ConnectionImpl* connection = _connection;
    // reportError() has cleared _connection by then; the last connection is consulted only if its
    // monitor says that it still exists.
    if (!connection && _lastConnectionAlive.valid()) connection = _lastConnection;
    const char* text;
    if (_state == state_closing) text = "Channel is closing down";
    else if (!connection) text = "Channel is not linked to a connection";
    else if (connection->ready()) text = "Channel is in an error state, but the connection is valid";
    else if (connection->closing()) text = "Channel is in an error state, the AMQP connection is closing down";
    else if (connection->closed()) text = "Channel is in an error state, the AMQP connection has been closed";
    else text = "Channel is in error state, something went wrong with the AMQP connection";
    // The callback may call onError() again and replace the stored function, so a copy is the one
    // that runs.
    auto copy = _errorCallback;
    copy(text);
}

uint32_t ChannelImpl::maxPayload() const { return _connection ? _connection->maxPayload() : 0; }

// ---- writing ----

bool ChannelImpl::send(const Frame& frame)
{
    // A refusal has no side effects. True, in contrast, means written or held back, not
    // necessarily written.
    if (_state == state_closed || _state == state_closing || !_connection) return false;
    if (waiting()) {
        // The queue keeps its own buffer made from the frame, since callers pass temporaries that
        // are gone after this call.
        _heldFrames.emplace_back(frame);
        return true;
    }
    if (!_connection->send(frame)) return false;
    // Noted only after a successful write, so a frame that never left cannot make later ones wait
    // for its answer.
    _synchronous = frame.synchronous();
    return true;
}

bool ChannelImpl::send(CopiedBuffer&& buffer)
{
    if (_state == state_closed || _state == state_closing || !_connection) return false;
    if (waiting()) {
        _heldFrames.push_back(std::move(buffer));
        return true;
    }
    // Read before the move, as the buffer must not be asked afterwards.
    bool synchronous = buffer.synchronous();
    if (!_connection->send(std::move(buffer))) return false;
    _synchronous = synchronous;
    return true;
}

// Called when an answer has arrived: writes held frames in order, up to and including the next
// synchronous one. With an ack, a queue declaration and another ack held, the first two go out and
// the last stays until the declaration is answered. The state is not checked, so a held
// Channel.Close still goes out while the channel is closing.
bool ChannelImpl::flush()
{
    _synchronous = false;
    Monitor monitor(this);
    while (_connection && !_synchronous && !_heldFrames.empty()) {
        CopiedBuffer buffer = std::move(_heldFrames.front());
        _heldFrames.pop_front();
        bool synchronous = buffer.synchronous();
        if (!_connection->send(std::move(buffer))) return false;
        // Writing can end in the destruction of this channel; no member may be touched then.
        if (!monitor.valid()) return true;
        _synchronous = synchronous;
    }
    return true;
}

// Keeps a result alive outside the chain so that a reference already given to the caller stays
// usable. The connection takes it if it can, including the one that reportError() unlinked;
// otherwise the channel stores it in _kept.
void ChannelImpl::keep(std::shared_ptr<Deferred> result)
{
    ConnectionImpl* connection = _connection;
    if (connection == nullptr && _lastConnectionAlive.valid()) connection = _lastConnection;
    if (connection != nullptr && connection->keep(result)) return;
    _kept.push_back(std::move(result));
}

template <typename T>
T& ChannelImpl::hold(std::shared_ptr<T> result)
{
    // Taken before the move, which leaves the pointer empty.
    T& reference = *result;
    keep(std::move(result));
    return reference;
}

// Appends a result to the chain. The order of calls has to equal the order of sending, because
// replies are matched by position alone.
template <typename T>
T& ChannelImpl::push(std::shared_ptr<T> result)
{
    // A failed result was never sent: no reply will come for it, and in the
    // chain it would take the reply of the next operation.
    if (result->failed()) return hold(std::move(result));
    // In an empty chain the same result becomes both the oldest and the newest.
    if (!_oldest) _oldest = result;
    if (_newest) _newest->add(result);
    _newest = result;
    return *result;
}

// Builds the frame inside the try block, so that an exception raised while encoding the arguments
// is caught too. False with a text in `error` means bad arguments; false with an empty one means
// that send() refused.
template <typename Make>
bool ChannelImpl::trySend(Make&& make, std::string& error)
{
    try {
        return send(make());
    } catch (const Exception& exception) {
        error = exception.what();
        return false;
    }
}

// For requests without a reply: the result is completed here and goes to hold() instead of the
// chain, where it would take the reply meant for another request.
template <typename T>
T& ChannelImpl::settleNow(std::shared_ptr<T> result, bool sent, const std::string& error)
{
    if (!error.empty()) result->reportError(error.c_str());
    if (sent) result->reportSettled();
    return hold(std::move(result));
}

// The common path of requests that expect a reply: send the frame, create the result as pending or
// failed, and put it in the chain.
template <typename T, typename Make>
T& ChannelImpl::sendAndPush(Make&& make)
{
    std::string error;
    bool sent = trySend(std::forward<Make>(make), error);
    // On a closing channel nothing is written: the result waits for the
    // close, which settles it.
    if (!sent && error.empty() && _state == state_closing && _connection) sent = true;
    std::shared_ptr<T> result;
    // Result types whose constructor takes the channel get it; the others are told only whether
    // they start out failed.
    if constexpr (std::is_constructible_v<T, ChannelImpl*, bool>) result = std::make_shared<T>(this, !sent);
    else result = std::make_shared<T>(!sent);
    if (!error.empty()) result->reportError(error.c_str());
    return push(std::move(result));
}

Deferred& ChannelImpl::pause()
{
    return sendAndPush<Deferred>([&] { return ChannelFlowFrame(_id, false); });
}

Deferred& ChannelImpl::resume()
{
    return sendAndPush<Deferred>([&] { return ChannelFlowFrame(_id, true); });
}

Deferred& ChannelImpl::startTransaction()
{
    return sendAndPush<Deferred>([&] { return TransactionSelectFrame(_id); });
}

Deferred& ChannelImpl::commitTransaction()
{
    return sendAndPush<Deferred>([&] { return TransactionCommitFrame(_id); });
}

Deferred& ChannelImpl::rollbackTransaction()
{
    return sendAndPush<Deferred>([&] { return TransactionRollbackFrame(_id); });
}

Deferred& ChannelImpl::declareExchange(std::string_view name, ExchangeType type, int flags, const Table& arguments)
{
    // The qualification matters: the local variable hides the flag of the same name, and a plain
    // `nowait` here would read the variable being initialised.
    bool nowait = flags & AMQP::nowait;
    if (!nowait) {
        return sendAndPush<Deferred>([&] {
            return ExchangeDeclareFrame(_id, name, exchangeTypeText(type), flags & passive, flags & durable,
                                        flags & autodelete, flags & internal, false, arguments);
        });
    }
    // No reply will come: the result is settled now and kept out of the chain.
    std::string error;
    bool const sent = trySend(
        [&] {
            return ExchangeDeclareFrame(_id, name, exchangeTypeText(type), flags & passive, flags & durable,
                                        flags & autodelete, flags & internal, true, arguments);
        },
        error);
    // On a closing channel nothing was written: the result fails with the close.
    if (!sent && error.empty() && _state == state_closing && _connection) {
        return push(std::make_shared<Deferred>(false));
    }
    return settleNow(std::make_shared<Deferred>(!sent), sent, error);
}

Deferred& ChannelImpl::removeExchange(std::string_view name, int flags)
{
    return sendAndPush<Deferred>([&] { return ExchangeDeleteFrame(_id, name, flags & ifunused, false); });
}

Deferred& ChannelImpl::bindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                                    const Table& arguments)
{
    // The frame takes the target before the source, the reverse of this method's parameters.
    return sendAndPush<Deferred>([&] { return ExchangeBindFrame(_id, target, source, routingKey, false, arguments); });
}

Deferred& ChannelImpl::unbindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                                      const Table& arguments)
{
    return sendAndPush<Deferred>(
        [&] { return ExchangeUnbindFrame(_id, target, source, routingKey, false, arguments); });
}

DeferredQueue& ChannelImpl::declareQueue(std::string_view name, int flags, const Table& arguments)
{
    return sendAndPush<DeferredQueue>([&] {
        return QueueDeclareFrame(_id, name, flags & passive, flags & durable, flags & exclusive, flags & autodelete,
                                 false, arguments);
    });
}

Deferred& ChannelImpl::bindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                                 const Table& arguments)
{
    // Here too the order changes: the queue precedes the exchange in the frame.
    return sendAndPush<Deferred>([&] { return QueueBindFrame(_id, queue, exchange, routingKey, false, arguments); });
}

Deferred& ChannelImpl::unbindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                                   const Table& arguments)
{
    return sendAndPush<Deferred>([&] { return QueueUnbindFrame(_id, queue, exchange, routingKey, false, arguments); });
}

DeferredDelete& ChannelImpl::purgeQueue(std::string_view name)
{
    return sendAndPush<DeferredDelete>([&] { return QueuePurgeFrame(_id, name, false); });
}

DeferredDelete& ChannelImpl::removeQueue(std::string_view name, int flags)
{
    return sendAndPush<DeferredDelete>(
        [&] { return QueueDeleteFrame(_id, name, flags & ifunused, flags & ifempty, false); });
}

Deferred& ChannelImpl::setQos(uint16_t prefetchCount, bool global)
{
    return sendAndPush<Deferred>([&] { return BasicQosFrame(_id, prefetchCount, global); });
}

DeferredConsumer& ChannelImpl::consume(std::string_view queue, std::string_view tag, int flags, const Table& arguments)
{
    // Sending does not enter the consumer in _consumers; install() does that, under its tag.
    return sendAndPush<DeferredConsumer>([&] {
        return BasicConsumeFrame(_id, queue, tag, flags & nolocal, flags & noack, flags & exclusive, false, arguments);
    });
}

DeferredCancel& ChannelImpl::cancel(std::string_view tag, int flags)
{
    if (!(flags & AMQP::nowait)) return sendAndPush<DeferredCancel>([&] { return BasicCancelFrame(_id, tag, false); });
    // No reply will come: the consumer leaves the table now (a delivery the
    // broker still sends for it goes back to the queue), and the result is
    // settled now and kept out of the chain.
    std::string error;
    bool const sent = trySend([&] { return BasicCancelFrame(_id, tag, true); }, error);
    // After a refused cancel the consumer stays in the table.
    if (sent) uninstall(std::string(tag));
    return settleNow(std::make_shared<DeferredCancel>(this, !sent), sent, error);
}

DeferredGet& ChannelImpl::get(std::string_view queue, int flags)
{
    return sendAndPush<DeferredGet>([&] { return BasicGetFrame(_id, queue, flags & noack); });
}

Deferred& ChannelImpl::recover(int flags)
{
    return sendAndPush<Deferred>([&] { return BasicRecoverFrame(_id, flags & requeue); });
}

DeferredConfirm& ChannelImpl::confirmSelect()
{
    bool sent = send(ConfirmSelectFrame(_id, false));
    // On a closing channel the result waits for the close, which fails it.
    bool pending = sent || (_state == state_closing && _connection);
    auto result = std::make_shared<DeferredConfirm>(!pending);
    _confirm = result;
    if (sent) {
        // From here on the broker numbers every published message from 1.
        _confirming = true;
        _published = 0;
    }
    return push(std::move(result));
}

// Asks the broker to close the channel. A second call while closing writes nothing and queues a
// pending result; on a closed channel the result has failed from the start.
Deferred& ChannelImpl::close()
{
    if (!usable()) {
        auto result = std::make_shared<Deferred>(_state == state_closed);
        return push(std::move(result));
    }
    Deferred& result = sendAndPush<Deferred>([&] { return ChannelCloseFrame(_id); });
    // Changed only after sending, since send() would refuse the close frame itself in the closing
    // state.
    if (!result.failed()) _state = state_closing;
    return result;
}

// Created at the first call and shared by later ones. It stays out of the chain because a returned
// message is not the reply to a request.
DeferredRecall& ChannelImpl::recall()
{
    if (!_recall) _recall = std::make_shared<DeferredRecall>(this, false);
    return *_recall;
}

// Sends the method frame, the header and the body frames of one message. `started` becomes true
// once the first of them is accepted, which lets publish() tell a clean refusal from a message
// that broke off.
bool ChannelImpl::publishFrames(std::string_view exchange, std::string_view routingKey, const Envelope& envelope,
                                int flags, bool& started)
{
    // A closing channel would swallow the frames while the caller counts them as sent.
    if (!usable() || !_connection) return false;
    Monitor monitor(this);
    try {
        BasicPublishFrame publish(_id, exchange, routingKey, flags & mandatory, flags & immediate);
        BasicHeaderFrame header(_id, envelope);
        // Refuse a message whose frames cannot be sent before anything is written.
        uint32_t max = _connection->maxFrame();
        // A maximum of 0 stands for no limit.
        if (max != 0 && (publish.totalSize() > max || header.totalSize() > max)) return false;
        if (!send(publish)) return false;
        started = true;
        if (_confirming) ++_published;
        if (!monitor.valid() || !send(header)) return false;
        // An empty message consists of the method and header frames alone.
        if (envelope.bodySize() == 0) return true;
        // Without a connection maxPayload() is 0, and a chunk of 0 would never advance the offset
        // in the loop below.
        if (!monitor.valid() || !_connection) return false;
        uint64_t chunk = maxPayload();
        // With a chunk of 4000 and a body of 10000 this sends 4000 at offset 0, 4000 at 4000 and
        // 2000 at 8000. The cast is exact, as no piece exceeds the chunk, which comes from a
        // 32-bit value.
        for (uint64_t offset = 0; offset < envelope.bodySize(); offset += chunk) {
            uint64_t size = std::min(chunk, envelope.bodySize() - offset);
            if (!send(BodyFrame(_id, envelope.body() + offset, static_cast<uint32_t>(size)))) return false;
            if (!monitor.valid()) return false;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// True means that all frames were accepted, though some may still be held back. A message refused
// before its first frame leaves the channel as it was; one that breaks off later fails the
// channel.
bool ChannelImpl::publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags)
{
    bool started = false;
    Monitor monitor(this);
    if (!_connection) return false;
    // Lives until this method returns and so spans all frames of the message. It is given the
    // connection pointer, hence the null check before it.
    ConnectionImpl::Batch batch(_connection);
    if (publishFrames(exchange, routingKey, envelope, flags, started)) return true;
    // The broker saw the start of a message whose rest never came: it would
    // take the next frames on this channel as its content, and its confirm
    // numbering can no longer be followed.
    if (started && monitor.valid()) reportError("message could not be published completely", true);
    return false;
}

bool ChannelImpl::ack(uint64_t deliveryTag, int flags)
{
    if (!usable()) return false;
    return send(BasicAckFrame(_id, deliveryTag, flags & multiple));
}

bool ChannelImpl::reject(uint64_t deliveryTag, int flags)
{
    if (!usable()) return false;
    // Basic.Reject can refuse only one delivery, so several at once need Basic.Nack.
    if (flags & multiple) return send(BasicNackFrame(_id, deliveryTag, true, flags & requeue));
    return send(BasicRejectFrame(_id, deliveryTag, flags & requeue));
}

// ---- received frames ----

void ChannelImpl::reportReady()
{
    // Only an opening channel becomes ready; one that was closed before the answer came stays in
    // its closing state.
    if (_state == state_opening) _state = state_ready;
    Monitor monitor(this);
    // Held frames go out before the callback runs, so they keep their place ahead of what it
    // sends.
    flush();
    if (!monitor.valid()) return;
    if (auto callback = _readyCallback) callback();
}

// Handles Channel.CloseOk: the oldest result succeeds, then reportError() fails whatever is left
// and unlinks the channel. The error callback is not called, since this close was requested.
bool ChannelImpl::reportClosed()
{
    Monitor monitor(this);
    _state = state_closed;
    bool result = reportSuccess();
    if (!monitor.valid()) return result;
    reportError("Channel has been closed", false);
    return result;
}

// Completes the oldest result with the reply given by the functor and moves the chain on. Returns
// false only when the channel was destroyed on the way; an empty chain counts as true.
template <typename Settle>
bool ChannelImpl::settle(Settle&& settleOldest)
{
    if (!_oldest) return true;
    Monitor monitor(this);
    flush();
    if (!monitor.valid()) return false;
    // Flushing may have failed the channel and emptied the chain.
    if (!_oldest) return true;
    // This copy keeps the result alive while its callbacks run, even if they drop the channel.
    std::shared_ptr<Deferred> oldest = _oldest;
    std::shared_ptr<Deferred> next = settleOldest(*oldest);
    if (!monitor.valid()) return false;
    oldest->unchain();
    // A callback may have failed the channel and so replaced the chain; the stale successor must
    // not be put back then.
    if (_oldest == oldest) {
        _oldest = std::move(next);
        // Without this the next push() would append to a result that is already settled.
        if (!_oldest) _newest.reset();
    }
    return true;
}

// The overloads below differ only in the values of the reply that they hand to the result.
bool ChannelImpl::reportSuccess()
{
    return settle([](Deferred& result) { return result.reportSuccess(); });
}

bool ChannelImpl::reportSuccess(const std::string& name, uint32_t messageCount, uint32_t consumerCount)
{
    return settle([&](Deferred& result) { return result.reportSuccess(name, messageCount, consumerCount); });
}

bool ChannelImpl::reportSuccess(uint32_t count)
{
    return settle([&](Deferred& result) { return result.reportSuccess(count); });
}

bool ChannelImpl::reportSuccess(uint32_t messageCount, uint64_t deliveryTag, bool redelivered)
{
    return settle([&](Deferred& result) { return result.reportSuccess(messageCount, deliveryTag, redelivered); });
}

bool ChannelImpl::reportSuccess(const std::string& consumerTag)
{
    return settle([&](Deferred& result) { return result.reportSuccess(consumerTag); });
}

// Fails every pending result and unlinks the channel; `notify` decides whether the error callback
// hears of it too.
void ChannelImpl::reportError(const char* message, bool notify)
{
    Monitor monitor(this);
    // The text may live in a frame or a result that goes away while failing.
    std::string text(message);
    // Comes before the callbacks: operations they start now yield failed results, which stay out
    // of the chain, so the loop below ends.
    _state = state_closed;
    _synchronous = false;
    _heldFrames.clear();

    const char* reason = text.c_str();
    while (_oldest) {
        std::shared_ptr<Deferred> oldest = _oldest;
        std::shared_ptr<Deferred> next = oldest->reportError(reason);
        if (!monitor.valid()) return;
        oldest->unchain();
        _oldest = std::move(next);
        // Only the oldest result gets the actual text; those behind it get this general one.
        reason = "Channel is in error state";
        // The failure may come from the caller's own code (a publish that
        // broke off), which may still hold the reference.
        keep(std::move(oldest));
    }
    _newest.reset();

    if (notify && _errorCallback) {
        auto callback = _errorCallback;
        callback(text.c_str());
        if (!monitor.valid()) return;
    }
    if (_connection) {
        // The connection's table may hold the last reference, and removing the entry would destroy
        // the object in the middle of this block.
        auto self = shared_from_this();
        // Remembered with a monitor, so that onError() and keep() can still use the connection as
        // long as it exists.
        _lastConnection = _connection;
        _lastConnectionAlive = Monitor(_connection);
        _connection->remove(this);
        _connection = nullptr;
    }
}

void ChannelImpl::reportCancelled(const std::string& consumerTag)
{
    auto it = _consumers.find(consumerTag);
    if (it == _consumers.end()) return;
    std::shared_ptr<DeferredConsumer> consumer = it->second;
    // Erased before the callback runs, so a consumer that the callback installs under the same tag
    // is not removed; the local pointer keeps the old one alive. An unknown tag has already been
    // ignored.
    _consumers.erase(it);
    consumer->reportCancelled(consumerTag);
}

// The table keeps ownership: the pointer is null for an unknown tag and must not be relied on
// after the entry is removed.
DeferredConsumer* ChannelImpl::consumer(const std::string& tag) const
{
    auto it = _consumers.find(tag);
    return it == _consumers.end() ? nullptr : it->second.get();
}

void ChannelImpl::install(const std::string& tag, std::shared_ptr<DeferredConsumer> consumer)
{
    // A consumer already stored under this tag is replaced.
    _consumers[tag] = std::move(consumer);
}

// An unknown tag is ignored.
void ChannelImpl::uninstall(const std::string& tag) { _consumers.erase(tag); }

} // namespace AMQP
