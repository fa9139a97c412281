#include "amqp/libevhandler.h"

#include "amqp/connectionimpl.h"
#include "amqp/tcpconnection.h"
#include "event/failure.h"

#include <algorithm>
#include <poll.h>
#include <utility>

namespace AMQP {

namespace {

constexpr const char* where = "AMQP connection";

// Fails the connection with the text of a callback's exception, when it still exists.
void contain(TcpConnection* connection, const Monitor& monitor, const char* text)
{
    if (monitor.valid()) connection->fail(text);
}

// Whether bytes (or the peer's end) wait unread on the connection's socket.
bool unread(TcpConnection* connection)
{
    int fd = connection->fileno();
    if (fd < 0) return false;
    struct pollfd descriptor = {fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace

// ---- Watcher ----

LibEvHandler::Watcher::Watcher(struct ev_loop* loop, Watchable* target, int fd, int events, int priority)
    : _loop(loop)
{
    ev_io_init(&_io, &Watcher::callback, fd, events);
    ev_set_priority(&_io, priority);
    _io.data = target;
    ev_io_start(_loop, &_io);
}

LibEvHandler::Watcher::~Watcher() { ev_io_stop(_loop, &_io); }

void LibEvHandler::Watcher::events(int events)
{
    ev_io_stop(_loop, &_io);
    ev_io_set(&_io, _io.fd, events);
    ev_io_start(_loop, &_io);
}

void LibEvHandler::Watcher::callback(struct ev_loop*, ev_io* io, int revents)
{
    // May destroy this watcher and its wrapper: nothing is touched
    // afterwards, and nothing may unwind into libev.
    auto* target = static_cast<Watchable*>(io->data);
    int fd = io->fd;
    Quillmere::Event::guard(where, [target, fd, revents] { target->onActive(fd, revents & (EV_READ | EV_WRITE)); });
}

// ---- Wrapper ----

LibEvHandler::Wrapper::Wrapper(LibEvHandler* owner, TcpConnection* connection)
    : _owner(owner), _connection(connection), _alive(connection), _loop(owner->_loop)
{
    // The loop's clock is read afresh: a loop that sat idle, or a program
    // that worked long before it connected, holds an old time, and a limit
    // counted from it would drop the connection on the loop's next turn.
    ev_now_update(_loop);
    ev_timer_init(&_timer, &Wrapper::callback, owner->_handshake, 0.0);
    ev_set_priority(&_timer, owner->_priority);
    _timer.data = static_cast<LibEvHandler::Watchable*>(this);
    _expire = ev_now(_loop) + owner->_handshake;
    ev_timer_start(_loop, &_timer);
    ev_unref(_loop);
}

LibEvHandler::Wrapper::~Wrapper() { halt(); }

void LibEvHandler::Wrapper::watch(int fd, int events)
{
    auto it = std::find_if(_watchers.begin(), _watchers.end(), [fd](const auto& w) { return w->fd() == fd; });
    if (events == 0) {
        if (it != _watchers.end()) _watchers.erase(it);
    } else if (it != _watchers.end()) {
        (*it)->events(events);
    } else {
        _watchers.push_back(std::make_unique<Watcher>(_loop, this, fd, events, _owner->_priority));
    }
}

void LibEvHandler::Wrapper::halt()
{
    // The timer does not hold the loop: its unreference is given back.
    if (!running()) return;
    ev_timer_stop(_loop, &_timer);
    ev_ref(_loop);
}

void LibEvHandler::Wrapper::schedule(ev_tstamp now)
{
    ev_tstamp due = 0;
    for (ev_tstamp at : {_next, _expire, _closeBy}) {
        if (at > 0 && (due == 0 || at < due)) due = at;
    }
    if (due == 0) return;
    ev_timer_set(&_timer, std::max(0.0, due - now), 0.0);
    ev_timer_start(_loop, &_timer);
    ev_unref(_loop);
}

void LibEvHandler::Wrapper::start(uint16_t interval)
{
    // A connection that is already ending keeps only its close limit.
    if (_closeBy > 0) return;
    _interval = interval;
    if (interval == 0) return;
    ev_tstamp now = ev_now(_loop);
    halt();
    _next = now + std::max(1, interval / 2);
    _expire = now + 1.5 * interval;
    schedule(now);
}

void LibEvHandler::Wrapper::watchEnd()
{
    if (_closeBy > 0 || !_alive.valid() || !_connection->closing()) return;
    // Neither heartbeats nor the peer's bytes matter any more: only the
    // peer's end, or the limit.
    ev_tstamp now = ev_now(_loop);
    halt();
    _interval = 0;
    _next = 0;
    _expire = 0;
    _closeBy = now + _owner->_closeLimit;
    schedule(now);
}

void LibEvHandler::Wrapper::onActive(int fd, int events)
{
    if (!_alive.valid()) return _owner->remove(this);
    if (_interval != 0 && (events & EV_READ)) _expire = ev_now(_loop) + 1.5 * _interval;
    TcpConnection* connection = _connection;
    Monitor monitor(connection);
    Monitor self(this);
    Quillmere::Event::guard(
        where, [&] { connection->process(fd, events); },
        [&](const char* text) { contain(connection, monitor, text); });
    if (self.valid() && monitor.valid()) watchEnd();
}

void LibEvHandler::Wrapper::onExpired()
{
    // The timer stopped by firing: balance the unreference made when it
    // started, and count it as stopped until it is scheduled again.
    ev_ref(_loop);
    ev_tstamp next = std::exchange(_next, 0);
    ev_tstamp expire = std::exchange(_expire, 0);
    ev_tstamp closeBy = std::exchange(_closeBy, 0);
    if (!_alive.valid()) return _owner->remove(this);

    TcpConnection* connection = _connection;
    Monitor monitor(connection);
    Monitor self(this);
    ev_tstamp now = ev_now(_loop);
    Quillmere::Event::guard(
        where,
        [&] {
            if (closeBy > 0) {
                if (now < closeBy) {
                    _closeBy = closeBy;
                    schedule(now);
                    return;
                }
                // The peer did not close in time; the AMQP connection has
                // already reported its end, so this text is not seen again.
                connection->fail("connection close timed out");
                return;
            }
            if (_interval == 0) {
                // The handshake limit: a connection that is not connected by now is dropped.
                if (connection->connection()->state() < ConnectionImpl::state_connected) connection->close(true);
                return;
            }
            if (now >= expire && unread(connection)) {
                // The loop was too busy to read what the peer sent: it was
                // not silent. Its bytes are read on this same turn.
                expire = now + 1.5 * _interval;
            }
            if (now >= expire) {
                _interval = 0;
                connection->fail("heartbeat timed out");
                return;
            }
            if (now >= next) {
                connection->heartbeat();
                if (!monitor.valid() || !self.valid()) return;
                next = now + std::max(1, _interval / 2);
            }
            _next = next;
            _expire = expire;
            schedule(now);
        },
        [&](const char* text) { contain(connection, monitor, text); });
    if (self.valid() && monitor.valid()) watchEnd();
}

void LibEvHandler::Wrapper::beat() noexcept
{
    if (_interval == 0 || _next == 0 || !_alive.valid()) return;
    ev_tstamp now = ev_time();
    if (now < _next) return;
    // Only a send: the connection reports a failure through its handler on
    // the loop's next turn, and nothing here may unwind into the work that
    // beats.
    try {
        _connection->heartbeat();
    } catch (...) {
        return;
    }
    _next = now + std::max(1, _interval / 2);
}

void LibEvHandler::Wrapper::callback(struct ev_loop*, ev_timer* timer, int)
{
    // Nothing may unwind into libev; the wrapper contains what it can.
    Quillmere::Event::guard(where, [timer] { static_cast<LibEvHandler::Watchable*>(timer->data)->onExpired(); });
}

// ---- LibEvHandler ----

LibEvHandler::~LibEvHandler() = default;

void LibEvHandler::beat() noexcept
{
    for (auto& wrapper : _wrappers) wrapper->beat();
}

LibEvHandler::Wrapper* LibEvHandler::find(TcpConnection* connection)
{
    for (auto& wrapper : _wrappers) {
        if (wrapper->connection() == connection) return wrapper.get();
    }
    return nullptr;
}

LibEvHandler::Wrapper* LibEvHandler::findOrCreate(TcpConnection* connection)
{
    if (Wrapper* wrapper = find(connection)) return wrapper;
    _wrappers.push_back(std::make_unique<Wrapper>(this, connection));
    return _wrappers.back().get();
}

void LibEvHandler::remove(Wrapper* wrapper)
{
    _wrappers.remove_if([wrapper](const auto& entry) { return entry.get() == wrapper; });
}

void LibEvHandler::monitor(TcpConnection* connection, int fd, int events)
{
    if (events == 0) {
        Wrapper* wrapper = find(connection);
        if (wrapper == nullptr) return;
        wrapper->watch(fd, 0);
        if (wrapper->empty()) remove(wrapper);
        return;
    }
    findOrCreate(connection)->watch(fd, events);
}

uint16_t LibEvHandler::onNegotiate(TcpConnection* connection, uint16_t interval)
{
    findOrCreate(connection)->start(interval);
    return interval;
}

void LibEvHandler::onDetached(TcpConnection* connection)
{
    _wrappers.remove_if([connection](const auto& entry) { return entry->connection() == connection; });
}

} // namespace AMQP
