#pragma once

#include "amqp/copiedbuffer.h"
#include "amqp/login.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The state machine behind AMQP::Connection: handshake, channel registry,
// outgoing queue and both kinds of close. Frames and channels call into it;
// applications use the AMQP::Connection facade.
//
// The client announces a frame size of at most maxFrameCap in TuneOk and
// refuses a broker that offers less than the protocol minimum of 4096, so
// every frame that is read or written is bounded.
//
// Results that ended without a reply (see AMQP::Deferred) are kept here
// (keep()) and released when parse() starts and when it ends: never while
// the code that got them still runs, and never longer than one round of
// the event loop while the connection receives data. A connection that
// receives nothing any more keeps them until it is destroyed.
//
// Thread safety: one thread only. Not copyable.

namespace AMQP {

class Buffer;
class ChannelImpl;
class Connection;
class ConnectionHandler;
class Deferred;
class Frame;
class Table;

class ConnectionImpl : public Watchable {
public:
    // While a Batch lives, frames that go out at once are collected and
    // handed to onData() together when the outermost Batch ends, so that a
    // whole message, or every answer to one received buffer, is one write.
    // Nothing is delayed beyond the call that opened the batch.
    class Batch {
    public:
        explicit Batch(ConnectionImpl* connection);
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch();

    private:
        ConnectionImpl* _connection;
        Monitor _alive;
    };

    enum State { state_protocol = 0, state_handshake = 1, state_connected = 2, state_closing = 3, state_closed = 4 };

    // Smallest frame size the protocol allows, and the largest this client uses.
    static constexpr uint32_t minFrame = 4096;
    static constexpr uint32_t maxFrameCap = 131072;

    ConnectionImpl(Connection* parent, ConnectionHandler* handler, const Login& login, const std::string& vhost);
    ConnectionImpl(const ConnectionImpl&) = delete;
    ConnectionImpl& operator=(const ConnectionImpl&) = delete;
    ~ConnectionImpl() override;

    uint64_t parse(const Buffer& buffer);
    bool close();
    bool fail(const char* message);
    bool fail(const Monitor& monitor, const char* message);
    bool heartbeat();

    uint16_t add(const std::shared_ptr<ChannelImpl>& channel);
    void remove(const ChannelImpl* channel);
    std::shared_ptr<ChannelImpl> channel(int id) const;

    bool send(const Frame& frame);
    bool send(CopiedBuffer&& buffer);

    // Keeps a result that ended without a reply until the next release;
    // false while the connection is being destroyed (nothing is kept then).
    bool keep(std::shared_ptr<Deferred> result);

    void setProtocolOk(const Table& server, Table& client);
    // Adopts the broker's limits. Raises ProtocolException for a frame size
    // below the minimum.
    void setCapacity(uint16_t channels, uint32_t frameSize);
    uint16_t setHeartbeat(uint16_t interval);
    void setReady();
    bool sendClose();

    void reportError(const char* message);
    void reportClosed();
    void reportHeartbeat();
    void reportBlocked(const char* reason);
    void reportUnblocked();

    bool waiting() const;
    bool waitingChannels() const;
    bool ready() const { return _state == state_connected; }
    bool closing() const { return _state == state_closing; }
    bool closed() const { return _state == state_closed; }
    bool usable() const { return _state <= state_connected && !_closeRequested; }
    int state() const { return _state; }

    uint32_t maxFrame() const { return _maxFrame; }
    uint32_t maxPayload() const { return _maxFrame - 8; }
    uint32_t expected() const { return _expected; }
    const Login& login() const { return _login; }
    const std::string& vhost() const { return _vhost; }
    Connection* parent() const { return _parent; }

private:
    // Hands collected frames to the handler.
    void flushBatch();
    // The frames of one received buffer (parse() without the releases).
    uint64_t parseFrames(const Buffer& buffer);
    // Drops the kept results (their finalize callbacks run); false when that
    // destroyed the connection.
    bool release();

    Connection* _parent;
    ConnectionHandler* _handler;
    State _state = state_protocol;
    bool _closeRequested = false;
    std::unordered_map<uint16_t, std::shared_ptr<ChannelImpl>> _channels;
    uint16_t _nextFreeChannel = 1;
    uint16_t _maxChannels = 0;
    uint32_t _maxFrame = minFrame;
    uint32_t _expected = 7;
    Login _login;
    std::string _vhost;
    std::deque<CopiedBuffer> _queue;
    int _batches = 0;
    std::string _batch;
    std::vector<std::shared_ptr<Deferred>> _kept;
    bool _dying = false;
};

} // namespace AMQP
