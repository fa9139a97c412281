#pragma once

#include "rabbit/boundthread.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The channel that answers go out on, in publisher-confirm mode, apart from
// the channel that consumes the requests. A publish that the broker refuses
// with a channel error (an answer larger than the broker takes, an exchange
// that does not exist) ends only this channel: the deliveries stay on the
// consumer's channel, so the request whose answer was lost can still be
// rejected there, and the consumer goes on. The next publish opens a new
// channel; the failure is written once as "[<time>] answer channel error:
// <text>".
//
// Each publish ends in exactly one of its two callbacks: `acked` when the
// broker confirms it, `lost` with a reason when the broker refuses it
// (nack), when its channel fails before the confirm, or, inside the call,
// when it cannot be sent at all (no channel can be opened, the connection
// is gone).
//
// Ownership: owns its channel; the connection is not owned and must outlive
// the publisher. Destroying it drops the callbacks of publishes still
// waiting (none of them runs). Threads: the connection's loop thread only;
// once bound to that loop (bindTo()), every public member checks it in debug
// builds. Not copyable.

namespace AMQP {
class Envelope;
class TcpChannel;
class TcpConnection;
class Tagger;
template <typename Base>
class Reliable;
} // namespace AMQP

namespace Quillmere::Rabbit {

class Publisher {
public:
    using Acked = std::function<void()>;
    using Lost = std::function<void(char const* reason)>;

    // Opens the first channel at once. Raises std::runtime_error when no
    // channel can be opened, and "could not enable publisher confirms".
    // REQUIRES: connection outlives the publisher.
    explicit Publisher(AMQP::TcpConnection* connection);
    Publisher(Publisher const&) = delete;
    Publisher& operator=(Publisher const&) = delete;
    ~Publisher();

    // Publishes `envelope` to `exchange` with `routingKey` (see above).
    void publish(std::string_view exchange, std::string_view routingKey, AMQP::Envelope const& envelope,
                 Acked acked, Lost lost);

    // Channels opened after a failure.
    unsigned long reopened() const
    {
        RABBIT_ON_BOUND_THREAD(_loop);
        return _reopened;
    }

    // Names the loop whose thread uses the publisher from now on (see
    // rabbit/boundthread.h); null checks nothing. REQUIRES: the loop
    // outlives the publisher.
    void bindTo(Quillmere::Event::Loop const* loop) { _loop = loop; }

private:
    // The channel and its confirms, made together and gone together.
    struct Channel;

    // Makes a new channel (the old one, failed, goes).
    void open();

    AMQP::TcpConnection* _connection;
    std::unique_ptr<Channel> _channel;
    // The current channel failed: the next publish opens another.
    std::shared_ptr<bool> _failed;
    unsigned long _reopened = 0;
    // The loop whose thread uses the publisher, once named.
    Quillmere::Event::Loop const* _loop = nullptr;
};

} // namespace Quillmere::Rabbit
