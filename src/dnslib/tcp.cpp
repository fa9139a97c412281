/*
 * Runs a non-blocking connection through its states: connecting becomes connected or failed, and
 * connected may become lost. notify() does the socket work when the loop reports an event: it
 * settles the connect, writes pending output and collects frames, but leaves connectors and
 * subscribers to process(). That method tells connectors first, then delivers messages, then
 * reports a loss, so answers that arrived before the break still count. Once both lists are empty,
 * reset() offers the connection for destruction, which is why it comes last wherever it is called.
 */
#include "dnslib/tcp.h"

#include "dnslib/constants.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace DNS {

Tcp::Tcp(Loop* loop, Ip const& server, Handler* handler) : Socket(handler), _loop(loop), _ip(server)
{
    if (server.version() != 4 && server.version() != 6) throw std::runtime_error("failed to create socket");
    _fd = socket(server.version() == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) throw std::runtime_error("failed to create socket");
    int one = 1;
    setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int result;
    if (server.version() == 4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        std::memcpy(&address.sin_addr, server.data(), 4);
        result = connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(Port);
        std::memcpy(&address.sin6_addr, server.data(), 16);
        result = connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // A non-blocking connect normally reports EINPROGRESS; its real outcome is read through
    // error() when the socket turns writable.
    if (result != 0 && errno != EINPROGRESS && errno != EAGAIN) {
        ::close(_fd);
        throw std::runtime_error("failed to connect");
    }
    // A constructor that throws runs no destructor, so the descriptor has to be closed here.
    try {
        _watcher = _loop->add(_fd, Loop::writable, this);
        _events = Loop::writable;
    } catch (...) {
        ::close(_fd);
        throw std::runtime_error("failed to connect");
    }
}

Tcp::~Tcp()
{
    // The loop must let go of the descriptor before it is closed, since its number can be reused.
    unwatch();
    ::close(_fd);
}

void Tcp::unwatch()
{
    if (_watcher != nullptr) _loop->remove(_watcher, _fd, this);
    _watcher = nullptr;
    _events = 0;
}

void Tcp::watch()
{
    int events = Loop::readable | (_output.empty() ? 0 : Loop::writable);
    if (_watcher == nullptr) _watcher = _loop->add(_fd, events, this);
    else if (events != _events) _watcher = _loop->update(_watcher, _fd, events, this);
    _events = events;
}

int Tcp::error() const
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// `_transferred` counts the two length bytes as well: for a 300-byte message with 102 bytes read,
// 300 + 2 - 102 = 200 are missing.
size_t Tcp::expected() const
{
    if (_transferred == 0) return 2;
    if (_transferred == 1) return 1;
    return size_t(_length) + 2 - _transferred;
}

Connecting* Tcp::subscribe(Connector* connector)
{
    if (_state == failed || _state == lost) return nullptr;
    _connectors.push_back(connector);
    // While connecting, notify() will raise the signal later. Otherwise the first connector raises
    // it, and those joining a non-empty queue are covered by that.
    if (_state != connecting && _connectors.size() == 1) _handler->onActive(this);
    return this;
}

void Tcp::unsubscribe(Connector* connector)
{
    _connectors.erase(std::remove(_connectors.begin(), _connectors.end(), connector), _connectors.end());
    reset();
}

void Tcp::reset()
{
    // The cast is valid because the constructor takes only a Tcp::Handler. The object may be
    // destroyed when the call returns.
    if (_subscribers.empty() && _connectors.empty()) static_cast<Handler*>(_handler)->onUnused(this);
}

Inbound* Tcp::send(Query const& query)
{
    if (_state != connected) return nullptr;
    // Answers are matched by identifier and server, so two outstanding queries with one identifier
    // could not be told apart on this connection.
    if (_ids.count(query.id()) > 0) {
        _queued.emplace(query.id(), query);
        return this;
    }
    if (!write(query)) {
        lose();
        return nullptr;
    }
    _ids.insert(query.id());
    return this;
}

bool Tcp::write(Query const& query)
{
    // The high byte goes first: a size of 300 is sent as 0x01, 0x2c.
    _output.push_back(static_cast<unsigned char>(query.size() >> 8));
    _output.push_back(static_cast<unsigned char>(query.size()));
    _output.insert(_output.end(), query.data(), query.data() + query.size());
    return flush();
}

bool Tcp::flush()
{
    size_t written = 0;
    while (written < _output.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process.
        ssize_t result = ::send(_fd, _output.data() + written, _output.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        written += static_cast<size_t>(result);
    }
    // Only what the kernel took is removed; watch() then asks for writability if a rest remains
    // and stops asking once the buffer is empty.
    _output.erase(_output.begin(), _output.begin() + static_cast<std::ptrdiff_t>(written));
    watch();
    return true;
}

void Tcp::lose()
{
    if (_state != connected) return;
    // `_received` is left alone, so complete messages are still delivered. The signal to the
    // handler makes process() report the loss to the remaining subscribers.
    _state = lost;
    unwatch();
    _output.clear();
    _handler->onActive(this);
}

void Tcp::onReceivedId(uint16_t id)
{
    if (_state != connected) return;
    auto waiting = _queued.find(id);
    if (waiting == _queued.end()) {
        _ids.erase(id);
        return;
    }
    // Copied before its entry is erased. The identifier stays in `_ids`, because this query is now
    // the outstanding one.
    Query query = waiting->second;
    _queued.erase(waiting);
    if (!write(query)) lose();
}

void Tcp::notify()
{
    if (_state == connecting) {
        if (error() != 0) {
            _state = failed;
            unwatch();
        } else {
            _state = connected;
            watch();
        }
        // The waiting connectors are told from the engine's timer.
        _handler->onActive(this);
        return;
    }
    if (_state != connected) return;
    if (!_output.empty() && !flush()) return lose();

    // At most one frame per notification: first the two length bytes, then
    // the message.
    while (true) {
        if (_transferred < 2) {
            unsigned char byte;
            ssize_t result = recv(_fd, &byte, 1, MSG_DONTWAIT);
            if (result == 0 || (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return lose();
            // Nothing more to read for now: `_length`, `_transferred` and `_buffer` keep the
            // partial frame for the next notification.
            if (result < 0) return;
            // The bytes 0x01 and 0x2c make `_length` first 1, then 300.
            _length = static_cast<uint16_t>((_length << 8) | byte);
            if (++_transferred == 2) {
                // An empty frame is no message: the peer is broken.
                if (_length == 0) return lose();
                _buffer.resize(_length);
            }
            continue;
        }
        size_t done = _transferred - 2;
        ssize_t result = recv(_fd, _buffer.data() + done, _length - done, MSG_DONTWAIT);
        if (result == 0 || (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return lose();
        if (result < 0) return;
        _transferred += static_cast<size_t>(result);
        if (_transferred == size_t(_length) + 2) {
            // The frame state is reset before add(), which calls the handler, so the next read
            // starts at a new length.
            std::vector<unsigned char> message = std::move(_buffer);
            _buffer.clear();
            _transferred = 0;
            _length = 0;
            add(_ip, std::move(message));
            return;
        }
    }
}

bool Tcp::active() const
{
    // Mirrors the three jobs of process(): queued messages, connectors to tell once the connect is
    // settled, and subscribers of a lost connection.
    if (!_received.empty()) return true;
    if (_state != connecting && !_connectors.empty()) return true;
    return _state == lost && !_subscribers.empty();
}

size_t Tcp::process(size_t max)
{
    Watcher watcher(this);
    size_t finished = 0;
    while (finished < max && !_connectors.empty() && _state != connecting) {
        Connector* connector = _connectors.front();
        // Removed before the call, because the callback may unsubscribe or destroy the connection.
        // A connection already lost also reports onConnected(), and send() on it returns null.
        _connectors.pop_front();
        bool done = _state == failed ? connector->onFailure(_ip) : connector->onConnected(_ip, this);
        if (done) ++finished;
        if (!watcher.valid()) return finished;
    }
    finished += Socket::process(max - finished);
    if (!watcher.valid()) return finished;
    while (finished < max && _state == lost && !_subscribers.empty()) {
        // Copied and erased first, so each subscriber hears of the loss once and the loop ends
        // even if the callback changes the set.
        Subscription subscription = *_subscribers.begin();
        _subscribers.erase(_subscribers.begin());
        if (subscription.processor->onLost(_ip)) ++finished;
        if (!watcher.valid()) return finished;
    }
    reset();
    return finished;
}

} // namespace DNS
