#include "amqp/connectionimpl.h"

#include "amqp/buffer.h"
#include "amqp/channelimpl.h"
#include "amqp/connectionframes.h"
#include "amqp/connectionhandler.h"
#include "amqp/contentframes.h"
#include "amqp/exception.h"
#include "amqp/outbuffer.h"
#include "amqp/passthroughbuffer.h"
#include "amqp/receivedframe.h"

#include <algorithm>
#include <string>
#include <utility>

namespace AMQP {

namespace {

// Appends a frame's bytes to a string.
class StringWriter : public OutBuffer {
public:
    explicit StringWriter(std::string& target) : _target(target) {}
    void append(const char* data, size_t size) override { _target.append(data, size); }

private:
    std::string& _target;
};

// Frames larger than this are never copied into a batch.
constexpr uint64_t maxBatched = 16384;

} // namespace

ConnectionImpl::Batch::Batch(ConnectionImpl* connection) : _connection(connection), _alive(connection)
{
    ++_connection->_batches;
}

ConnectionImpl::Batch::~Batch()
{
    if (!_alive.valid()) return;
    if (--_connection->_batches == 0) _connection->flushBatch();
}

void ConnectionImpl::flushBatch()
{
    if (_batch.empty()) return;
    Monitor monitor(this);
    std::string bytes;
    bytes.swap(_batch);
    _handler->onData(_parent, bytes.data(), bytes.size());
    // Keep the capacity for the next batch.
    if (monitor.valid() && _batch.empty()) {
        bytes.clear();
        _batch.swap(bytes);
    }
}

ConnectionImpl::ConnectionImpl(Connection* parent, ConnectionHandler* handler, const Login& login,
                               const std::string& vhost)
    : _parent(parent), _handler(handler), _login(login), _vhost(vhost)
{
    send(ProtocolHeaderFrame());
}

ConnectionImpl::~ConnectionImpl()
{
    close();
    for (auto& entry : _channels) entry.second->detach();
    // Finalize callbacks of kept results may call channels, which are
    // detached now and keep nothing here any more.
    _dying = true;
    auto kept = std::move(_kept);
}

bool ConnectionImpl::keep(std::shared_ptr<Deferred> result)
{
    if (_dying) return false;
    _kept.push_back(std::move(result));
    return true;
}

bool ConnectionImpl::release()
{
    if (_kept.empty()) return true;
    Monitor monitor(this);
    {
        auto kept = std::move(_kept);
        _kept.clear();
    }
    return monitor.valid();
}

uint64_t ConnectionImpl::parse(const Buffer& buffer)
{
    // Whoever got the kept results has returned to the loop by now.
    if (!release()) return 0;
    if (_state == state_closed) return 0;
    Monitor monitor(this);
    uint64_t processed = parseFrames(buffer);
    // And every callback that this call ran has returned.
    if (monitor.valid()) release();
    return processed;
}

uint64_t ConnectionImpl::parseFrames(const Buffer& buffer)
{
    Monitor monitor(this);
    Batch batch(this);
    uint64_t processed = 0;
    // The buffer may belong to a transport destroyed inside a callback: the
    // monitor is checked before it is looked at again. A connection that
    // ended meanwhile (the broker's close answered, a failure) takes nothing
    // more.
    while (monitor.valid() && processed < buffer.size() && _state != state_closed) {
        try {
            ReducedBuffer rest(buffer, processed);
            ReceivedFrame frame(rest, _maxFrame);
            if (!frame.complete()) {
                _expected = frame.header() ? static_cast<uint32_t>(frame.totalSize()) : 7;
                return processed;
            }
            frame.process(this);
            processed += frame.totalSize();
        } catch (const Exception& exception) {
            // The bytes that failed stay unconsumed; nothing after them can
            // be trusted, so the connection reads nothing more.
            std::string text = exception.what();
            _state = state_closed;
            reportError(text.c_str());
            return processed;
        }
    }
    if (!monitor.valid()) return processed;
    _expected = 7;
    if (_closeRequested && _state == state_connected && !waitingChannels()) sendClose();
    return processed;
}

bool ConnectionImpl::close()
{
    if (_closeRequested || _state == state_closed) return false;
    _closeRequested = true;
    Monitor monitor(this);
    bool waiting = false;
    auto channels = _channels;
    for (auto& entry : channels) {
        entry.second->close();
        if (!monitor.valid()) return true;
        if (entry.second->waiting()) waiting = true;
    }
    if (!waiting && _state == state_connected) sendClose();
    return true;
}

bool ConnectionImpl::fail(const char* message)
{
    if (_state == state_closed) return false;
    _state = state_closed;
    Monitor monitor(this);
    return fail(monitor, message);
}

bool ConnectionImpl::fail(const Monitor& monitor, const char* message)
{
    std::string text(message);
    while (!_channels.empty()) {
        auto entry = _channels.begin();
        std::shared_ptr<ChannelImpl> channel = entry->second;
        uint16_t id = entry->first;
        channel->reportError(text.c_str(), true);
        if (!monitor.valid()) return false;
        auto it = _channels.find(id);
        if (it != _channels.end() && it->second == channel) _channels.erase(it);
    }
    return true;
}

bool ConnectionImpl::heartbeat()
{
    // A heartbeat goes out at once, after whatever waits in a batch: long
    // work inside a callback of the parser sends it while the parser's batch
    // is still open, and a batched heartbeat would wait for the work's end.
    Monitor monitor(this);
    flushBatch();
    if (!monitor.valid()) return false;
    int batches = std::exchange(_batches, 0);
    bool sent = send(HeartbeatFrame());
    if (monitor.valid()) _batches = batches;
    return sent;
}

uint16_t ConnectionImpl::add(const std::shared_ptr<ChannelImpl>& channel)
{
    if (_maxChannels != 0 && _channels.size() >= _maxChannels) return 0;
    if (_channels.size() >= 65535) return 0;
    while (_nextFreeChannel == 0 || _channels.count(_nextFreeChannel) > 0) ++_nextFreeChannel;
    uint16_t id = _nextFreeChannel;
    _channels[id] = channel;
    _nextFreeChannel = static_cast<uint16_t>(id + 1);
    return id;
}

void ConnectionImpl::remove(const ChannelImpl* channel)
{
    if (channel->id() == 0) return;
    auto it = _channels.find(channel->id());
    if (it != _channels.end() && it->second.get() == channel) _channels.erase(it);
}

std::shared_ptr<ChannelImpl> ConnectionImpl::channel(int id) const
{
    auto it = _channels.find(static_cast<uint16_t>(id));
    return it == _channels.end() ? nullptr : it->second;
}

bool ConnectionImpl::send(const Frame& frame)
{
    if (_state == state_closing || _state == state_closed) return false;
    if (_closeRequested && !frame.partOfHandshake() && !frame.partOfShutdown()) return false;
    if (_maxFrame != 0 && frame.totalSize() > _maxFrame) return false;
    // The answer to a broker's close goes out at once even during the
    // handshake: the broker waits for it before it drops the socket.
    bool direct = (_state == state_connected && _queue.empty()) || frame.partOfHandshake() ||
                  (frame.partOfShutdown() && _state != state_connected);
    if (direct) {
        if (_batches > 0 && frame.totalSize() <= maxBatched) {
            StringWriter writer(_batch);
            frame.fill(writer);
            if (frame.needsSeparator()) writer.add(uint8_t(0xCE));
            return true;
        }
        flushBatch();
        PassthroughBuffer buffer(_parent, _handler, frame);
        return true;
    }
    _queue.emplace_back(frame);
    return true;
}

bool ConnectionImpl::send(CopiedBuffer&& buffer)
{
    if (_state != state_connected) return false;
    if (_queue.empty()) {
        flushBatch();
        _handler->onData(_parent, buffer.data(), buffer.size());
        return true;
    }
    _queue.push_back(std::move(buffer));
    return true;
}

void ConnectionImpl::setProtocolOk(const Table& server, Table& client)
{
    Monitor monitor(this);
    _handler->onProperties(_parent, server, client);
    if (monitor.valid() && _state == state_protocol) _state = state_handshake;
}

void ConnectionImpl::setCapacity(uint16_t channels, uint32_t frameSize)
{
    if (frameSize != 0 && frameSize < minFrame) throw ProtocolException("negotiated frame size below 4096");
    _maxChannels = channels;
    // A broker without a limit (0) still gets one: every read and write of
    // this client stays bounded.
    _maxFrame = frameSize == 0 ? maxFrameCap : std::min(frameSize, maxFrameCap);
}

uint16_t ConnectionImpl::setHeartbeat(uint16_t interval) { return _handler->onNegotiate(_parent, interval); }

void ConnectionImpl::setReady()
{
    Monitor monitor(this);
    _state = state_connected;
    _handler->onReady(_parent);
    if (!monitor.valid()) return;
    // What was collected so far (the handshake's answers) goes out before the held frames.
    flushBatch();
    if (!monitor.valid()) return;
    while (!_queue.empty()) {
        CopiedBuffer& front = _queue.front();
        _handler->onData(_parent, front.data(), front.size());
        if (!monitor.valid()) return;
        _queue.pop_front();
    }
    if (_closeRequested && _state == state_connected && !waiting()) sendClose();
}

bool ConnectionImpl::sendClose()
{
    Monitor monitor(this);
    send(ConnectionCloseFrame(0, 0, "shutdown"));
    if (!monitor.valid()) return false;
    _state = state_closing;
    return true;
}

void ConnectionImpl::reportError(const char* message)
{
    std::string text(message);
    Monitor monitor(this);
    // Frames collected so far (the answer to the broker's close) go out
    // before the transport hears of the error and stops writing.
    flushBatch();
    if (!monitor.valid()) return;
    if (fail(monitor, text.c_str())) _handler->onError(_parent, text.c_str());
}

void ConnectionImpl::reportClosed()
{
    Monitor monitor(this);
    _state = state_closed;
    flushBatch();
    if (monitor.valid()) _handler->onClosed(_parent);
}

void ConnectionImpl::reportHeartbeat() { _handler->onHeartbeat(_parent); }

void ConnectionImpl::reportBlocked(const char* reason) { _handler->onBlocked(_parent, reason); }

void ConnectionImpl::reportUnblocked() { _handler->onUnblocked(_parent); }

bool ConnectionImpl::waiting() const
{
    if (_state == state_protocol || _state == state_handshake || _state == state_closing) return true;
    return waitingChannels();
}

bool ConnectionImpl::waitingChannels() const
{
    return std::any_of(_channels.begin(), _channels.end(), [](const auto& entry) { return entry.second->waiting(); });
}

} // namespace AMQP
