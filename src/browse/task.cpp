#include "browse/task.h"

#include "browse/connection.h"
#include "browse/header.h"
#include "browse/httpconnection.h"
#include "event/failure.h"
#include "event/loop.h"

namespace Quillmere::Browse {

Task::Task(Event::Loop* loop, Parent* parent, unsigned short port, bool secure, unsigned long limit,
           Browse::Handler* handler, bool reuse)
    : _loop(loop), _parent(parent), _port(port), _secure(secure), _reuse(reuse), _limit(limit), _handler(handler)
{
}

Task::~Task()
{
    _parent->onGone(this);
}

bool Task::matches(Connection const* connection) const
{
    return _reuse && connection->usable() && connection->https() == _secure && connection->port() == _port;
}

void Task::assign(Operation* operation, unsigned long index)
{
    _operation = operation;
    _index = index;
}

bool Task::assign(Connection* connection, bool notify)
{
    // Every connection of the client is one it counts, and its handle.
    auto* counted = dynamic_cast<HttpConnection*>(connection);
    if (counted == nullptr || !connection->replace(this)) return false;
    _operation = counted;
    _index = 0;
    _keepalive = false;
    if (notify) {
        _notify = connection;
        _soon.start(_loop->loop());
    }
    return true;
}

double Task::unanswered() const
{
    if (!_written) return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *_written).count();
}

void Task::Notifier::onExpired()
{
    _task->notify();
}

void Task::notify()
{
    Connection* connection = _notify;
    _notify = nullptr;
    // The connection may have ended, or been replaced, meanwhile.
    if (connection == nullptr || _operation != dynamic_cast<HttpConnection*>(connection)) return;
    Event::guard("download request", [&] { onAvailable(connection); });
}

void Task::fail(char const* message)
{
    fail(message, message);
}

void Task::fail(char const* message, char const* cause)
{
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    std::string text = message;
    std::string why = cause;
    delete this; // the end of the task
    if (handler == nullptr) return;
    Event::guard("download request", [&] { handler->onFailedBecause(text.c_str(), why.c_str()); });
}

void Task::cancel(char const* message)
{
    if (_ending) {
        _handler = nullptr;
        return;
    }
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    std::string text = message;
    abort();
    if (handler == nullptr) return;
    Event::guard("download request", [&] { handler->onFailed(text.c_str()); });
}

void Task::abort()
{
    if (_ending) {
        // Inside the report of the end: the task goes right after it.
        _handler = nullptr;
        return;
    }
    if (_operation != nullptr) {
        Operation* operation = _operation;
        Event::Monitor alive(this);
        // The operation reports onAborted to this task, which ends it.
        operation->abort();
        if (alive.valid()) end([](Browse::Handler* handler) { handler->onAborted(); });
        return;
    }
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    _parent->onAborted(this, _index);
    delete this; // a waiting task ends here
    if (handler != nullptr) handler->onAborted();
}

template <typename Call>
void Task::end(Call&& call)
{
    _ending = true;
    _operation = nullptr;
    _notify = nullptr;
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    if (handler != nullptr) Event::guard("download request", [&] { call(handler); });
    _parent->onDisconnected(this);
    delete this; // the end of the task
}

void Task::onFailed(char const* message)
{
    onFailedBecause(message, message);
}

void Task::onFailedBecause(char const* message, char const* cause)
{
    _operation = nullptr;
    _notify = nullptr;
    // The queue tries the next address or fails the task.
    _parent->onFailed(this, _index, message, cause);
}

void Task::onExpired(Connection* connection)
{
    end([connection](Browse::Handler* handler) { handler->onExpired(connection); });
}

void Task::onConnected(Connection* connection)
{
    if (_handler != nullptr) _handler->onConnected(connection);
}

void Task::onAvailable(Connection* connection)
{
    // A task whose handler went has no request to write.
    if (_handler == nullptr) {
        connection->close();
        return;
    }
    // Nor has one whose request ended while it connected: the server
    // never hears of it.
    if (!_handler->wanted()) return cancel(Handler::cancelled);
    // The server's part begins with the request.
    _written = std::chrono::steady_clock::now();
    _handler->onAvailable(connection);
}

void Task::onHeader(Connection* connection, Header const& header)
{
    _keepalive = header.keepAlive();
    if (_handler != nullptr) _handler->onHeader(connection, header);
}

void Task::onChunk(Connection* connection, unsigned long size)
{
    if (_handler != nullptr) _handler->onChunk(connection, size);
}

void Task::onReceived(Connection* connection, char const* data, unsigned long size)
{
    if (_handler != nullptr) _handler->onReceived(connection, data, size);
}

void Task::onCompleted(Connection* connection)
{
    // Told first: the handler's report may add requests, which the queue
    // judges by this answer.
    if (_written) {
        std::chrono::duration<double> const took = std::chrono::steady_clock::now() - *_written;
        _written.reset();
        _parent->onAnswered(this, took.count());
    }
    Event::Monitor alive(this);
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    if (handler != nullptr) Event::guard("download request", [&] { handler->onCompleted(connection); });
    // The handler may have aborted the request meanwhile.
    if (!alive.valid()) return;
    if (_keepalive && connection->usable() && _parent->onReusable(this, connection)) {
        // The connection went on; this task does not count it any more.
        _ending = true;
        _operation = nullptr;
        delete this; // the end of the task
        return;
    }
    // Closing: the task ends when the connection reports that it closed.
    connection->close();
}

void Task::onError(Connection* connection, char const* message)
{
    onErrorBecause(connection, message, message);
}

void Task::onErrorBecause(Connection* connection, char const* message, char const* cause)
{
    end([connection, message, cause](Browse::Handler* handler) {
        handler->onErrorBecause(connection, message, cause);
    });
}

void Task::onLost(Connection* connection)
{
    // A kept-alive connection that its server closed while it waited (the
    // close crossed the request): nothing of the answer came, so the
    // request is sent again on a new connection. A new connection is never
    // stale, so this happens at most once in a row.
    if (_reuse && _handler != nullptr && !_ending && connection->responses() > 0 && !connection->answered()) {
        _operation = nullptr;
        _notify = nullptr;
        if (_parent->onStale(this)) return;
    }
    end([connection](Browse::Handler* handler) { handler->onLost(connection); });
}

void Task::onClosed(Connection* connection)
{
    end([connection](Browse::Handler* handler) { handler->onClosed(connection); });
}

void Task::onAborted()
{
    end([](Browse::Handler* handler) { handler->onAborted(); });
}

} // namespace Quillmere::Browse
