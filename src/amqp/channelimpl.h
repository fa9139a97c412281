#pragma once

#include "amqp/copiedbuffer.h"
#include "amqp/exchangetype.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One AMQP channel multiplexed over a connection.
//
// Operations write one method frame and return a result object (see
// AMQP::Deferred) that the broker's replies settle strictly in issue order.
// After a synchronous method the channel holds further frames back until the
// reply arrives; the reply releases them before its result's callbacks run.
// A result whose frame could not be sent, and the result of a no-wait
// declaration or cancel, are settled at once and never enter the chain, so
// they can never be matched with another operation's reply. Results that end without
// a reply are kept (keep()) for the lifetime that AMQP::Deferred states.
//
// send() (both forms) returns true only when the frame was written or held
// back. A closing channel does neither and answers false; an operation
// issued on it writes nothing and returns a pending result that the close
// settles ("Channel has been closed" for the first, "Channel is in error
// state" for later ones). publish(), ack() and reject() return false when
// nothing was sent, a closing channel included. A channel in confirm mode
// counts every Basic.Publish it writes, the same way the broker numbers
// them; a publish that fails after its method frame went out fails the
// channel, because the broker's numbering can no longer be followed.
//
// Ownership: shared by the AMQP::Channel facade, the connection's channel
// table and frames being processed. Thread safety: the connection's thread
// only. Callbacks may destroy the channel. Not copyable.

namespace AMQP {

class Connection;
class ConnectionImpl;
class Deferred;
class DeferredCancel;
class DeferredConfirm;
class DeferredConsumer;
class DeferredDelete;
class DeferredGet;
class DeferredQueue;
class DeferredRecall;
class DeferredReceiver;
class Envelope;
class Frame;
class Table;

class ChannelImpl : public Watchable, public std::enable_shared_from_this<ChannelImpl> {
public:
    enum State { state_opening = 0, state_ready = 1, state_closing = 2, state_closed = 3 };

    ChannelImpl();
    ChannelImpl(const ChannelImpl&) = delete;
    ChannelImpl& operator=(const ChannelImpl&) = delete;
    ~ChannelImpl() override;

    // Registers with the connection and writes Channel.Open. False when no
    // channel number is free or the connection refused the frame.
    bool attach(Connection* connection);
    // Forgets the connection (it is being destroyed); every write fails afterwards.
    void detach();

    void onReady(std::function<void()> callback) { _readyCallback = std::move(callback); }
    // Installs the error callback; on a channel that is no longer usable it
    // runs at once with a text that says why.
    void onError(std::function<void(const char*)> callback);
    const std::function<void(const char*)>& onError() const { return _errorCallback; }

    bool usable() const { return _state == state_opening || _state == state_ready; }
    bool waiting() const { return _synchronous || !_heldFrames.empty(); }
    uint16_t id() const { return _id; }
    uint32_t maxPayload() const;
    ConnectionImpl* connection() const { return _connection; }
    int state() const { return _state; }

    Deferred& pause();
    Deferred& resume();
    Deferred& startTransaction();
    Deferred& commitTransaction();
    Deferred& rollbackTransaction();
    Deferred& declareExchange(std::string_view name, ExchangeType type, int flags, const Table& arguments);
    Deferred& removeExchange(std::string_view name, int flags);
    Deferred& bindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                           const Table& arguments);
    Deferred& unbindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                             const Table& arguments);
    DeferredQueue& declareQueue(std::string_view name, int flags, const Table& arguments);
    Deferred& bindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                        const Table& arguments);
    Deferred& unbindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                          const Table& arguments);
    DeferredDelete& purgeQueue(std::string_view name);
    DeferredDelete& removeQueue(std::string_view name, int flags);
    Deferred& setQos(uint16_t prefetchCount, bool global);
    DeferredConsumer& consume(std::string_view queue, std::string_view tag, int flags, const Table& arguments);
    DeferredCancel& cancel(std::string_view tag, int flags);
    DeferredGet& get(std::string_view queue, int flags);
    Deferred& recover(int flags);
    DeferredConfirm& confirmSelect();
    Deferred& close();
    DeferredRecall& recall();

    bool publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags);
    bool ack(uint64_t deliveryTag, int flags);
    bool reject(uint64_t deliveryTag, int flags);

    // Number of Basic.Publish frames written since confirm mode was
    // selected: the delivery tag the broker gives the latest one.
    uint64_t published() const { return _published; }
    // Counts one Basic.Publish written outside publish() (by the confirm wrapper).
    void countPublish()
    {
        if (_confirming) ++_published;
    }

    // Write the frame, or hold it back behind a synchronous request; true
    // when either happened. False when the channel is closing or closed, or
    // the connection refused the frame.
    bool send(const Frame& frame);
    bool send(CopiedBuffer&& buffer);
    bool flush();

    // Keeps a result that ended without a reply for as long as results are
    // promised to live: with the connection (or the one the channel failed
    // on, while it exists), else with the channel itself.
    void keep(std::shared_ptr<Deferred> result);

    // Called by received frames.
    void reportReady();
    bool reportClosed();
    bool reportSuccess();
    bool reportSuccess(const std::string& name, uint32_t messageCount, uint32_t consumerCount);
    bool reportSuccess(uint32_t count);
    bool reportSuccess(uint32_t messageCount, uint64_t deliveryTag, bool redelivered);
    bool reportSuccess(const std::string& consumerTag);
    void reportError(const char* message, bool notify);
    void reportCancelled(const std::string& consumerTag);

    DeferredConsumer* consumer(const std::string& tag) const;
    DeferredRecall* recalls() const { return _recall.get(); }
    DeferredConfirm* confirm() const { return _confirm.get(); }
    DeferredReceiver* receiver() const { return _receiver.get(); }

    // Called by result objects.
    void install(std::shared_ptr<DeferredReceiver> receiver) { _receiver = std::move(receiver); }
    void install(const std::string& tag, std::shared_ptr<DeferredConsumer> consumer);
    void uninstall(const std::string& tag);

private:
    template <typename Settle>
    bool settle(Settle&& settleOldest);

    // Appends a result to the chain; failed results stay out of it.
    template <typename T>
    T& push(std::shared_ptr<T> result);
    // Writes `makeFrame()`; false when nothing was written, with the text of
    // the exception that stopped it, if one did, in `error`.
    template <typename Make>
    bool trySend(Make&& makeFrame, std::string& error);
    // Writes `frame` and appends a result of kind T made failed when nothing was sent.
    template <typename T, typename Make>
    T& sendAndPush(Make&& makeFrame);
    // Settles a result to which no reply comes (a no-wait method's) at once,
    // failed with `error` where one stopped it, and keeps it out of the
    // chain; returns it.
    template <typename T>
    T& settleNow(std::shared_ptr<T> result, bool sent, const std::string& error);
    // Keeps a result that never enters the chain; returns it.
    template <typename T>
    T& hold(std::shared_ptr<T> result);

    bool publishFrames(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags,
                       bool& started);

    ConnectionImpl* _connection = nullptr;
    // The connection the channel failed on, to tell its state in error texts.
    ConnectionImpl* _lastConnection = nullptr;
    Monitor _lastConnectionAlive{nullptr};
    std::function<void()> _readyCallback;
    std::function<void(const char*)> _errorCallback;
    std::shared_ptr<DeferredRecall> _recall;
    std::shared_ptr<DeferredConfirm> _confirm;
    std::map<std::string, std::shared_ptr<DeferredConsumer>> _consumers;
    std::shared_ptr<Deferred> _oldest;
    std::shared_ptr<Deferred> _newest;
    uint16_t _id = 0;
    State _state = state_closed;
    std::deque<CopiedBuffer> _heldFrames;
    bool _synchronous = false;
    std::shared_ptr<DeferredReceiver> _receiver;
    // Kept results of a channel that has no connection to keep them.
    std::vector<std::shared_ptr<Deferred>> _kept;
    uint64_t _published = 0;
    bool _confirming = false;
};

} // namespace AMQP
