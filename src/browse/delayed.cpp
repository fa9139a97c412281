/*
 * Turns a held connect request into a live connection or a deferred failure, and settles who
 * deletes it. Two pointers carry the state: both are null while the request waits, upgrade() sets
 * _connection, and fail() sets _idle. Paths that delete the request and then report first copy
 * what they need into locals, and call the handler last.
 */
#include "browse/delayed.h"

#include "browse/base.h"
#include "browse/downloaderror.h"
#include "browse/handler.h"
#include "browse/httpsconnection.h"
#include "event/failure.h"
#include "event/loop.h"

#include <exception>
#include <string>
#include <utility>

namespace Quillmere::Browse {

Delayed::Delayed(Dns::Hostname const& hostname, DNS::Ip const& remote, unsigned short port, bool https,
                 Browse::Handler* handler, Parent* parent)
    : _hostname(&hostname), _remote(remote), _port(port), _https(https), _handler(handler), _parent(parent)
{
}

Delayed::~Delayed() = default;

HttpConnection* Delayed::upgrade(Base* base, Event::Loop* loop, FixedHeaders const& headers, DNS::Ip const& local,
                                 std::shared_ptr<OpenSSL::SslContext> const& context, double timeout, Via const* via)
{
    if (_connection != nullptr) return nullptr;
    try {
        Dns::Hostname const& host = *_hostname;
        HttpConnection* connection =
            _https ? new HttpsConnection(loop, host, headers, local, _remote, _port, timeout, via, _handler, context)
                   : new HttpConnection(loop, host, headers, local, _remote, _port, timeout, via, _handler);
        // Reached only if the constructor did not throw; otherwise _connection stays null, so a
        // later abort() takes the failing branch.
        connection->parent(base);
        _connection = connection;
        return connection;
    } catch (std::exception const& error) {
        fail(loop, error.what(), DownloadError::causeOf(error));
        return nullptr;
    }
}

void Delayed::fail(Event::Loop* loop, std::string message)
{
    // Copied in its own statement because argument evaluation order is unspecified: a copy made
    // within the call could read an already moved-from message.
    std::string cause = message;
    fail(loop, std::move(message), std::move(cause));
}

void Delayed::fail(Event::Loop* loop, std::string message, std::string cause)
{
    // With no parent left, abort() deletes the request directly instead of going through
    // onAborted().
    _parent = nullptr;
    _message = std::move(message);
    _cause = std::move(cause);
    _idle = std::make_unique<Event::IdleWatcher>(this);
    _idle->start(loop->loop());
}

void Delayed::orphan()
{
    _parent = nullptr;
    // From here the connection reports its end to remove(), which deletes this request.
    if (_connection != nullptr) _connection->parent(this);
}

void Delayed::remove(HttpConnection* connection)
{
    if (connection != _connection) return;
    delete this; // an orphaned request owns itself
}

void Delayed::onIdle()
{
    Browse::Handler* handler = _handler;
    std::string message = std::move(_message);
    std::string cause = std::move(_cause);
    delete this; // a failing request owns itself
    if (handler == nullptr) return;
    Event::guard("download request", [&] { handler->onFailedBecause(message.c_str(), cause.c_str()); });
}

void Delayed::abort()
{
    if (_connection != nullptr) {
        // The connection's end takes this request with it.
        return _connection->abort();
    }
    Browse::Handler* handler = _handler;
    // Deleting the request also destroys its watcher, so the pending onIdle() never runs and the
    // handler hears only onAborted().
    if (_idle != nullptr) delete this; // a failing request owns itself
    else if (_parent != nullptr) _parent->onAborted(this);
    else delete this;
    if (handler != nullptr) handler->onAborted();
}

} // namespace Quillmere::Browse
