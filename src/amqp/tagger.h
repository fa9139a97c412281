#pragma once

#include "amqp/deferred.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// Publisher confirms on a channel.
//
// The constructor puts the channel into confirm mode; publish() returns the
// delivery tag the broker will confirm (1, 2, 3, ... as the channel writes
// Basic.Publish frames), or 0 when nothing was published. The broker's acks
// and nacks reach onAck()/onNack(), which derived classes override. The
// wrapper takes over the channel's error callback (the earlier one is kept
// and called after the wrapper's own work) and closes the channel only when
// no published message is still waiting for its confirm.
//
// Ownership: shares the channel with its facade; destroying the wrapper
// leaves the channel open. close() returns a result that the wrapper owns:
// valid while the wrapper exists. Thread safety: the connection's thread
// only. Callbacks may destroy the wrapper. Not copyable.

namespace AMQP {

class Channel;
class ChannelImpl;
class Envelope;
class Frame;

class Tagger : public Watchable {
public:
    // Raises std::runtime_error "could not enable publisher confirms" when
    // Confirm.Select could not be sent.
    explicit Tagger(Channel& channel);
    Tagger(const Tagger&) = delete;
    Tagger& operator=(const Tagger&) = delete;
    ~Tagger() override;

    // The delivery tag of the message, or 0 when it was not published.
    uint64_t publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags = 0);
    // Closes the channel once nothing waits for a confirm; settled when it is closed.
    Deferred& close();
    // The wrapper's error callback; runs at once when the channel is no
    // longer usable or a close was requested.
    void onError(std::function<void(const char*)> callback);
    // Publishes still waiting for their confirm.
    virtual uint64_t unacknowledged() const { return 0; }

protected:
    // The wrapped channel (shared with its facade).
    const std::shared_ptr<ChannelImpl>& channel() const { return _channel; }
    virtual bool send(uint64_t deliveryTag, const Frame& frame);
    virtual void reportError(const char* message);
    virtual void onAck(uint64_t deliveryTag, bool multiple);
    virtual void onNack(uint64_t deliveryTag, bool multiple);

private:
    void closeChannel();

    std::shared_ptr<ChannelImpl> _channel;
    uint64_t _current = 1;
    std::shared_ptr<Deferred> _close;
    bool _closing = false;
    std::function<void(const char*)> _errorCallback;
};

} // namespace AMQP
