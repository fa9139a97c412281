/*
 * Joins an AMQP protocol engine to a transport whose stage is held in one replaceable state
 * object, the resolver at first. process() passes readiness to the current state, which may return
 * its successor; received bytes go through onReceived() to the parser, and the engine's output
 * comes back through onData(). Handler callbacks can destroy the connection, so a Monitor on the
 * stack is asked before members are touched again. The flags _lost and _detached keep the closing
 * callbacks to one each, while _busy delays the destruction of states that may still be running.
 */
#include "amqp/tcpconnection.h"

#include "amqp/tcpresolver.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace AMQP {

namespace {

// The CA file trusted beside the default store: the address's option, else the environment.
std::string caFile(const Address& address)
{
    if (!address.secure()) return {};
    const char* file = address.option("cacertfile");
    // An option that is present but empty counts as absent, so the environment decides then as
    // well.
    if (file == nullptr || *file == '\0') file = std::getenv("GLIMMERANT_AMQP_CACERTFILE");
    return file != nullptr ? file : "";
}

} // namespace

// The resolver already calls onIdle() from its constructor, so _handler and _watched must be
// declared before _state. For the same reason the handler's monitor() runs before its
// onAttached().
TcpConnection::TcpConnection(TcpHandler* handler, const Address& address)
    : _handler(handler),
      _state(std::make_unique<TcpResolver>(this, address.hostname(), address.port(), address.secure(),
                                           address.option("connectTimeout", 5),
                                           ConnectionOrder(address.option("connectionOrder")), caFile(address))),
      _connection(this, address.login(), address.vhost())
{
    if (_handler) _handler->onAttached(this);
}

TcpConnection::~TcpConnection()
{
    // Nothing of this connection may stay watched: every descriptor it asked
    // for is released before the handler is forgotten.
    if (_handler) {
        auto watched = std::move(_watched);
        for (const auto& entry : watched) _handler->monitor(this, entry.first, 0);
    }
    // _state and _retired are destroyed after this body and may still call back; a null _handler
    // turns those calls into no-ops.
    _handler = nullptr;
}

bool TcpConnection::close(bool immediate)
{
    if (!immediate) return _connection.close();
    return fail("connection prematurely closed by client");
}

bool TcpConnection::fail(const char* message)
{
    Monitor monitor(this);
    if (!_state->closed()) {
        // Copied because a callback may free the storage behind message.
        std::string text(message);
        bool failed = _connection.fail(text.c_str());
        if (!monitor.valid()) return true;
        if (failed && _handler) {
            _handler->onError(this, text.c_str());
            if (!monitor.valid()) return true;
        }
        // Setting _lost here keeps the replaced state's destruction from reporting the loss again.
        onLost(_state.get());
        if (!monitor.valid()) return true;
        replace(std::make_unique<TcpClosed>(_state.get()));
        if (!monitor.valid()) return true;
    }
    // States replaced inside a process() that ended with an exception still
    // hold their sockets.
    release(monitor);
    return true;
}

void TcpConnection::process(int fd, int events)
{
    Monitor monitor(this);
    TcpState* current = _state.get();
    std::unique_ptr<TcpState> next;
    ++_busy;
    try {
        next = current->process(monitor, fd, events);
    } catch (...) {
        // The count is restored on a throw too, or release() would stay blocked; a destroyed
        // connection has no count to restore.
        if (monitor.valid()) --_busy;
        throw;
    }
    if (!monitor.valid()) return;
    --_busy;
    // A state replaced during the call (an immediate close) keeps its successor.
    if (next && _state.get() == current) replace(std::move(next));
    else next.reset();
    if (!monitor.valid()) return;
    release(monitor);
}

void TcpConnection::release(const Monitor& monitor)
{
    // In nested process() calls _busy stays above 0 until the outermost one returns, and that one
    // does the clearing. Each state leaves the list before it is destroyed, since its destruction
    // may call back into here.
    while (_busy == 0 && !_retired.empty()) {
        std::unique_ptr<TcpState> retired = std::move(_retired.back());
        _retired.pop_back();
        retired.reset();
        if (!monitor.valid()) return;
    }
}

void TcpConnection::replace(std::unique_ptr<TcpState> state)
{
    // The successor is installed before the old state dies, so callbacks from that destruction
    // meet the new one. Outside process() the old state dies on return, possibly taking the
    // connection with it, so callers check their monitor.
    std::unique_ptr<TcpState> old = std::exchange(_state, std::move(state));
    if (_busy > 0) _retired.push_back(std::move(old));
}

void TcpConnection::detach()
{
    if (_detached || !_handler) return;
    _detached = true;
    _handler->onDetached(this);
}

// ---- ConnectionHandler ----

void TcpConnection::onProperties(Connection*, const Table& server, Table& client)
{
    if (_handler) _handler->onProperties(this, server, client);
}

uint16_t TcpConnection::onNegotiate(Connection*, uint16_t interval)
{
    _state->maxframe(_connection.maxFrame());
    return _handler ? _handler->onNegotiate(this, interval) : interval;
}

void TcpConnection::onData(Connection*, const char* buffer, size_t size) { _state->send(buffer, size); }

void TcpConnection::onHeartbeat(Connection*)
{
    if (_handler) _handler->onHeartbeat(this);
}

void TcpConnection::onError(Connection*, const char* message)
{
    Monitor monitor(this);
    std::string text(message);
    if (_handler) _handler->onError(this, text.c_str());
    if (!monitor.valid()) return;
    // The AMQP connection is over: it takes nothing more, and the end of the
    // transport that follows is not a second error.
    _connection.fail(text.c_str());
    if (!monitor.valid()) return;
    _state->close();
}

void TcpConnection::onReady(Connection*)
{
    if (_handler) _handler->onReady(this);
}

void TcpConnection::onClosed(Connection*)
{
    _state->close();
    if (_handler) _handler->onClosed(this);
}

void TcpConnection::onBlocked(Connection*, const char* reason)
{
    if (_handler) _handler->onBlocked(this, reason);
}

void TcpConnection::onUnblocked(Connection*)
{
    if (_handler) _handler->onUnblocked(this);
}

// ---- TcpParent ----

void TcpConnection::onConnected(TcpState*)
{
    if (_handler) _handler->onConnected(this);
}

bool TcpConnection::onSecuring(TcpState*, SSL* ssl) { return _handler ? _handler->onSecuring(this, ssl) : false; }

bool TcpConnection::onSecured(TcpState*, const SSL* ssl) { return _handler ? _handler->onSecured(this, ssl) : false; }

uint64_t TcpConnection::onReceived(TcpState*, const Buffer& buffer) { return _connection.parse(buffer); }

// Keeps one entry per descriptor, matching what the handler was last told, for the destructor to
// undo. Descriptor 7 with readable is appended, a later call with both flags overwrites it, and 0
// erases it.
void TcpConnection::onIdle(TcpState*, int fd, int events)
{
    if (!_handler) return;
    auto it = std::find_if(_watched.begin(), _watched.end(), [fd](const auto& entry) { return entry.first == fd; });
    if (events == 0) {
        if (it != _watched.end()) _watched.erase(it);
    } else if (it != _watched.end()) {
        it->second = events;
    } else {
        _watched.emplace_back(fd, events);
    }
    _handler->monitor(this, fd, events);
}

void TcpConnection::onError(TcpState*, const char* message, bool connected)
{
    if (!_handler) return;
    Monitor monitor(this);
    // False means that the AMQP connection had already ended, so the handler gets no second error.
    bool failed = _connection.fail(message);
    if (!monitor.valid()) return;
    if (failed && _handler) {
        _handler->onError(this, message);
        if (!monitor.valid()) return;
    }
    // Without a socket there is no loss to report later: the end is now.
    if (!connected) detach();
}

void TcpConnection::onLost(TcpState*)
{
    if (!_handler || _lost) return;
    // Marked first, so a fail() made inside the handler's onLost() does not announce the loss
    // twice.
    _lost = true;
    Monitor monitor(this);
    _handler->onLost(this);
    if (monitor.valid()) detach();
}

} // namespace AMQP
