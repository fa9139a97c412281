#include "browse/base.h"

#include "browse/handler.h"
#include "browse/httpsconnection.h"

#include <algorithm>

namespace Quillmere::Browse {

Base::Base(Event::Loop* loop, DNS::Ip const& local)
    : _loop(loop), _local(local), _context(std::make_shared<OpenSSL::SslContext>(true))
{
    // Downloads never trust whoever answers.
    _context->verifyPeer(true);
}

Base::~Base()
{
    // Nobody can serve the waiting requests any more; they hear it from the
    // loop, not from inside this destructor.
    while (!_waiting.empty()) {
        Delayed* request = _waiting.front().release();
        _waiting.pop_front();
        request->fail(_loop, Handler::cancelled);
    }
    for (HttpConnection* connection : _connections) connection->parent(nullptr);
    _connections.clear();
    // An upgraded request stays the handle of its connection.
    while (!_started.empty()) {
        Delayed* request = _started.front().release();
        _started.pop_front();
        request->orphan();
    }
}

HttpConnection* Base::create(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                             Handler* handler)
{
    Via const* via = _via.get();
    HttpConnection* connection =
        https ? new HttpsConnection(_loop, hostname, _headers, _local, ip, port, _timeout, via, handler, _context)
              : new HttpConnection(_loop, hostname, _headers, _local, ip, port, _timeout, via, handler);
    connection->parent(this);
    _connections.push_back(connection);
    return connection;
}

Operation* Base::open(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                      Handler* handler)
{
    // Closing a connection that serves nobody lets older waiting requests
    // go first (remove() starts them), so this one may still have to wait.
    while (_connections.size() >= _limit && vacate()) {
    }
    if (_connections.size() < _limit) return create(hostname, ip, port, https, handler);
    _waiting.push_back(std::make_unique<Delayed>(hostname, ip, port, https, handler, this));
    return _waiting.back().get();
}

void Base::proceed()
{
    while (!_waiting.empty() && _connections.size() < _limit) {
        // The first that is not deferred goes ahead of those deferred
        // before it; where all are, the oldest.
        auto const deferred = [](std::unique_ptr<Delayed> const& waiting) {
            Browse::Handler const* handler = waiting->handler();
            return handler != nullptr && handler->wanted() && handler->deferred();
        };
        auto chosen = _waiting.begin();
        if (deferred(*chosen)) {
            auto const ahead = std::find_if_not(std::next(chosen), _waiting.end(), deferred);
            if (ahead != _waiting.end()) chosen = ahead;
        }
        std::unique_ptr<Delayed> request = std::move(*chosen);
        _waiting.erase(chosen);
        Browse::Handler const* handler = request->handler();
        if (handler != nullptr && !handler->wanted()) {
            // Its place goes to the next: this one fails from the loop.
            request.release()->fail(_loop, Handler::cancelled);
            continue;
        }
        HttpConnection* connection = request->upgrade(this, _loop, _headers, _local, _context, _timeout, _via.get());
        if (connection == nullptr) {
            // A failing request reports from the loop and owns itself.
            if (request->failing()) request.release();
            continue;
        }
        _connections.push_back(connection);
        _started.push_back(std::move(request));
    }
}

void Base::remove(HttpConnection* connection)
{
    auto found = std::find(_connections.begin(), _connections.end(), connection);
    if (found == _connections.end()) return;
    _connections.erase(found);
    _started.remove_if([connection](std::unique_ptr<Delayed> const& request) {
        return request->connection() == connection;
    });
    proceed();
}

void Base::abortConnections()
{
    // Each one leaves the list from its destructor.
    while (!_connections.empty()) _connections.front()->abort();
}

void Base::onAborted(Delayed* delayed)
{
    _waiting.remove_if([delayed](std::unique_ptr<Delayed> const& request) { return request.get() == delayed; });
}

} // namespace Quillmere::Browse
